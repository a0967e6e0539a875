// The update builders of the entities over one template: many rows by condition through the
// runtime's update-many, and one row by id through its update-one, which reads the row back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/graph/write.hpp"
#include "store/core/config.hpp"
#include "store/core/errors.hpp"
#include "store/core/hook.hpp"
#include "store/core/predicate.hpp"
#include "store/core/streaming.hpp"

namespace binkeeper::store {

/// What both update builders share: the configuration, the hooks and the change set.
template <class Derived, class MutationT>
class UpdateBuilderBase {
 public:
  using Entity = typename MutationT::Entity;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;

  UpdateBuilderBase(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : config_(std::move(cfg)), mutation_(std::move(mutation)), hooks_(std::move(hooks)) {}

  /// Adds conditions on the rows to change.
  template <class... P>
  requires(predicate::AcceptedAs<P, typename Entity::Predicate>&&...) Derived& Where(
      P&&... predicates) {
    mutation_.Where(std::forward<P>(predicates)...);
    return static_cast<Derived&>(*this);
  }
  /// The change set the setters fill.
  MutationT& Mutation() { return mutation_; }
  const MutationT& Mutation() const { return mutation_; }

 protected:
  /// The runtime's request for the change set's values, conditions and edges.
  graph::UpdateSpec updateSpec() const {
    graph::UpdateSpec spec;
    mutation_.fillUpdate(spec);
    return spec;
  }
  Error classify(Error err) const {
    return ClassifyWriteError(std::move(err), Entity::kLabel, WriteKind::kUpdate);
  }

  store::config config_;
  MutationT mutation_;
  std::vector<Hook> hooks_;
};

/// Changes every row that matches the conditions.
template <class Derived, class MutationT>
class UpdateBuilder : public UpdateBuilderBase<Derived, MutationT> {
  using Base = UpdateBuilderBase<Derived, MutationT>;

 public:
  UpdateBuilder(store::config cfg, std::vector<Hook> hooks)
      : Base(cfg, MutationT(cfg, OpUpdate), std::move(hooks)) {}
  /// A builder over an existing change set (the client's Mutate).
  UpdateBuilder(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : Base(std::move(cfg), std::move(mutation), std::move(hooks)) {}

  /// Runs the hook chain around the write; returns the number of rows the write concerned, a
  /// ConstraintError, or the runtime's, chain's or database's error.
  Result<int> Save(const Context& ctx) {
    std::function<Result<int>(const Context&)> exec = [this](const Context& c) {
      return sqlSave(c);
    };
    return withHooks<int, MutationT>(ctx, exec, this->mutation_, this->hooks_);
  }
  int SaveX(const Context& ctx) { return ValueOrThrow(Save(ctx)); }
  Error Exec(const Context& ctx) { return ::binkeeper::internal::ToError(Save(ctx)); }
  void ExecX(const Context& ctx) { ThrowIfError(Exec(ctx)); }

  /// The write step.
  Result<int> sqlSave(const Context& ctx) {
    graph::UpdateSpec spec = this->updateSpec();
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(this->config_));
    Result<int64_t> n = graph::UpdateNodes(ctx, *driver, spec);
    if (!n) return std::unexpected(this->classify(std::move(n).error()));
    this->mutation_.setDone();
    return static_cast<int>(*n);
  }
};

/// Changes the one row with the change set's id and returns it as stored afterwards.
template <class Derived, class MutationT>
class UpdateOneBuilder : public UpdateBuilderBase<Derived, MutationT> {
  using Base = UpdateBuilderBase<Derived, MutationT>;

 public:
  using typename Base::Entity;
  using typename Base::Record;
  using typename Base::RecordPtr;

  /// A builder over a change set of kind update-one that names its row.
  UpdateOneBuilder(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : Base(std::move(cfg), std::move(mutation), std::move(hooks)) {}

  /// The columns to read back (the id always comes first), replacing an earlier choice.
  Derived& Select(std::vector<std::string> fields) {
    fields_ = std::move(fields);
    return static_cast<Derived&>(*this);
  }
  template <class... S>
  requires(sizeof...(S) >= 1 &&
           (std::convertible_to<S, std::string_view> && ...)) Derived& Select(S&&... fields) {
    return Select(std::vector<std::string>{std::string(std::string_view(fields))...});
  }

  /// Runs the hook chain around the write; returns the stored row, a ValidationError for a
  /// missing id or a bad column, a NotFoundError, a ConstraintError, or the runtime's,
  /// chain's or database's error.
  Result<RecordPtr> Save(const Context& ctx) {
    std::function<Result<RecordPtr>(const Context&)> exec = [this](const Context& c) {
      return sqlSave(c);
    };
    return withHooks<RecordPtr, MutationT>(ctx, exec, this->mutation_, this->hooks_);
  }
  RecordPtr SaveX(const Context& ctx) { return ValueOrThrow(Save(ctx)); }
  Error Exec(const Context& ctx) { return ::binkeeper::internal::ToError(Save(ctx)); }
  void ExecX(const Context& ctx) { ThrowIfError(Exec(ctx)); }

  /// The write step.
  Result<RecordPtr> sqlSave(const Context& ctx) {
    auto [id, has_id] = this->mutation_.ID();
    if (!has_id) return std::unexpected(MissingIDForUpdate(Entity::kType));
    graph::UpdateSpec spec = this->updateSpec();
    spec.id_value = sql::Value(id);
    if (!fields_.empty()) {
      spec.node.columns = {std::string(Entity::kIDColumn)};
      for (const auto& f : fields_) {
        if (!Entity::ValidColumn(f)) return std::unexpected(InvalidQueryField(f));
        if (f != Entity::kIDColumn) spec.node.columns.push_back(f);
      }
    }
    auto node = std::make_shared<Record>();
    node->config_ = std::make_shared<const store::config>(this->config_);
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return Record::scanValues(columns);
    };
    spec.assign = [&node](const std::vector<std::string>& columns,
                          std::vector<sql::Holder>& values) {
      return node->assignValues(columns, values);
    };
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(this->config_));
    if (Error err = graph::UpdateNode(ctx, *driver, spec)) {
      return std::unexpected(this->classify(std::move(err)));
    }
    this->mutation_.setDone();
    return node;
  }

 private:
  std::vector<std::string> fields_;
};

/// The update builder of entity `E`, with the setters of its fields and edge (`E::Setters`).
template <class E>
class EntityUpdate : public UpdateBuilder<EntityUpdate<E>, typename E::Mutation>,
                     public E::template Setters<EntityUpdate<E>, false> {
  using Builder = UpdateBuilder<EntityUpdate<E>, typename E::Mutation>;

 public:
  using Builder::Builder;
  using Builder::Mutation;
};

/// The update-one builder of entity `E`.
template <class E>
class EntityUpdateOne : public UpdateOneBuilder<EntityUpdateOne<E>, typename E::Mutation>,
                        public E::template Setters<EntityUpdateOne<E>, false> {
  using Builder = UpdateOneBuilder<EntityUpdateOne<E>, typename E::Mutation>;

 public:
  using Builder::Builder;
  using Builder::Mutation;
};

}  // namespace binkeeper::store
