// The builders of log entries: the create, update and delete templates of core/ over
// Logentry's traits, with the setters of its fields and of its edge to the owning project.
#pragma once

#include "store/core/create.hpp"
#include "store/core/delete.hpp"
#include "store/core/update.hpp"
#include "store/logentry/mutation.hpp"

namespace binkeeper::store {

BK_ENTITY_BUILDERS(Logentry, BK_LOGENTRY_FIELDS, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store
