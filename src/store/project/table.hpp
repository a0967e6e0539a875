// The migration's table of projects.
#pragma once

#include <vector>

#include "lib/migrate/schema.hpp"

namespace binkeeper::store::migrate {

/// The nine columns of "projects" in field order.
const std::vector<binkeeper::migrate::Column>& ProjectsColumns();
/// The "projects" table; primary key "id".
const binkeeper::migrate::Table& ProjectsTable();

}  // namespace binkeeper::store::migrate
