// The entity client of projects.
#pragma once

#include <memory>
#include <utility>

#include "store/core/entity_client.hpp"
#include "store/project/builders.hpp"
#include "store/project/query.hpp"

namespace binkeeper::store {

/// The builders of projects over one configuration, and the traversal from a project.
class ProjectClient;
/// The entity client of projects over a configuration.
ProjectClient NewProjectClient(store::config cfg);

class ProjectClient : public EntityClient<ProjectEntity> {
 public:
  using EntityClient::EntityClient;
  /// The log entries of `project`, as a query.
  LogentryQuery QueryLogentries(const std::shared_ptr<Project>& project) const;
};

}  // namespace binkeeper::store
