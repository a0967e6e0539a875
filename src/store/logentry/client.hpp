// The entity client of log entries.
#pragma once

#include <memory>
#include <utility>

#include "store/core/entity_client.hpp"
#include "store/logentry/builders.hpp"
#include "store/logentry/query.hpp"

namespace binkeeper::store {

/// The builders of log entries over one configuration, and the traversal from an entry.
class LogentryClient : public EntityClient<LogentryEntity> {
 public:
  using EntityClient::EntityClient;
  /// The project of `entry`, as a query.
  ProjectQuery QueryProject(const std::shared_ptr<Logentry>& entry) const;
};

/// The entity client of log entries over a configuration.
LogentryClient NewLogentryClient(store::config cfg);

}  // namespace binkeeper::store
