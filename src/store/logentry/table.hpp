// The migration's table of log entries, with the foreign key of their edge to projects.
#pragma once

#include <vector>

#include "lib/migrate/schema.hpp"

namespace binkeeper::store::migrate {

/// The four columns of "logentries": id, date, content, project_logentries.
const std::vector<binkeeper::migrate::Column>& LogentriesColumns();
/// The "logentries" table; primary key "id"; the foreign key "logentries_projects_logentries"
/// to ProjectsTable.
const binkeeper::migrate::Table& LogentriesTable();

}  // namespace binkeeper::store::migrate
