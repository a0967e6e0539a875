// The traits of the Logentry entity: what the generic store needs to know of it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/core/entity.hpp"
#include "store/core/mutation.hpp"
#include "store/core/record.hpp"
#include "store/logentry/logentry.hpp"
#include "store/logentry/where.hpp"

namespace binkeeper::migrate {
struct Table;
}

namespace binkeeper::store {

template <class Derived, bool kCreate>
class LogentrySetters;

struct LogentryEntity : EntityTypes<class Logentry, struct LogentryPending, class LogentryMutation,
                                    class LogentryQuery, predicate::Logentry, logentry::OrderOption,
                                    UniqueEdgeChanges, struct ProjectEntity> {
  BK_ENTITY_CATALOGUE(logentry, "Logentry")
  /// The "project" edge, to at most one project, stored in this table.
  static const EdgeInfo& Edge();
  BK_ENTITY_FIELD_DECLARATIONS(Logentry, LogentryPending)
  /// A new log entry's record carries its project's id.
  static void ApplyCreateEdges(const UniqueEdgeChanges& edges, Logentry& record);
  template <class Derived, bool kCreate>
  using Setters = LogentrySetters<Derived, kCreate>;

  /// The owning project's id as read into `entry`.
  static const std::optional<int64_t>& ForeignKey(const Logentry& entry);
  /// Hands `project`, read by an eager load, to `entry`.
  static void Link(Logentry& entry, std::shared_ptr<class Project> project);
  /// The migration's "logentries" table.
  static const binkeeper::migrate::Table& MigrationTable();
};

}  // namespace binkeeper::store
