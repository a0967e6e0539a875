// The builders of log entries: the create, update and delete templates of core/ over
// Logentry's traits, with the setters of its fields and of its edge to the owning project.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/core/create.hpp"
#include "store/core/delete.hpp"
#include "store/core/update.hpp"
#include "store/logentry/mutation.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {

template <class Derived, bool kCreate>
class LogentrySetters;

/// Inserts one log entry; many in one statement.
using LogentryCreate = EntityCreate<LogentryEntity>;
using LogentryCreateBulk = EntityCreateBulk<LogentryEntity>;
/// Changes the log entries its conditions match; one by id, read back.
using LogentryUpdate = EntityUpdate<LogentryEntity>;
using LogentryUpdateOne = EntityUpdateOne<LogentryEntity>;

/// The setters that a log entry's create (`kCreate`) and update builders share, written over
/// the builder's change set (CRTP: the builder gives `Mutation()` and gets itself back).
template <class Derived, bool kCreate>
class LogentrySetters {
 public:
  /// Links the log entry to the project with `id`.
  Derived& SetProjectID(int64_t id) {
    mutation().SetProjectID(id);
    return self();
  }
  Derived& SetNillableProjectID(std::optional<int64_t> id) {
    if (id) mutation().SetProjectID(*id);
    return self();
  }
  /// Links the log entry to `project` (its id; a null record links nothing).
  Derived& SetProject(const std::shared_ptr<Project>& project) {
    if (project != nullptr) mutation().SetProjectID(project->ID);
    return self();
  }
  /// Unlinks the log entry from its project (update builders).
  Derived& ClearProject() requires(!kCreate) {
    mutation().ClearProject();
    return self();
  }

  BK_LOGENTRY_FIELDS(BK_BUILDER_FIELD)

 protected:
  LogentryMutation& mutation() { return self().Mutation(); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

/// Deletes the log entries its conditions match; one by id.
using LogentryDelete = EntityDelete<LogentryEntity>;
using LogentryDeleteOne = EntityDeleteOne<LogentryEntity>;

}  // namespace binkeeper::store
