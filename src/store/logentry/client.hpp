// The entity client of log entries.
#pragma once

#include "store/core/entity_client.hpp"
#include "store/logentry/builders.hpp"
#include "store/logentry/query.hpp"

namespace binkeeper::store {

BK_ENTITY_CLIENT(Logentry, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store
