/*
 * Leads from projects to their log entries: from a query, a record or a client. The last two share
 * one helper that needs only a configuration and an id.
 */
#include "store/project/query.hpp"

#include "store/project/client.hpp"

namespace binkeeper::store {

LogentryQuery ProjectQuery::QueryLogentries() const {
  return queryEdge();
}

LogentryQuery QueryLogentriesOf(const store::config& cfg, int64_t id) {
  return QueryEdgeOf<ProjectEntity>(cfg, id);
}

LogentryQuery Project::QueryLogentries() const {
  return QueryLogentriesOf(recordConfig(), ID);
}

ProjectClient NewProjectClient(store::config cfg) {
  return ProjectClient(std::move(cfg));
}

// A null project is queried as id 0 instead of being dereferenced.
LogentryQuery ProjectClient::QueryLogentries(const std::shared_ptr<Project>& project) const {
  return QueryLogentriesOf(config_, project != nullptr ? project->ID : 0);
}

}  // namespace binkeeper::store
