// The builders of projects: the create, update and delete templates of core/ over Project's
// traits, with the setters of its fields and edges. The log entries of a deleted project stay,
// unlinked by the schema's ON DELETE SET NULL.
#pragma once

#include "store/core/create.hpp"
#include "store/core/delete.hpp"
#include "store/core/update.hpp"
#include "store/project/mutation.hpp"

namespace binkeeper::store {

BK_ENTITY_BUILDERS(Project, BK_PROJECT_FIELDS, BK_PROJECT_EDGES)

}  // namespace binkeeper::store
