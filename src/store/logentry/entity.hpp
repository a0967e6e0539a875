// The traits of the Logentry entity: what the generic store needs to know of it.
#pragma once

#include "store/core/entity.hpp"
#include "store/core/entity_pieces.hpp"
#include "store/core/mutation.hpp"
#include "store/core/record.hpp"
#include "store/logentry/logentry.hpp"
#include "store/logentry/where.hpp"

namespace binkeeper::store {

BK_ENTITY_TRAITS(Logentry, logentry, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store
