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
#include "store/logentry_delete.hpp"
#include "store/logentry_query.hpp"
#include "store/logentry_update.hpp"
#include "store/project/where.hpp"
#include "store/project_create.hpp"
#include "store/project_delete.hpp"
#include "store/project_query.hpp"
#include "store/project_update.hpp"

namespace binkeeper::store {

namespace internal {
template <class T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;
}  // namespace internal

/// What both entity clients share. `Types` names the entity (`Entity`), its change set
/// (`Mutation`), its builders (`Query`, `Create`, `CreateBulk`, `Update`, `UpdateOne`,
/// `Delete`, `DeleteOne`), the client's name in messages (`kName`), the "id equals" condition
/// (`ID`) and the update-one options (`With`, `WithID`).
template <class Types>
class EntityClient {
 public:
  using Entity = typename Types::Entity;
  using Record = typename Entity::Record;
  using QueryT = typename Types::Query;
  using CreateT = typename Types::Create;
  using CreateBulkT = typename Types::CreateBulk;
  using MutationT = typename Types::Mutation;
  using UpdateT = typename Types::Update;
  using UpdateOneT = typename Types::UpdateOne;
  using DeleteT = typename Types::Delete;
  using DeleteOneT = typename Types::DeleteOne;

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

  /// An update of the rows its conditions match, with the hooks registered now.
  UpdateT Update() const { return UpdateT(config_, Hooks()); }
  /// An update of `record`'s row; the record itself serves as the row's old values.
  UpdateOneT UpdateOne(const std::shared_ptr<Record>& record) const {
    return UpdateOneT(config_, MutationT(config_, OpUpdateOne, {Types::With(record)}), Hooks());
  }
  /// An update of the row with `id`; its old values are read on first demand, once.
  UpdateOneT UpdateOneID(int64_t id) const {
    return UpdateOneT(config_, MutationT(config_, OpUpdateOne, {Types::WithID(id)}), Hooks());
  }
  /// A delete of the rows its conditions match, with the hooks registered now.
  DeleteT Delete() const { return DeleteT(config_, Hooks()); }
  /// A delete of `record`'s row, by its id alone.
  DeleteOneT DeleteOne(const std::shared_ptr<Record>& record) const {
    return DeleteOneID(record != nullptr ? record->ID : 0);
  }
  /// A delete of the row with `id`; NotFoundError from Exec when there is none.
  DeleteOneT DeleteOneID(int64_t id) const {
    DeleteT d = Delete();
    d.Where(Types::ID(id));
    d.Mutation().SetID(id);
    d.Mutation().SetOp(OpDeleteOne);
    return DeleteOneT(std::move(d));
  }

  /// Runs `m` with the builder its kind names: the new or updated record, or a row count;
  /// "store: unknown <Type> mutation op: %q" for any other kind.
  Result<Value> mutate(const Context& ctx, MutationT m) const {
    const Op op = m.Op();
    if (op == OpCreate) return asValue(CreateT(config_, std::move(m), Hooks()).Save(ctx));
    if (op == OpUpdate) return asValue(UpdateT(config_, std::move(m), Hooks()).Save(ctx));
    if (op == OpUpdateOne) return asValue(UpdateOneT(config_, std::move(m), Hooks()).Save(ctx));
    if (op == OpDelete || op == OpDeleteOne) {
      return asValue(DeleteT(config_, std::move(m), Hooks()).Exec(ctx));
    }
    return std::unexpected(NewError("store: unknown " + std::string(Entity::kType) +
                                    " mutation op: " + Quote(op.String())));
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
  template <class T>
  static Result<Value> asValue(Result<T> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return Value(std::move(*result));
  }

  store::config config_;
};

struct ProjectClientTypes {
  using Entity = ProjectEntity;
  using Query = ProjectQuery;
  using Create = ProjectCreate;
  using CreateBulk = ProjectCreateBulk;
  using Mutation = ProjectMutation;
  using Update = ProjectUpdate;
  using UpdateOne = ProjectUpdateOne;
  using Delete = ProjectDelete;
  using DeleteOne = ProjectDeleteOne;
  static constexpr std::string_view kName = "ProjectClient";
  static predicate::Project ID(int64_t id) { return project::ID(id); }
  static ProjectMutation::Option With(std::shared_ptr<Project> p) { return withProject(p); }
  static ProjectMutation::Option WithID(int64_t id) { return withProjectID(id); }
};

struct LogentryClientTypes {
  using Entity = LogentryEntity;
  using Query = LogentryQuery;
  using Create = LogentryCreate;
  using CreateBulk = LogentryCreateBulk;
  using Mutation = LogentryMutation;
  using Update = LogentryUpdate;
  using UpdateOne = LogentryUpdateOne;
  using Delete = LogentryDelete;
  using DeleteOne = LogentryDeleteOne;
  static constexpr std::string_view kName = "LogentryClient";
  static predicate::Logentry ID(int64_t id) { return logentry::ID(id); }
  static LogentryMutation::Option With(std::shared_ptr<Logentry> e) { return withLogentry(e); }
  static LogentryMutation::Option WithID(int64_t id) { return withLogentryID(id); }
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
