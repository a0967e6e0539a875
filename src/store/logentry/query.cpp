/*
 * Leads from log entries to their project, starting from a query, a record or an id; the record
 * and client forms both go through QueryProjectOf.
 */
#include "store/logentry/query.hpp"

#include "store/logentry/client.hpp"

namespace binkeeper::store {

ProjectQuery QueryProjectOf(const store::config& cfg, int64_t id) {
  return QueryEdgeOf<LogentryEntity>(cfg, id);
}

ProjectQuery LogentryQuery::QueryProject() const {
  return queryEdge();
}

LogentryClient NewLogentryClient(store::config cfg) {
  return LogentryClient(std::move(cfg));
}

ProjectQuery LogentryClient::QueryProject(const std::shared_ptr<Logentry>& entry) const {
  // A null entry is looked up as id 0 instead of being dereferenced.
  return QueryProjectOf(config_, entry != nullptr ? entry->ID : 0);
}

ProjectQuery Logentry::QueryProject() const {
  return QueryProjectOf(recordConfig(), ID);
}

}  // namespace binkeeper::store
