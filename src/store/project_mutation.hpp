// The change set of projects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/time.hpp"
#include "store/entity.hpp"
#include "store/mutation.hpp"

namespace binkeeper::store {

/// The pending values of a project change set, one per field.
struct ProjectFields {
  std::optional<Time> create_time;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<std::string> root_path;
  std::optional<std::string> service_name;
  std::optional<std::string> binary_path;
  std::optional<bool> move_to_target;
  std::optional<std::string> binary_target_path;
};

struct ProjectMutationTraits {
  using Entity = ProjectEntity;
  using Fields = ProjectFields;
  using Edges = ManyEdgeChanges;

  /// The fields in their fixed order.
  static std::span<const FieldDescriptor<ProjectFields, Project>> Descriptors();
  /// The "logentries" edge.
  static const EdgeInfo& Edge();
  /// create_time: now; move_to_target: false.
  static void Defaults(ProjectFields& fields);
  /// The edge of a new project is written in the log entries' rows, not in the record.
  static void ApplyCreateEdges(const ManyEdgeChanges&, Project&) {}
};

class ProjectMutation : public MutationBase<ProjectMutation, ProjectMutationTraits> {
 public:
  /// A change set of kind `op` over a copy of `cfg`, with `options` applied in order.
  ProjectMutation(store::config cfg, store::Op op, const std::vector<Option>& options = {});

  BK_MUTATION_FIELD(CreateTime, create_time, Time)
  BK_MUTATION_FIELD(User, user, std::string)
  BK_MUTATION_FIELD(Group, group, std::string)
  BK_MUTATION_FIELD(RootPath, root_path, std::string)
  BK_MUTATION_FIELD(ServiceName, service_name, std::string)
  BK_MUTATION_FIELD(BinaryPath, binary_path, std::string)
  BK_MUTATION_FIELD(MoveToTarget, move_to_target, bool)
  BK_MUTATION_FIELD(BinaryTargetPath, binary_target_path, std::string)

  /// Drops the pending value; the column is to be written as NULL.
  void ClearBinaryTargetPath() { clearField("binary_target_path"); }
  bool BinaryTargetPathCleared() const { return fieldCleared("binary_target_path"); }

  /// Links log entries by id.
  void AddLogentryIDs(std::span<const int64_t> ids) { edges().Add(ids); }
  void AddLogentryIDs(std::initializer_list<int64_t> ids) { edges().Add(ids); }
  /// Unlinks log entries by id; an id also leaves the set of ids to link.
  void RemoveLogentryIDs(std::span<const int64_t> ids) { edges().Remove(ids); }
  void RemoveLogentryIDs(std::initializer_list<int64_t> ids) { edges().Remove(ids); }
  /// Unlinks every log entry of the matched projects.
  void ClearLogentries() { edges().Clear(); }
  bool LogentriesCleared() const { return edges().Cleared(); }
  /// The ids to link, in no fixed order.
  std::vector<int64_t> LogentriesIDs() const { return edges().AddedIDs(); }
  /// The ids to unlink, in no fixed order.
  std::vector<int64_t> RemovedLogentriesIDs() const { return edges().RemovedIDs(); }
  void ResetLogentries() { edges().Reset(); }
};

/// A new project change set: the configuration, the kind, then each option in order.
ProjectMutation newProjectMutation(store::config cfg, store::Op op,
                                   const std::vector<ProjectMutation::Option>& options = {});

/// The update-one option of a stored record: its id, and the record itself as the row's old
/// values.
ProjectMutation::Option withProject(std::shared_ptr<Project> record);
/// The update-one option of an id: the row's old values are read on first demand, once; a
/// first demand after the write fails with "querying old values post mutation is not allowed".
ProjectMutation::Option withProjectID(int64_t id);

extern template class MutationBase<ProjectMutation, ProjectMutationTraits>;

}  // namespace binkeeper::store
