#include "store/logentry/table.hpp"

#include "store/project/table.hpp"

namespace binkeeper::store::migrate {

namespace lib = binkeeper::migrate;

const lib::Table& LogentriesTable() {
  // The foreign key refers to the projects' table, which is made first and never moves.
  static const lib::Table table = [] {
    lib::Table t{
        .name = "logentries",
        .columns =
            {
                {.name = "id", .kind = lib::Kind::kInt, .increment = true, .primary_key = true},
                {.name = "date", .kind = lib::Kind::kTime},
                {.name = "content", .kind = lib::Kind::kString, .size = 2147483647},
                {.name = "project_logentries", .kind = lib::Kind::kInt, .nullable = true},
            },
        .primary_key = {"id"},
        .foreign_keys =
            {
                {.symbol = "logentries_projects_logentries",
                 .columns = {"project_logentries"},
                 .ref_columns = {"id"},
                 .on_delete = "SET NULL"},
            },
    };
    t.foreign_keys[0].ref_table = &ProjectsTable();
    return t;
  }();
  return table;
}

const std::vector<lib::Column>& LogentriesColumns() {
  return LogentriesTable().columns;
}

}  // namespace binkeeper::store::migrate
