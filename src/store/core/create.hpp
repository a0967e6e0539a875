// The create builders of the entities over one template: one row through the hook chain and
// the runtime's create-one, and many rows of one entity in one statement with each builder's
// hooks enclosing the rest of the batch.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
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

namespace internal {

/// The rows of a batch of creates of one entity, staged as the statement binds them: the
/// values of each row at the positions of the columns in name order. The columns are those
/// the rows staged so far write; a row that writes another widens them, moving the rows before
/// it (a batch is nearly always of one shape, so that never happens after the first row).
template <class MutationT>
class StagedRows {
 public:
  using Record = typename MutationT::Record;
  using Slots = typename MutationT::CreateSlots;
  using Positions = typename MutationT::SlotPositions;
  static constexpr size_t kSlots = MutationT::kCreateSlots;

  explicit StagedRows(size_t rows) : rows_(rows), slots_(rows) {}

  /// Stages row `i` (rows are staged in order) from its change set, which writes the slots
  /// `slots`; with `moving`, the change set's values are moved into the row, not copied.
  void Stage(size_t i, MutationT& m, Slots slots, bool moving) {
    if (i == 0 || (slots & ~columns_) != 0) widen(i, columns_ | slots);
    slots_[i] = slots;
    if (moving) {
      m.stageCreateMoving(values_.data() + i * width_, at_);
    } else {
      m.stageCreate(values_.data() + i * width_, at_);
    }
    if (m.linksOnCreate()) {
      links_.resize(rows_);
      links_[i] = m.createEdges();
    }
  }

  /// Inserts the staged rows; their ids are kept for Take. "inconsistent id values for batch
  /// insert" when some rows only carry an explicit id.
  Error Insert(const Context& ctx, sql::Driver& drv) {
    // Counted here, as a hook that calls on twice stages its row and those after it again.
    const size_t with_ids =
        static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](Slots slots) {
          return (slots >> MutationT::kIDSlot & 1) != 0;
        }));
    // An explicit id in some rows only would leave the others' ids to be guessed.
    if (with_ids != 0 && with_ids != rows_) {
      return NewError("inconsistent id values for batch insert");
    }
    const auto& columns = MutationT::createColumns();
    std::array<std::string_view, kSlots> names;
    size_t n = 0;
    for (uint8_t slot : columns.by_name) {
      if ((columns_ >> slot & 1) != 0) names[n++] = columns.name[slot];
    }
    // Integers already, so that the ids the insert gives are assigned, not emplaced.
    ids_.assign(rows_, sql::Value(int64_t{0}));
    return graph::InsertNodes(
        ctx, drv,
        graph::InsertRows{.table = MutationT::Entity::kTable,
                          .id_column = MutationT::Entity::kIDColumn,
                          .id_type = graph::FieldType::kInt64,
                          .with_ids = with_ids != 0,
                          .columns = std::span<const std::string_view>(names.data(), n),
                          .values = values_,
                          .links = links_},
        ids_);
  }

  /// Fills `record` with row `i`'s values (moved out of the row) and the id it got, if the
  /// rows were inserted (a hook may return without handing on).
  void Take(size_t i, Record& record) {
    MutationT::takeCreated(record, values_.data() + i * width_, at_, slots_[i]);
    if (record.ID == 0 && i < ids_.size()) {
      if (const auto* id = std::get_if<int64_t>(&ids_[i])) record.ID = *id;
    }
  }

 private:
  // Lays the rows out over the columns `columns`, moving the `staged` rows staged so far.
  void widen(size_t staged, Slots columns) {
    const auto& names = MutationT::createColumns();
    Positions at{};
    size_t width = 0;
    for (uint8_t slot : names.by_name) {
      if ((columns >> slot & 1) != 0) at[slot] = static_cast<uint8_t>(width++);
    }
    std::vector<sql::Value> values(rows_ * width);
    for (size_t r = 0; r < staged; ++r) {
      for (size_t slot = 0; slot < kSlots; ++slot) {
        if ((columns_ >> slot & 1) == 0) continue;
        values[r * width + at[slot]] = std::move(values_[r * width_ + at_[slot]]);
      }
    }
    values_ = std::move(values);
    columns_ = columns;
    width_ = width;
    at_ = at;
  }

  size_t rows_;
  Slots columns_ = 0;  // the slots with a column in the statement
  size_t width_ = 0;
  Positions at_{};                  // each of those slots' position in a row
  std::vector<sql::Value> values_;  // rows_ * width_, row after row; NULL where a row has none
  std::vector<Slots> slots_;        // per row, the slots it writes
  std::vector<std::vector<graph::EdgeSpec>> links_;  // empty, or each row's edges
  std::vector<sql::Value> ids_;
};

}  // namespace internal

template <class Derived, class MutationT>
class CreateBuilder {
 public:
  using Entity = typename MutationT::Entity;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;

  CreateBuilder(store::config cfg, std::vector<Hook> hooks)
      : config_(std::make_shared<const store::config>(cfg)),
        mutation_(std::move(cfg), OpCreate),
        hooks_(std::move(hooks)) {}
  /// A builder over a configuration shared with its client and the records it creates.
  CreateBuilder(const std::shared_ptr<const store::config>& cfg, const std::vector<Hook>& hooks)
      : config_(cfg != nullptr ? cfg : std::make_shared<const store::config>()),
        mutation_(config_, OpCreate),
        hooks_(hooks) {}
  /// A builder over an existing change set (the client's Mutate).
  CreateBuilder(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : config_(std::make_shared<const store::config>(std::move(cfg))),
        mutation_(std::move(mutation)),
        hooks_(std::move(hooks)) {}

  /// The explicit id of the new row.
  Derived& SetID(int64_t id) & {
    mutation_.SetID(id);
    return self();
  }
  Derived&& SetID(int64_t id) && {
    mutation_.SetID(id);
    return std::move(self());
  }
  /// The change set the setters fill.
  MutationT& Mutation() { return mutation_; }
  const MutationT& Mutation() const { return mutation_; }

  /// Inserts the row: defaults, the hook chain, the check, the runtime's create-one. Returns
  /// the new record, a ValidationError for a missing required field, a ConstraintError for a
  /// refused row, or the hook chain's or database's error.
  Result<RecordPtr> Save(const Context& ctx) {
    defaults();
    if (hooks_.empty()) return sqlSave(ctx);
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
  /// The write step: check, insert, and the new record with its id, which the change set
  /// takes too.
  Result<RecordPtr> sqlSave(const Context& ctx) {
    const typename MutationT::CreateSlots slots = mutation_.createSlots();
    BK_TRY(MutationT::checkRequired(slots));
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(*config_));
    // The row's columns in slot order: the fields, the key columns of edges to one, the id.
    constexpr size_t kSlots = MutationT::kCreateSlots;
    const auto& names = MutationT::createColumns();
    typename MutationT::SlotPositions at{};
    std::array<std::string_view, kSlots> columns;
    size_t width = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      if ((slots >> slot & 1) == 0) continue;
      at[slot] = static_cast<uint8_t>(width);
      columns[width++] = names.name[slot];
    }
    std::array<sql::Value, kSlots> values;
    mutation_.stageCreate(values.data(), at);
    std::vector<graph::EdgeSpec> edges;
    if (mutation_.linksOnCreate()) edges = mutation_.createEdges();
    const bool with_id = (slots >> MutationT::kIDSlot & 1) != 0;
    sql::Value id;
    if (with_id) id = values[at[MutationT::kIDSlot]];
    const graph::InsertRows row{
        .table = Entity::kTable,
        .id_column = Entity::kIDColumn,
        .id_type = graph::FieldType::kInt64,
        .with_ids = with_id,
        .columns = std::span<const std::string_view>(columns.data(), width),
        .values = std::span<const sql::Value>(values.data(), width),
        .links = edges.empty() ? std::span<const std::vector<graph::EdgeSpec>>()
                               : std::span<const std::vector<graph::EdgeSpec>>(&edges, 1)};
    if (Error err = graph::InsertNode(ctx, *driver, row, id)) {
      return std::unexpected(
          ClassifyWriteError(std::move(err), Entity::kLabel, WriteKind::kCreate));
    }
    auto node = std::make_shared<Record>();
    node->config_ = config_;
    MutationT::takeCreated(*node, values.data(), at, slots);
    if (node->ID == 0) {
      if (const auto* given = std::get_if<int64_t>(&id)) node->ID = *given;
    }
    mutation_.SetID(node->ID);
    mutation_.setDone();
    return node;
  }

  const store::config& config() const { return *config_; }
  /// The configuration, as the records the builder creates share it.
  const std::shared_ptr<const store::config>& sharedConfig() const { return config_; }
  const std::vector<Hook>& hooks() const { return hooks_; }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }

  std::shared_ptr<const store::config> config_;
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
  Result<std::vector<RecordPtr>> Save(const Context& ctx) & { return save(ctx, false); }
  /// As Save, on a bulk builder nobody can see afterwards: the values of the builders that no
  /// hook can reach (those before the first builder with hooks, which are staged once) move
  /// into the records instead of being copied.
  Result<std::vector<RecordPtr>> Save(const Context& ctx) && { return save(ctx, true); }
  /// As Save; an error is fatal.
  std::vector<RecordPtr> SaveX(const Context& ctx) & { return ValueOrThrow(Save(ctx)); }
  /// As Save on a bulk builder nobody can see afterwards; an error is fatal.
  std::vector<RecordPtr> SaveX(const Context& ctx) && {
    return ValueOrThrow(std::move(*this).Save(ctx));
  }
  /// As Save, without the records.
  Error Exec(const Context& ctx) & { return ::binkeeper::internal::ToError(Save(ctx)); }
  /// As Save on a bulk builder nobody can see afterwards, without the records.
  Error Exec(const Context& ctx) && {
    return ::binkeeper::internal::ToError(std::move(*this).Save(ctx));
  }
  /// As Exec; an error is fatal.
  void ExecX(const Context& ctx) & { ThrowIfError(Exec(ctx)); }
  /// As Exec on a bulk builder nobody can see afterwards; an error is fatal.
  void ExecX(const Context& ctx) && { ThrowIfError(std::move(*this).Exec(ctx)); }

  /// The builders, in order.
  const std::vector<CreateT>& builders() const { return builders_; }

 private:
  // Save; `last_use` when nobody can see the builders afterwards.
  Result<std::vector<RecordPtr>> save(const Context& ctx, bool last_use) {
    if (err_) return std::unexpected(err_);
    // A bulk saved as a temporary may have given its values away: saving it again would
    // write rows without them.
    if (spent_) return std::unexpected(NewError(std::string(kSpentBulk)));
    spent_ = last_use;
    const size_t n = builders_.size();
    // The records of a batch are one block, as its rows are one statement: a record kept
    // keeps the block.
    Batch batch{ctx,
                internal::StagedRows<MutationT>(n),
                n != 0 ? std::make_shared<Record[]>(n) : nullptr,
                std::vector<RecordPtr>(n),
                {},
                last_use ? n : 0};
    size_t hooked = 0;
    for (size_t i = 0; i < n; ++i) {
      builders_[i].defaults();
      const auto& hooks = builders_[i].hooks();
      if (hooks.empty()) continue;
      // A hook may read its change set after handing on, or hand on twice and so stage the
      // rows after its own again: those rows keep their values.
      batch.moving = std::min(batch.moving, i);
      if (batch.mutators.empty()) batch.mutators.resize(n);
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

  // The room the hooks' own work may take on the batch's stack, and what each builder whose
  // hooks enclose the rest of the batch adds to it: its hooks' frames and its step's, with
  // ample margin. It is reserved, not committed: only the pages used cost memory.
  static constexpr size_t kStackBase = size_t{8} << 20;
  static constexpr size_t kStackPerHookedBuilder = size_t{64} << 10;

  struct Batch {
    const Context& ctx;  // the caller's, handed to each builder's hooks
    internal::StagedRows<MutationT> rows;
    std::shared_ptr<Record[]> records;  // where the nodes live
    std::vector<RecordPtr> nodes;
    std::vector<Mutator> mutators;  // each hooked builder's step inside its hooks; empty: none
    size_t moving;                  // the builders before this one are staged by moving
  };

  // Whether builder i runs inside hooks of its own.
  static bool hooked(const Batch& batch, size_t i) {
    return !batch.mutators.empty() && batch.mutators[i];
  }

  // The write step of builder i, reached through its hooks (or directly when it has none) with
  // the change set `m`. The builders after it that have no hooks need no nesting: their steps
  // run here in a loop, up to the next builder with hooks, whose hooks are entered with the
  // caller's context, or to the end of the batch, where all rows are inserted. The records
  // and ids are filled in on the way back, last builder first.
  Result<Value> sqlStep(size_t i, const Context& c, store::Mutation& m, Batch& batch) {
    if (typeid(m) != typeid(MutationT)) {
      return std::unexpected(NewError("unexpected mutation type " + TypeName(typeid(m))));
    }
    auto& reached = static_cast<MutationT&>(m);
    CreateT& builder = builders_[i];
    BK_TRY(builder.check());
    if (&reached != &builder.Mutation()) builder.Mutation() = reached;
    batch.rows.Stage(i, builder.Mutation(), builder.Mutation().createSlots(), i < batch.moving);
    const size_t n = builders_.size();
    size_t next = i + 1;
    for (; next < n && !hooked(batch, next); ++next) {
      MutationT& plain = builders_[next].Mutation();
      const auto slots = plain.createSlots();
      BK_TRY(MutationT::checkRequired(slots));
      batch.rows.Stage(next, plain, slots, next < batch.moving);
    }
    if (next < n) {
      BK_TRY(batch.mutators[next](batch.ctx, builders_[next].Mutation()));
    } else {
      // The last builder's step inserts with the context that reached it: `c` when it is
      // builder i, the caller's when it ran in the loop above.
      const Context& last = next == i + 1 ? c : batch.ctx;
      BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(config_));
      if (Error err = batch.rows.Insert(last, *driver)) {
        return std::unexpected(
            ClassifyWriteError(std::move(err), Entity::kLabel, WriteKind::kCreate));
      }
    }
    for (size_t k = next; k-- > i + 1;) finish(k, builders_[k].Mutation(), batch);
    finish(i, reached, batch);
    if (!hooked(batch, i)) return Value();
    return Value(batch.nodes[i]);
  }

  // Builder i's record from its staged row, its id into its change sets, and its change sets
  // marked done.
  void finish(size_t i, MutationT& reached, Batch& batch) {
    RecordPtr& node = batch.nodes[i];
    node = RecordPtr(batch.records, &batch.records[i]);
    node->config_ = builders_[i].sharedConfig();
    batch.rows.Take(i, *node);
    // A change set staged by moving is seen by nobody after the save.
    if (i < batch.moving) return;
    MutationT& own = builders_[i].Mutation();
    own.SetID(node->ID);
    own.setDone();
    if (&reached != &own) {
      reached.SetID(node->ID);
      reached.setDone();
    }
  }

  static constexpr std::string_view kSpentBulk =
      "store: a bulk create saved as a temporary (std::move) cannot be saved again";

  store::config config_;
  Error err_;
  bool spent_ = false;  // saved as a temporary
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
