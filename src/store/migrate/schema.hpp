// The store's table catalogue: the tables "projects" and "logentries", their columns, keys and
// the foreign key between them, as the migration creates them.
#pragma once

#include <vector>

#include "lib/migrate/schema.hpp"

namespace binkeeper::store::migrate {

/// The nine columns of "projects" in field order.
const std::vector<binkeeper::migrate::Column>& ProjectsColumns();
/// The "projects" table; primary key "id".
const binkeeper::migrate::Table& ProjectsTable();
/// The four columns of "logentries": id, date, content, project_logentries.
const std::vector<binkeeper::migrate::Column>& LogentriesColumns();
/// The "logentries" table; primary key "id"; the foreign key "logentries_projects_logentries"
/// to ProjectsTable.
const binkeeper::migrate::Table& LogentriesTable();
/// The tables to migrate, in order: LogentriesTable, then ProjectsTable.
const std::vector<const binkeeper::migrate::Table*>& Tables();

}  // namespace binkeeper::store::migrate
