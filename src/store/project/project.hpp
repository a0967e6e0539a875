// Project's field list and column catalogue. BK_PROJECT_FIELDS is the one place that names
// the fields: the record's members, the change set's pending values and typed accessors, the
// builders' setters, the descriptors, the create defaults, the description and the schema are
// all made from it (see store/core/fields.hpp). The migration's table (project/table.cpp)
// gives the columns their SQL form; its tests hold it to this list.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/time.hpp"
#include "store/core/fields.hpp"
#include "store/core/schema.hpp"

namespace binkeeper::store::project {

/// The value of create_time for a project created without one: the current time.
extern std::function<Time()> DefaultCreateTime;
/// The value of move_to_target for a project created without one.
inline constexpr bool DefaultMoveToTarget = false;

}  // namespace binkeeper::store::project

// Name, column, type, create default, rules.
#define BK_PROJECT_FIELDS(X)                                                        \
  X(CreateTime, create_time, Time, project::DefaultCreateTime(), .immutable = true) \
  X(User, user, std::string, kNoDefault)                                            \
  X(Group, group, std::string, kNoDefault)                                          \
  X(RootPath, root_path, std::string, kNoDefault)                                   \
  X(ServiceName, service_name, std::string, kNoDefault)                             \
  X(BinaryPath, binary_path, std::string, kNoDefault)                               \
  X(MoveToTarget, move_to_target, bool, project::DefaultMoveToTarget)               \
  X(BinaryTargetPath, binary_target_path, std::string, kNoDefault, .optional = true)

namespace binkeeper::store::project {

BK_ENTITY_COLUMNS("project", "projects", BK_PROJECT_FIELDS)
/// Projects hold no foreign key: their edge is stored in the log entries' rows.
inline constexpr std::array<std::string_view, 0> ForeignKeys = {};

inline constexpr std::string_view EdgeLogentries = "logentries";
/// The edge lives in the log entries' table, in their foreign-key column.
inline constexpr std::string_view LogentriesTable = "logentries";
inline constexpr std::string_view LogentriesInverseTable = "logentries";
inline constexpr std::string_view LogentriesColumn = "project_logentries";

/// True when `column` is one of Columns.
bool ValidColumn(std::string_view column);

}  // namespace binkeeper::store::project

namespace binkeeper::store::schema {

/// A watched project (label "project", table "projects").
struct Project {
  /// The fields in column order.
  static constexpr std::array Fields = {kIDField, BK_PROJECT_FIELDS(BK_FIELD_SCHEMA)};

  /// The project's log entries (one to many), stored on the log entries' side.
  static constexpr std::array<Edge, 1> Edges = {{
      {.name = project::EdgeLogentries,
       .type = "Logentry",
       .table = project::LogentriesTable,
       .column = project::LogentriesColumn},
  }};
};

}  // namespace binkeeper::store::schema
