// The create builders of projects.
#pragma once

#include "store/create.hpp"
#include "store/project_mutation.hpp"
#include "store/setters.hpp"

namespace binkeeper::store {

BK_CREATE_BUILDERS(Project);

}  // namespace binkeeper::store
