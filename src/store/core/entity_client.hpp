// The entity client template: the factories of an entity's builders bound to the client's
// configuration, and the entity's registration of hooks and interceptors.
#pragma once

#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/format.hpp"
#include "store/core/config.hpp"
#include "store/core/create.hpp"
#include "store/core/delete.hpp"
#include "store/core/entity.hpp"
#include "store/core/hook.hpp"
#include "store/core/predicate.hpp"
#include "store/core/query.hpp"
#include "store/core/update.hpp"

namespace binkeeper::store {

namespace internal {
template <class T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;
}  // namespace internal

/// The client of entity `E`, whose traits name its record, change set and query; the other
/// builders are the templates of core/ over the entity.
template <EntityTraits E>
class EntityClient {
 public:
  using Entity = E;
  using Record = typename Entity::Record;
  using QueryT = typename Entity::Query;
  using CreateT = EntityCreate<E>;
  using CreateBulkT = EntityCreateBulk<E>;
  using MutationT = typename Entity::Mutation;
  using UpdateT = EntityUpdate<E>;
  using UpdateOneT = EntityUpdateOne<E>;
  using DeleteT = EntityDelete<E>;
  using DeleteOneT = EntityDeleteOne<E>;

  explicit EntityClient(store::config cfg)
      : config_(std::move(cfg)), shared_(std::make_shared<const store::config>(config_)) {}

  /// Appends hooks to this entity's list of the shared registry.
  void Use(std::vector<Hook> hooks) {
    auto& list = config_.hooks->template For<Entity>();
    list.insert(list.end(), hooks.begin(), hooks.end());
  }
  /// Appends interceptors to this entity's list of the shared registry.
  void Intercept(std::vector<std::shared_ptr<Interceptor>> inters) {
    auto& list = config_.inters->template For<Entity>();
    list.insert(list.end(), inters.begin(), inters.end());
  }
  /// The entity's current hook list.
  const std::vector<Hook>& Hooks() const { return config_.hooks->template Of<Entity>(); }
  /// The entity's current interceptor list.
  const std::vector<std::shared_ptr<Interceptor>>& Interceptors() const {
    return config_.inters->template Of<Entity>();
  }

  /// A create builder with the hooks registered now and a new change set.
  CreateT Create() const { return CreateT(shared_, Hooks()); }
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
          config_, NewError("calling to " + std::string(Entity::kType) + "Client" +
                            ".MapCreateBulk with wrong type " + TypeName<S>() + ", need slice"));
    }
  }

  /// An update of the rows its conditions match, with the hooks registered now.
  UpdateT Update() const { return UpdateT(config_, Hooks()); }
  /// An update of `record`'s row; the record itself serves as the row's old values.
  UpdateOneT UpdateOne(const std::shared_ptr<Record>& record) const {
    MutationT m(config_, OpUpdateOne);
    MutationT::With(record)(m);
    return UpdateOneT(config_, shared_, std::move(m), Hooks());
  }
  /// An update of the row with `id`; its old values are read on first demand, once.
  UpdateOneT UpdateOneID(int64_t id) const {
    MutationT m(config_, OpUpdateOne);
    MutationT::WithID(id)(m);
    return UpdateOneT(config_, shared_, std::move(m), Hooks());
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
    d.Where(IDEquals<Entity>(id));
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
  QueryT Query() const { return QueryT(shared_, Interceptors()); }

  /// The record with `id`: NotFoundError when there is none.
  Result<std::shared_ptr<Record>> Get(const Context& ctx, int64_t id) const {
    // With no interceptor to see the query, none is made.
    if (Interceptors().empty()) return QueryT::OnlyByID(shared_, ctx, id);
    return Query().Where(IDEquals<Entity>(id)).Only(ctx);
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
  // The same configuration as the queries, and the records they read, share it: made once per
  // client rather than once per query.
  std::shared_ptr<const store::config> shared_;
};

}  // namespace binkeeper::store
