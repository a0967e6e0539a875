// The query builder of log entries, with the eager load of their project, the traversal to it
// and the edge predicates.
#pragma once

#include "store/core/edges.hpp"
#include "store/core/group_by.hpp"
#include "store/core/query.hpp"
#include "store/core/select.hpp"
#include "store/logentry/record.hpp"
#include "store/project/where.hpp"

namespace binkeeper::store {

BK_ENTITY_QUERY(Logentry, logentry, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store

// The eager load and the traversal need the query at the other end of the edge.
#include "store/project/query.hpp"
