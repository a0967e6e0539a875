// The entity clients: factories of builders bound to the client's configuration, and the
// per-entity registration of hooks and interceptors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "store/config.hpp"
#include "store/entity.hpp"
#include "store/logentry/where.hpp"
#include "store/logentry_query.hpp"
#include "store/project/where.hpp"
#include "store/project_query.hpp"

namespace binkeeper::store {

/// What both entity clients share; `Query` is the entity's query builder and `IDPredicate`
/// makes the condition "id equals".
template <class Entity, class QueryT, auto IDPredicate>
class EntityClient {
 public:
  using Record = typename Entity::Record;

  explicit EntityClient(store::config cfg) : config_(std::move(cfg)) {}

  /// Appends hooks to this entity's list of the shared registry.
  void Use(std::vector<Hook> hooks) {
    auto& list = Entity::Hooks(*config_.hooks);
    list.insert(list.end(), hooks.begin(), hooks.end());
  }
  /// Appends interceptors to this entity's list of the shared registry.
  void Intercept(std::vector<std::shared_ptr<Interceptor>> inters) {
    auto& list = Entity::Interceptors(*config_.inters);
    list.insert(list.end(), inters.begin(), inters.end());
  }
  /// The entity's current hook list.
  const std::vector<Hook>& Hooks() const { return Entity::Hooks(*config_.hooks); }
  /// The entity's current interceptor list.
  const std::vector<std::shared_ptr<Interceptor>>& Interceptors() const {
    return Entity::Interceptors(*config_.inters);
  }

  /// A query over the entity with the interceptors registered now.
  QueryT Query() const { return QueryT(config_, Interceptors()); }

  /// The record with `id`: NotFoundError when there is none.
  Result<std::shared_ptr<Record>> Get(const Context& ctx, int64_t id) const {
    return Query().Where(IDPredicate(id)).Only(ctx);
  }
  /// As Get; any error is fatal.
  std::shared_ptr<Record> GetX(const Context& ctx, int64_t id) const {
    return ValueOrThrow(Get(ctx, id));
  }

 protected:
  store::config config_;
};

class ProjectClient : public EntityClient<ProjectEntity, ProjectQuery, &project::ID> {
 public:
  using EntityClient::EntityClient;
};

class LogentryClient : public EntityClient<LogentryEntity, LogentryQuery, &logentry::ID> {
 public:
  using EntityClient::EntityClient;
};

/// The entity client of projects over a configuration.
inline ProjectClient NewProjectClient(store::config cfg) {
  return ProjectClient(std::move(cfg));
}
/// The entity client of log entries over a configuration.
inline LogentryClient NewLogentryClient(store::config cfg) {
  return LogentryClient(std::move(cfg));
}

}  // namespace binkeeper::store
