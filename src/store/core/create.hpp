// The create builders of the entities over one template: one row through the hook chain and
// the runtime's create-one, and many rows of one entity in one statement with each builder's
// hooks enclosing the rest of the batch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"
#include "lib/graph/write.hpp"
#include "store/core/config.hpp"
#include "store/core/errors.hpp"
#include "store/core/hook.hpp"
#include "store/core/stack.hpp"
#include "store/core/streaming.hpp"

namespace binkeeper::store {

template <class Derived, class MutationT>
class CreateBuilder {
 public:
  using Entity = typename MutationT::Entity;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;

  CreateBuilder(store::config cfg, std::vector<Hook> hooks)
      : config_(cfg), mutation_(std::move(cfg), OpCreate), hooks_(std::move(hooks)) {}
  /// A builder over an existing change set (the client's Mutate).
  CreateBuilder(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : config_(std::move(cfg)), mutation_(std::move(mutation)), hooks_(std::move(hooks)) {}

  /// The explicit id of the new row.
  Derived& SetID(int64_t id) {
    mutation_.SetID(id);
    return self();
  }
  /// The change set the setters fill.
  MutationT& Mutation() { return mutation_; }
  const MutationT& Mutation() const { return mutation_; }

  /// Inserts the row: defaults, the hook chain, the check, the runtime's create-one. Returns
  /// the new record, a ValidationError for a missing required field, a ConstraintError for a
  /// refused row, or the hook chain's or database's error.
  Result<RecordPtr> Save(const Context& ctx) {
    defaults();
    std::function<Result<RecordPtr>(const Context&)> exec = [this](const Context& c) {
      return sqlSave(c);
    };
    return withHooks<RecordPtr, MutationT>(ctx, exec, mutation_, hooks_);
  }
  /// As Save; an error is fatal.
  RecordPtr SaveX(const Context& ctx) { return ValueOrThrow(Save(ctx)); }
  /// As Save, without the record.
  Error Exec(const Context& ctx) { return ::binkeeper::internal::ToError(Save(ctx)); }
  /// As Exec; an error is fatal.
  void ExecX(const Context& ctx) { ThrowIfError(Exec(ctx)); }

  /// Fills the schema's defaults into absent fields.
  void defaults() { mutation_.applyDefaults(); }
  /// The first required field without a value, as a ValidationError.
  Error check() const { return mutation_.checkRequired(); }
  /// The record as it will be stored and the runtime's request for it.
  std::pair<RecordPtr, graph::CreateSpec> createSpec() const {
    auto node = std::make_shared<Record>();
    node->config_ = std::make_shared<const store::config>(config_);
    graph::CreateSpec spec;
    mutation_.fillCreate(spec, *node);
    return {std::move(node), std::move(spec)};
  }
  /// The write step: check, build, insert, and the new id into the record and change set.
  Result<RecordPtr> sqlSave(const Context& ctx) {
    BK_TRY(check());
    auto [node, spec] = createSpec();
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(config_));
    if (Error err = graph::CreateNode(ctx, *driver, spec)) {
      return std::unexpected(
          ClassifyWriteError(std::move(err), Entity::kLabel, WriteKind::kCreate));
    }
    takeID(*node, spec);
    mutation_.SetID(node->ID);
    mutation_.setDone();
    return node;
  }

  const store::config& config() const { return config_; }
  const std::vector<Hook>& hooks() const { return hooks_; }

  /// The id the runtime gave the row, when the caller gave none.
  static void takeID(Record& node, const graph::CreateSpec& spec) {
    if (node.ID != 0 || !spec.id_value) return;
    if (const auto* id = std::get_if<int64_t>(&*spec.id_value)) node.ID = *id;
  }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }

  store::config config_;
  MutationT mutation_;
  std::vector<Hook> hooks_;
};

/// Many create builders of one entity saved as one batch.
template <class CreateT>
class CreateBulkBuilder {
 public:
  using MutationT = std::remove_cvref_t<decltype(std::declval<CreateT&>().Mutation())>;
  using Entity = typename MutationT::Entity;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;

  CreateBulkBuilder(store::config cfg, std::vector<CreateT> builders)
      : config_(std::move(cfg)), builders_(std::move(builders)) {}
  /// A bulk builder whose Save returns `err`.
  CreateBulkBuilder(store::config cfg, Error err) : config_(std::move(cfg)), err_(std::move(err)) {}

  /// Inserts every builder's row in one batch: all defaults first, then builder 0's hooks
  /// around builder 1's around ...; a failed check stops the batch before anything is written.
  /// Returns the records in builder order with their ids, or the first error. The nesting of
  /// the hooks runs on a stack of its own, sized for the batch, so that no batch is too large
  /// for the caller's stack; without hooks there is no nesting and the batch runs in a loop.
  Result<std::vector<RecordPtr>> Save(const Context& ctx) {
    if (err_) return std::unexpected(err_);
    const size_t n = builders_.size();
    Batch batch{ctx, std::vector<graph::CreateSpec>(n), std::vector<RecordPtr>(n),
                std::vector<Mutator>(n)};
    size_t hooked = 0;
    for (size_t i = 0; i < n; ++i) {
      builders_[i].defaults();
      const auto& hooks = builders_[i].hooks();
      if (hooks.empty()) continue;
      Mutator step = [this, i, &batch](const Context& c, store::Mutation& m) {
        return sqlStep(i, c, m, batch);
      };
      for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        if (!*it) return std::unexpected(NewError(std::string(kUninitializedHook)));
        step = (*it)(std::move(step));
        if (!step) return std::unexpected(NewError(std::string(kUninitializedHook)));
      }
      batch.mutators[i] = std::move(step);
      ++hooked;
    }
    if (n == 0) return std::move(batch.nodes);
    if (hooked == 0) {
      BK_TRY(sqlStep(0, ctx, builders_[0].Mutation(), batch));
      return std::move(batch.nodes);
    }
    Result<Value> result;
    BK_TRY(RunOnOwnStack(kStackBase + hooked * kStackPerHookedBuilder, [&] {
      result = batch.mutators[0] ? batch.mutators[0](ctx, builders_[0].Mutation())
                                 : sqlStep(0, ctx, builders_[0].Mutation(), batch);
    }));
    if (!result) return std::unexpected(std::move(result).error());
    return std::move(batch.nodes);
  }
  /// As Save; an error is fatal.
  std::vector<RecordPtr> SaveX(const Context& ctx) { return ValueOrThrow(Save(ctx)); }
  /// As Save, without the records.
  Error Exec(const Context& ctx) { return ::binkeeper::internal::ToError(Save(ctx)); }
  /// As Exec; an error is fatal.
  void ExecX(const Context& ctx) { ThrowIfError(Exec(ctx)); }

  /// The builders, in order.
  const std::vector<CreateT>& builders() const { return builders_; }

 private:
  // The room the hooks' own work may take on the batch's stack, and what each builder whose
  // hooks enclose the rest of the batch adds to it: its hooks' frames and its step's, with
  // ample margin. It is reserved, not committed: only the pages used cost memory.
  static constexpr size_t kStackBase = size_t{8} << 20;
  static constexpr size_t kStackPerHookedBuilder = size_t{64} << 10;

  struct Batch {
    const Context& ctx;  // the caller's, handed to each builder's hooks
    std::vector<graph::CreateSpec> specs;
    std::vector<RecordPtr> nodes;
    std::vector<Mutator> mutators;  // each hooked builder's step inside its hooks
  };

  // The write step of builder i, reached through its hooks (or directly when it has none) with
  // the change set `m`. The builders after it that have no hooks need no nesting: their steps
  // run here in a loop, up to the next builder with hooks, whose hooks are entered with the
  // caller's context, or to the end of the batch, where all rows are inserted. The ids are
  // filled in on the way back, last builder first.
  Result<Value> sqlStep(size_t i, const Context& c, store::Mutation& m, Batch& batch) {
    if (typeid(m) != typeid(MutationT)) {
      return std::unexpected(NewError("unexpected mutation type " + TypeName(typeid(m))));
    }
    auto& reached = static_cast<MutationT&>(m);
    CreateT& builder = builders_[i];
    BK_TRY(builder.check());
    if (&reached != &builder.Mutation()) builder.Mutation() = reached;
    std::tie(batch.nodes[i], batch.specs[i]) = builder.createSpec();
    const size_t n = builders_.size();
    size_t next = i + 1;
    for (; next < n && !batch.mutators[next]; ++next) {
      CreateT& plain = builders_[next];
      BK_TRY(plain.check());
      std::tie(batch.nodes[next], batch.specs[next]) = plain.createSpec();
    }
    if (next < n) {
      BK_TRY(batch.mutators[next](batch.ctx, builders_[next].Mutation()));
    } else {
      // The last builder's step inserts with the context that reached it: `c` when it is
      // builder i, the caller's when it ran in the loop above.
      const Context& last = next == i + 1 ? c : batch.ctx;
      BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(config_));
      if (Error err = graph::BatchCreate(last, *driver, batch.specs)) {
        return std::unexpected(
            ClassifyWriteError(std::move(err), Entity::kLabel, WriteKind::kCreate));
      }
    }
    for (size_t k = next; k-- > i + 1;) finish(k, builders_[k].Mutation(), batch);
    finish(i, reached, batch);
    return Value(batch.nodes[i]);
  }

  // Builder i's id into its record and change sets, and its change sets marked done.
  void finish(size_t i, MutationT& reached, Batch& batch) {
    RecordPtr& node = batch.nodes[i];
    CreateT::takeID(*node, batch.specs[i]);
    for (MutationT* target : {&builders_[i].Mutation(), &reached}) {
      target->SetID(node->ID);
      target->setDone();
    }
  }

  store::config config_;
  Error err_;
  std::vector<CreateT> builders_;
};

/// The create builder of entity `E`: the template above over its change set, with the setters
/// of its fields and edge (`E::Setters`).
template <class E>
class EntityCreate : public CreateBuilder<EntityCreate<E>, typename E::Mutation>,
                     public E::template Setters<EntityCreate<E>, true> {
  using Builder = CreateBuilder<EntityCreate<E>, typename E::Mutation>;

 public:
  using Builder::Builder;
  using Builder::Mutation;
  using Builder::SetID;
};

/// The bulk create builder of entity `E`.
template <class E>
using EntityCreateBulk = CreateBulkBuilder<EntityCreate<E>>;

}  // namespace binkeeper::store
