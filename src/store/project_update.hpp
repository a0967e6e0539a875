// The update builders of projects.
#pragma once

#include "store/project_mutation.hpp"
#include "store/setters.hpp"
#include "store/update.hpp"

namespace binkeeper::store {

BK_UPDATE_BUILDERS(Project);

}  // namespace binkeeper::store
