// The entity clients: factories of builders bound to the client's configuration, and the
// per-entity registration of hooks and interceptors.
#pragma once

#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/format.hpp"
#include "store/config.hpp"
#include "store/entity.hpp"
#include "store/logentry/where.hpp"
#include "store/logentry_create.hpp"
#include "store/logentry_query.hpp"
#include "store/project/where.hpp"
#include "store/project_create.hpp"
#include "store/project_query.hpp"

namespace binkeeper::store {

namespace internal {
template <class T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;
}  // namespace internal

/// What both entity clients share. `Types` names the entity (`Entity`), its builders
/// (`Query`, `Create`, `CreateBulk`), the client's name in messages (`kName`) and the "id
/// equals" condition (`ID`).
template <class Types>
class EntityClient {
 public:
  using Entity = typename Types::Entity;
  using Record = typename Entity::Record;
  using QueryT = typename Types::Query;
  using CreateT = typename Types::Create;
  using CreateBulkT = typename Types::CreateBulk;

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

  /// A create builder with the hooks registered now and a new change set.
  CreateT Create() const { return CreateT(config_, Hooks()); }
  /// A bulk builder over `builders`, in order.
  CreateBulkT CreateBulk(std::vector<CreateT> builders) const {
    return CreateBulkT(config_, std::move(builders));
  }
  template <class... C>
  requires(std::is_same_v<std::remove_cvref_t<C>, CreateT>&&...) CreateBulkT
      CreateBulk(C&&... builders)
  const { return CreateBulk(std::vector<CreateT>{std::forward<C>(builders)...}); }
  /// One create builder per element of the list `slice`, each passed with its index to `set`;
  /// anything but a list gives a bulk builder whose Save fails with "calling to
  /// <Client>.MapCreateBulk with wrong type %T, need slice".
  template <class S, class F>
  CreateBulkT MapCreateBulk(const S& slice, F&& set) const {
    if constexpr (std::ranges::sized_range<const S> && !internal::IsText<S>) {
      std::vector<CreateT> builders;
      const auto n = std::ranges::size(slice);
      builders.reserve(n);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        builders.push_back(Create());
        set(builders.back(), static_cast<int>(i));
      }
      return CreateBulkT(config_, std::move(builders));
    } else {
      return CreateBulkT(
          config_, NewError("calling to " + std::string(Types::kName) +
                            ".MapCreateBulk with wrong type " + TypeName<S>() + ", need slice"));
    }
  }

  /// A query over the entity with the interceptors registered now.
  QueryT Query() const { return QueryT(config_, Interceptors()); }

  /// The record with `id`: NotFoundError when there is none.
  Result<std::shared_ptr<Record>> Get(const Context& ctx, int64_t id) const {
    return Query().Where(Types::ID(id)).Only(ctx);
  }
  /// As Get; any error is fatal.
  std::shared_ptr<Record> GetX(const Context& ctx, int64_t id) const {
    return ValueOrThrow(Get(ctx, id));
  }

 protected:
  store::config config_;
};

struct ProjectClientTypes {
  using Entity = ProjectEntity;
  using Query = ProjectQuery;
  using Create = ProjectCreate;
  using CreateBulk = ProjectCreateBulk;
  static constexpr std::string_view kName = "ProjectClient";
  static predicate::Project ID(int64_t id) { return project::ID(id); }
};

struct LogentryClientTypes {
  using Entity = LogentryEntity;
  using Query = LogentryQuery;
  using Create = LogentryCreate;
  using CreateBulk = LogentryCreateBulk;
  static constexpr std::string_view kName = "LogentryClient";
  static predicate::Logentry ID(int64_t id) { return logentry::ID(id); }
};

class ProjectClient : public EntityClient<ProjectClientTypes> {
 public:
  using EntityClient::EntityClient;
};

class LogentryClient : public EntityClient<LogentryClientTypes> {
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
