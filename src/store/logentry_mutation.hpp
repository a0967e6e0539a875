// The change set of log entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/time.hpp"
#include "store/entity.hpp"
#include "store/mutation.hpp"

namespace binkeeper::store {

/// The pending values of a log-entry change set, one per field.
struct LogentryFields {
  std::optional<Time> date;
  std::optional<std::string> content;
};

struct LogentryMutationTraits {
  using Entity = LogentryEntity;
  using Fields = LogentryFields;
  using Edges = UniqueEdgeChanges;

  /// The fields in their fixed order.
  static std::span<const FieldDescriptor<LogentryFields, Logentry>> Descriptors();
  /// The "project" edge.
  static const EdgeInfo& Edge();
  /// date: now.
  static void Defaults(LogentryFields& fields);
  /// A new log entry's record carries its project's id.
  static void ApplyCreateEdges(const UniqueEdgeChanges& edges, Logentry& record) {
    if (edges.ID()) record.project_logentries = edges.ID();
  }
};

class LogentryMutation : public MutationBase<LogentryMutation, LogentryMutationTraits> {
 public:
  /// A change set of kind `op` over a copy of `cfg`, with `options` applied in order.
  LogentryMutation(store::config cfg, store::Op op, const std::vector<Option>& options = {});

  BK_MUTATION_FIELD(Date, date, Time)
  BK_MUTATION_FIELD(Content, content, std::string)

  /// Links the log entry to the project with `id`.
  void SetProjectID(int64_t id) { edges().Set(id); }
  /// Unlinks the log entry from its project.
  void ClearProject() { edges().Clear(); }
  bool ProjectCleared() const { return edges().Cleared(); }
  /// The project id to link and true, or 0 and false.
  std::pair<int64_t, bool> ProjectID() const {
    return {edges().ID().value_or(0), edges().ID().has_value()};
  }
  /// The project id to link as a list of zero or one ids.
  std::vector<int64_t> ProjectIDs() const { return edges().IDs(); }
  void ResetProject() { edges().Reset(); }
};

/// A new log-entry change set: the configuration, the kind, then each option in order.
LogentryMutation newLogentryMutation(store::config cfg, store::Op op,
                                     const std::vector<LogentryMutation::Option>& options = {});

/// The update-one option of a stored record: its id, and the record itself as the row's old
/// values.
LogentryMutation::Option withLogentry(std::shared_ptr<Logentry> record);
/// The update-one option of an id: the row's old values are read on first demand, once; a
/// first demand after the write fails with "querying old values post mutation is not allowed".
LogentryMutation::Option withLogentryID(int64_t id);

extern template class MutationBase<LogentryMutation, LogentryMutationTraits>;

}  // namespace binkeeper::store
