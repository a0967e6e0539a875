/*
 * Defines the id conditions here because the header only forward-declares LogentryEntity, which
 * the generic templates take.
 */
#include "store/logentry/where.hpp"

#include "store/logentry/entity.hpp"

namespace binkeeper::store::logentry {

predicate::Logentry ID(int64_t id) {
  return IDEquals<LogentryEntity>(id);
}

predicate::Logentry IDIn(std::vector<int64_t> ids) {
  return IDAmong<LogentryEntity>(std::move(ids));
}

}  // namespace binkeeper::store::logentry
