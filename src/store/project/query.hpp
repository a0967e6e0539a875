// The query builder of projects, with the eager loads along their edges, the traversals and
// the edge predicates.
#pragma once

#include "store/core/edges.hpp"
#include "store/core/group_by.hpp"
#include "store/core/query.hpp"
#include "store/core/select.hpp"
#include "store/logentry/where.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {

BK_ENTITY_QUERY(Project, project, BK_PROJECT_EDGES)

}  // namespace binkeeper::store

// The eager loads and the traversals need the queries at the other ends of the edges.
#include "store/logentry/query.hpp"
