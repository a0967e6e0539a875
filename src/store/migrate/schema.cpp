/*
 * Describes the two tables of the store and hands them out by reference. The accessors all go
 * through Get(), which builds one Catalogue on the first call and keeps it. The column lists are
 * therefore the very ones inside the tables, and the pointers in Tables() lead to the same objects
 * as ProjectsTable() and LogentriesTable().
 */
#include "store/migrate/schema.hpp"

namespace binkeeper::store::migrate {

namespace {

using binkeeper::migrate::Column;
using binkeeper::migrate::ForeignKey;
using binkeeper::migrate::Kind;
using binkeeper::migrate::Table;

// Built on first use, so the reference from the foreign key to "projects" is in place before
// anything can read the catalogue, whatever the order of static initialisation. The tables
// never move: the foreign key points into this object.
struct Catalogue {
  Table projects{
      .name = "projects",
      .columns =
          {
              {.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true},
              {.name = "create_time", .kind = Kind::kTime},
              {.name = "user", .kind = Kind::kString},
              {.name = "group", .kind = Kind::kString},
              {.name = "root_path", .kind = Kind::kString},
              {.name = "service_name", .kind = Kind::kString},
              {.name = "binary_path", .kind = Kind::kString},
              {.name = "move_to_target", .kind = Kind::kBool, .default_value = false},
              {.name = "binary_target_path", .kind = Kind::kString, .nullable = true},
          },
      .primary_key = {"id"},
  };
  // The key column has to be nullable because of SET NULL: when project 7 is deleted, its entries
  // stay and their project_logentries goes from 7 to NULL.
  Table logentries{
      .name = "logentries",
      .columns =
          {
              {.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true},
              {.name = "date", .kind = Kind::kTime},
              {.name = "content", .kind = Kind::kString, .size = 2147483647},
              {.name = "project_logentries", .kind = Kind::kInt, .nullable = true},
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
  // Not in order of dependency: logentries comes first although its key refers to projects.
  std::vector<const Table*> tables{&logentries, &projects};

  // Index 0 is the key to projects, so a foreign key added ahead of it would receive this
  // reference instead.
  Catalogue() { logentries.foreign_keys[0].ref_table = &projects; }
  // A copy's pointers would still lead into the source object; deleting the copy also rules out an
  // implicit move.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
};

const Catalogue& Get() {
  // Initialised once even when first calls race.
  static const Catalogue catalogue;
  return catalogue;
}

}  // namespace

const std::vector<Column>& ProjectsColumns() {
  return Get().projects.columns;
}

const Table& ProjectsTable() {
  return Get().projects;
}

const std::vector<Column>& LogentriesColumns() {
  return Get().logentries.columns;
}

const Table& LogentriesTable() {
  return Get().logentries;
}

const std::vector<const Table*>& Tables() {
  return Get().tables;
}

}  // namespace binkeeper::store::migrate
