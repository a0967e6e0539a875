/*
 * Expands the generic entity definitions and id predicates for projects, tying them to the
 * migration's table.
 */
#include "store/project/entity.hpp"

#include "lib/sys/clock.hpp"
#include "store/core/table.hpp"
#include "store/project/mutation.hpp"
#include "store/project/record.hpp"
#include "store/project/table.hpp"

namespace binkeeper::store {

namespace project {

// Reads the clock at each call, not once at startup.
std::function<Time()> DefaultCreateTime = [] { return sys::Now(); };

BK_ENTITY_ID_PREDICATES(ProjectEntity)

}  // namespace project

BK_ENTITY_DEFINITIONS(Project, project, BK_PROJECT_FIELDS, BK_PROJECT_EDGES, migrate::ProjectsTable)

}  // namespace binkeeper::store
