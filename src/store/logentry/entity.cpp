/*
 * Expands the entity's field and edge lists into the definitions behind its traits, and supplies
 * the clock that dates new entries.
 */
#include "store/logentry/entity.hpp"

#include "lib/sys/clock.hpp"
#include "store/logentry/mutation.hpp"
#include "store/logentry/record.hpp"
#include "store/logentry/table.hpp"

namespace binkeeper::store {

namespace logentry {

// A callable, so the clock is read at each call and not once at start-up.
std::function<Time()> DefaultDate = [] { return sys::Now(); };

BK_ENTITY_ID_PREDICATES(LogentryEntity)

}  // namespace logentry

BK_ENTITY_DEFINITIONS(Logentry, logentry, BK_LOGENTRY_FIELDS, BK_LOGENTRY_EDGES,
                      migrate::LogentriesTable)

}  // namespace binkeeper::store
