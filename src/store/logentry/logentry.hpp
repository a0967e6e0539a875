// Logentry's description and column catalogue. BK_LOGENTRY_FIELDS is the one place that names
// the fields (see store/core/fields.hpp for what is made from it), BK_LOGENTRY_EDGES the edges
// (store/core/edge_list.hpp); the foreign key of the edge to the owning project is a column of
// this table but not a field. The migration's table is in logentry/table.cpp.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/entity_pieces.hpp"
#include "store/core/fields.hpp"
#include "store/core/schema.hpp"

namespace binkeeper::store::logentry {
/// The value of date for a log entry created without one: the current time.
extern std::function<Time()> DefaultDate;
}  // namespace binkeeper::store::logentry

// Name, column, type, create default, rules.
#define BK_LOGENTRY_FIELDS(X)                                     \
  X(Date, date, Time, logentry::DefaultDate(), .immutable = true) \
  X(Content, content, std::string, kNoDefault, .max_size = 2147483647)

// Owner, name, one neighbour, edge, target, kind, foreign-key column, rules. The entry's row
// holds the key: the inverse of Project's "logentries".
#define BK_LOGENTRY_EDGES(X)                                                 \
  X(Logentry, Project, Project, project, Project, ToOne, project_logentries, \
    .inverse = "logentries")

namespace binkeeper::store {
/// One stored build output (label "logentry", table "logentries"), and the project it belongs
/// to, if any.
BK_ENTITY_DESCRIPTION(Logentry, logentry, "logentry", "logentries", BK_LOGENTRY_FIELDS,
                      BK_LOGENTRY_EDGES)
}  // namespace binkeeper::store
