// The change set of log entries: the generic change set over Logentry's traits, with the typed
// accessors of its fields and of its edge to the owning project.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/time.hpp"
#include "store/core/mutation.hpp"
#include "store/logentry/entity.hpp"
#include "store/logentry/record.hpp"

namespace binkeeper::store {

/// The pending values of a log-entry change set, one per field.
struct LogentryPending {
  BK_LOGENTRY_FIELDS(BK_FIELD_PENDING)
};

class LogentryMutation;

/// A new log-entry change set: the configuration, the kind, then each option in order.
LogentryMutation newLogentryMutation(
    store::config cfg, store::Op op,
    const std::vector<std::function<void(LogentryMutation&)>>& options = {});
/// The update-one options of a stored record and of an id (LogentryMutation::With, WithID).
std::function<void(LogentryMutation&)> withLogentry(std::shared_ptr<Logentry> record);
std::function<void(LogentryMutation&)> withLogentryID(int64_t id);

class LogentryMutation : public MutationBase<LogentryMutation, LogentryEntity> {
 public:
  /// A change set of kind `op` over a copy of `cfg`, with `options` applied in order.
  LogentryMutation(store::config cfg, store::Op op, const std::vector<Option>& options = {});

  BK_LOGENTRY_FIELDS(BK_MUTATION_FIELD)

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

extern template class MutationBase<LogentryMutation, LogentryEntity>;

}  // namespace binkeeper::store
