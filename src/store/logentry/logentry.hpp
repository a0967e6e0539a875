// Logentry's field list and column catalogue. BK_LOGENTRY_FIELDS is the one place that names
// the fields (see store/core/fields.hpp for what is made from it); the foreign key of the
// edge to the owning project is a column of this table but not a field. The migration's
// table is in logentry/table.cpp.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"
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

namespace binkeeper::store::logentry {

BK_ENTITY_COLUMNS("logentry", "logentries", BK_LOGENTRY_FIELDS)
/// The foreign-key columns, which are not fields.
inline constexpr std::array<std::string_view, 1> ForeignKeys = {"project_logentries"};
/// True when `column` is one of Columns or ForeignKeys.
bool ValidColumn(std::string_view column);

inline constexpr std::string_view EdgeProject = "project";
/// The edge lives in this table's foreign-key column; the other side is "projects".
inline constexpr std::string_view ProjectTable = "logentries";
inline constexpr std::string_view ProjectInverseTable = "projects";
inline constexpr std::string_view ProjectColumn = ForeignKeys[0];

}  // namespace binkeeper::store::logentry

namespace binkeeper::store::schema {

/// One stored build output (label "logentry", table "logentries").
struct Logentry {
  /// The project the entry belongs to, if any: the inverse of Project's "logentries".
  static constexpr std::array<Edge, 1> Edges = {{
      {.name = logentry::EdgeProject,
       .type = "Project",
       .unique = true,
       .inverse = true,
       .ref = "logentries",
       .table = logentry::ProjectTable,
       .column = logentry::ProjectColumn},
  }};
  /// The fields in column order.
  static constexpr std::array Fields = {kIDField, BK_LOGENTRY_FIELDS(BK_FIELD_SCHEMA)};
};

}  // namespace binkeeper::store::schema
