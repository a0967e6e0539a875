/*
 * Describes the `projects` table for the migration, pairing the schema's field list with the SQL
 * form of each column.
 */
#include "store/project/table.hpp"

#include "store/core/table.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store::migrate {

using binkeeper::migrate::Column;
using binkeeper::migrate::Kind;
using binkeeper::migrate::Table;

// The list leaves out id. Only move_to_target has a default, and only binary_target_path may be
// NULL. Concurrent first calls still build one table.
const Table& ProjectsTable() {
  // Made on first use and never moved: the log entries' foreign key points at it.
  static const Table table = EntityTable<ProjectEntity>(
      schema::Project::Fields,
      {
          {.name = "create_time", .kind = Kind::kTime},
          {.name = "user", .kind = Kind::kString},
          {.name = "group", .kind = Kind::kString},
          {.name = "root_path", .kind = Kind::kString},
          {.name = "service_name", .kind = Kind::kString},
          {.name = "binary_path", .kind = Kind::kString},
          {.name = "move_to_target", .kind = Kind::kBool, .default_value = false},
          {.name = "binary_target_path", .kind = Kind::kString, .nullable = true},
      });
  return table;
}

// Refers into the static table, so it stays valid and builds the table if needed.
const std::vector<Column>& ProjectsColumns() {
  return ProjectsTable().columns;
}

}  // namespace binkeeper::store::migrate
