// The traits of the Project entity: what the generic store needs to know of it.
#pragma once

#include "store/core/entity.hpp"
#include "store/core/entity_pieces.hpp"
#include "store/core/mutation.hpp"
#include "store/core/record.hpp"
#include "store/project/project.hpp"
#include "store/project/where.hpp"

namespace binkeeper::store {

BK_ENTITY_TRAITS(Project, project, BK_PROJECT_EDGES)

}  // namespace binkeeper::store
