// The change set of projects: the generic change set over Project's traits, with the typed
// accessors of its fields and of its edge to log entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/time.hpp"
#include "store/core/mutation.hpp"
#include "store/project/entity.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {

/// The pending values of a project change set, one per field.
struct ProjectPending {
  BK_PROJECT_FIELDS(BK_FIELD_PENDING)
};

class ProjectMutation : public MutationBase<ProjectMutation, ProjectEntity> {
 public:
  /// A change set of kind `op` over a copy of `cfg`, with `options` applied in order.
  ProjectMutation(store::config cfg, store::Op op, const std::vector<Option>& options = {})
      : MutationBase(std::move(cfg), op) {
    for (const auto& option : options) option(*this);
  }

  BK_PROJECT_FIELDS(BK_MUTATION_FIELD)

  /// Drops the pending value; the column is to be written as NULL.
  void ClearBinaryTargetPath() { clearField(project::FieldBinaryTargetPath); }
  bool BinaryTargetPathCleared() const { return fieldCleared(project::FieldBinaryTargetPath); }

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
inline ProjectMutation newProjectMutation(
    store::config cfg, store::Op op, const std::vector<ProjectMutation::Option>& options = {}) {
  return ProjectMutation(std::move(cfg), op, options);
}
/// The update-one option of a stored record (ProjectMutation::With).
inline ProjectMutation::Option withProject(std::shared_ptr<Project> record) {
  return ProjectMutation::With(std::move(record));
}
/// The update-one option of an id (ProjectMutation::WithID).
inline ProjectMutation::Option withProjectID(int64_t id) {
  return ProjectMutation::WithID(id);
}

extern template class MutationBase<ProjectMutation, ProjectEntity>;

}  // namespace binkeeper::store
