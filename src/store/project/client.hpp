// The entity client of projects.
#pragma once

#include "store/core/entity_client.hpp"
#include "store/project/builders.hpp"
#include "store/project/query.hpp"

namespace binkeeper::store {

BK_ENTITY_CLIENT(Project, BK_PROJECT_EDGES)

}  // namespace binkeeper::store
