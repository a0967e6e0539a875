// The change sets of the entities over one template: the pending field values driven by the
// entity's field descriptors, the cleared fields, the edge changes, the target id, the
// conditions and the old-value loader, and the generic by-name interface that hooks see.
#pragma once

#include <algorithm>
#include <any>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/base/format.hpp"
#include "lib/base/time.hpp"
#include "lib/graph/query.hpp"
#include "lib/graph/write.hpp"
#include "lib/sql/value.hpp"
#include "store/core/config.hpp"
#include "store/core/edge_list.hpp"
#include "store/core/errors.hpp"
#include "store/core/fields.hpp"
#include "store/core/hook.hpp"
#include "store/core/predicate.hpp"
#include "store/core/record.hpp"

namespace binkeeper::store {

class Client;
class Tx;

namespace internal {

template <class T>
constexpr graph::FieldType FieldTypeOf() {
  if constexpr (std::is_same_v<T, Time>) {
    return graph::FieldType::kTime;
  } else if constexpr (std::is_same_v<T, bool>) {
    return graph::FieldType::kBool;
  } else {
    static_assert(std::is_same_v<T, std::string>, "fields are times, strings or bools");
    return graph::FieldType::kString;
  }
}

/// Puts `value` as a `T` into a cell of a staged row, which holds NULL until its row is staged
/// (or what an earlier staging of the row put there).
template <class T, class U>
void StageValue(sql::Value& cell, U&& value) {
  if (std::holds_alternative<sql::Null>(cell)) {
    // A NULL holds nothing to release: the cell is made anew in its place.
    std::construct_at(&cell, std::in_place_type<T>, std::forward<U>(value));
  } else {
    cell.template emplace<T>(std::forward<U>(value));
  }
}

template <class M>
struct OptionalMemberOf;
template <class S, class T>
struct OptionalMemberOf<std::optional<T> S::*> {
  using owner = S;
  using type = T;
};

}  // namespace internal

/// The ids of `records`, skipping null ones.
template <class R>
std::vector<int64_t> IDsOf(std::span<const std::shared_ptr<R>> records) {
  std::vector<int64_t> ids;
  ids.reserve(records.size());
  for (const auto& r : records) {
    if (r != nullptr) ids.push_back(r->ID);
  }
  return ids;
}

/// One field of an entity: its name, how the by-name interface reaches its pending value in
/// the change set's field struct `F`, and how that value reaches the record `R` and a write.
template <class F, class R>
struct FieldDescriptor {
  std::string_view name;
  graph::FieldType type;
  bool required = false;  // the create check insists on a value
  bool nullable = false;  // may be cleared to NULL
  bool updatable = true;  // written by the update builders
  bool (*has)(const F&);
  Value (*get)(const F&);         // the pending value, or the type's zero value
  bool (*set)(F&, const Value&);  // false: the value is of another type
  void (*reset)(F&);
  Value (*old)(const R&);
  sql::Value (*column)(const F&);  // the pending value as a bound argument
};

/// The descriptor of the field whose pending value is `Pending` (a std::optional member of
/// the field struct) and whose record member is `Member`.
template <auto Pending, auto Member>
constexpr auto DescribeField(std::string_view name, FieldRules rules) {
  using Info = internal::OptionalMemberOf<decltype(Pending)>;
  using F = typename Info::owner;
  using T = typename Info::type;
  using R = typename internal::MemberOf<decltype(Member)>::record;
  return FieldDescriptor<F, R>{
      .name = name,
      .type = internal::FieldTypeOf<T>(),
      .required = !rules.optional,
      .nullable = rules.optional,
      .updatable = !rules.immutable,
      .has = [](const F& f) { return (f.*Pending).has_value(); },
      .get = [](const F& f) { return Value((f.*Pending).value_or(T{})); },
      .set =
          [](F& f, const Value& v) {
            const T* typed = std::any_cast<T>(&v);
            if (typed == nullptr) return false;
            f.*Pending = *typed;
            return true;
          },
      .reset = [](F& f) { (f.*Pending).reset(); },
      .old = [](const R& r) { return Value(r.*Member); },
      .column = [](const F& f) { return sql::Value(*(f.*Pending)); },
  };
}

/// Where an edge lives and how it is walked: its name, the table and column of its foreign
/// key, the table of the rows at its other end, its kind, and whether the walk goes from the row
/// holding the foreign key to the row it names.
struct EdgeInfo {
  std::string_view name;
  std::string_view table;
  std::string_view column;
  std::string_view target_table;
  graph::Rel rel = graph::Rel::kO2M;
  bool inverse = false;
};

/// The EdgeInfo of edge `Edge` of entity `From`, made once: a to-one edge's key is in From's
/// table, a to-many edge's in the target's.
template <class From, class Edge>
const EdgeInfo& EdgeInfoOf() {
  using To = typename Edge::To;
  constexpr bool kToOne = Edge::kKind == EdgeKind::kToOne;
  // What the edge list can get wrong between two entities, told where both are known.
  static_assert(kToOne || To::EdgeList::HoldsKey(Edge::kColumn),
                "an edge to many needs the target's edge to one whose rows hold its column");
  static_assert(Edge::kRules.inverse.empty() || To::EdgeList::Has(Edge::kRules.inverse),
                "an edge's inverse names no edge of its target");
  static constexpr EdgeInfo kInfo{
      .name = Edge::kName,
      .table = kToOne ? From::kTable : To::kTable,
      .column = Edge::kColumn,
      .target_table = To::kTable,
      .rel = kToOne ? graph::Rel::kM2O : graph::Rel::kO2M,
      .inverse = kToOne,
  };
  return kInfo;
}

/// The edge changes of a change set whose edge leads to many rows (the foreign key lives in the
/// other table): sets of ids to link and to unlink, and an unlink-all flag.
class ManyEdgeChanges {
 public:
  explicit ManyEdgeChanges(const EdgeInfo& info) : info_(&info) {}

  void Add(std::span<const int64_t> ids);
  void Remove(std::span<const int64_t> ids);
  void Clear() { cleared_ = true; }
  bool Cleared() const { return cleared_; }
  std::vector<int64_t> AddedIDs() const { return ListOf(added_); }
  std::vector<int64_t> RemovedIDs() const { return ListOf(removed_); }
  void Reset();

  std::vector<std::string> AddedEdges() const { return NameIf(added_.has_value()); }
  std::vector<std::string> RemovedEdges() const { return NameIf(removed_.has_value()); }
  std::vector<std::string> ClearedEdges() const { return NameIf(cleared_); }
  std::vector<Value> AddedIDs(std::string_view edge) const;
  std::vector<Value> RemovedIDs(std::string_view edge) const;
  bool EdgeCleared(std::string_view edge) const { return edge == info_->name && cleared_; }
  /// The edge's name.
  std::string_view Name() const { return info_->name; }

  /// Whether a create links listed rows to the new row.
  bool LinksOnCreate() const { return added_ && !added_->empty(); }
  /// The edge change of a create: the listed rows linked to the new row.
  void AddCreateEdges(graph::CreateSpec& spec) const;
  /// The edge changes of an update: unlink-all or unlink-listed, then link-listed.
  void AddUpdateEdges(graph::EdgeChanges& edges) const;

 private:
  static std::vector<int64_t> ListOf(const std::optional<std::set<int64_t>>& ids);
  std::vector<std::string> NameIf(bool present) const;
  graph::EdgeSpec Spec(std::vector<int64_t> ids) const;

  const EdgeInfo* info_;
  std::optional<std::set<int64_t>> added_;
  std::optional<std::set<int64_t>> removed_;
  bool cleared_ = false;
};

/// The edge changes of a change set whose edge leads to at most one row (the foreign key is a
/// column of the written row): the id to link and an unlink flag.
class UniqueEdgeChanges {
 public:
  explicit UniqueEdgeChanges(const EdgeInfo& info) : info_(&info) {}

  void Set(int64_t id) { id_ = id; }
  void Clear() { cleared_ = true; }
  bool Cleared() const { return cleared_; }
  std::optional<int64_t> ID() const { return id_; }
  std::vector<int64_t> IDs() const;
  void Reset();

  std::vector<std::string> AddedEdges() const { return NameIf(id_.has_value()); }
  std::vector<std::string> RemovedEdges() const { return {}; }
  std::vector<std::string> ClearedEdges() const { return NameIf(cleared_); }
  std::vector<Value> AddedIDs(std::string_view edge) const;
  std::vector<Value> RemovedIDs(std::string_view) const { return {}; }
  bool EdgeCleared(std::string_view edge) const { return edge == info_->name && cleared_; }
  /// The edge's name.
  std::string_view Name() const { return info_->name; }

  /// Whether a create links listed rows to the new row: never, the key is the row's own.
  bool LinksOnCreate() const { return false; }
  /// The edge change of a create: the foreign-key column of the new row.
  void AddCreateEdges(graph::CreateSpec& spec) const;
  /// The edge changes of an update: the unlink, then the link.
  void AddUpdateEdges(graph::EdgeChanges& edges) const;

 private:
  std::vector<std::string> NameIf(bool present) const;
  graph::EdgeSpec Spec(std::vector<int64_t> ids) const;

  const EdgeInfo* info_;
  std::optional<int64_t> id_;
  bool cleared_ = false;
};

/// The edge changes of edge `Edge`: a to-many edge's sets of ids, a to-one edge's one id.
template <class Edge>
using EdgeChangesOf =
    std::conditional_t<Edge::kKind == EdgeKind::kToMany, ManyEdgeChanges, UniqueEdgeChanges>;

/// The edge changes of every edge of entity `E`, in edge order.
template <class E, class List = typename E::EdgeList>
struct EdgeChangeSet;
template <class E, class... Edge>
struct EdgeChangeSet<E, EdgeTypes<void, Edge...>> {
  using type = std::tuple<EdgeChangesOf<Edge>...>;
  static type Make() { return type(EdgeChangesOf<Edge>(EdgeInfoOf<E, Edge>())...); }
};

/// The change set of one entity. The entity's traits `E` give, besides the record and
/// predicate types, the pending values (`Pending`), the field descriptors (`Descriptors()`),
/// the edges (`EdgeList`, one set of edge changes each) and the create defaults
/// (`Defaults(Pending&)`).
template <class Derived, class E>
class MutationBase : public Mutation {
 public:
  using Entity = E;
  using Traits = E;
  using Record = typename Entity::Record;
  using RecordPtr = std::shared_ptr<Record>;
  using Predicate = typename Entity::Predicate;
  using FieldSet = typename Traits::Pending;
  using Edges = typename EdgeChangeSet<E>::type;
  using Descriptor = FieldDescriptor<FieldSet, Record>;
  /// Loads the row's values before an update-one; receives the change set it serves.
  using OldValueLoader = std::function<Result<RecordPtr>(const Context&, const Derived&)>;
  /// Sets members of a new change set.
  using Option = std::function<void(Derived&)>;

  MutationBase(store::config cfg, store::Op op)
      : own_config_(std::move(cfg)), op_(op), edges_(EdgeChangeSet<E>::Make()) {}
  /// A change set over a configuration shared with the builder that made it (which a null
  /// one is not: it stands for a configuration without a driver).
  MutationBase(const std::shared_ptr<const store::config>& cfg, store::Op op)
      : config_(cfg != nullptr ? cfg : std::make_shared<const store::config>()),
        op_(op),
        edges_(EdgeChangeSet<E>::Make()) {}

  /// The update-one option of a stored record: its id, and the record itself as the row's old
  /// values.
  static Option With(RecordPtr record);
  /// The update-one option of an id: the row's old values are read on first demand, once; a
  /// first demand after the write fails with "querying old values post mutation is not
  /// allowed".
  static Option WithID(int64_t id);

  // Identity and conditions.
  void SetID(int64_t id) { id_ = id; }
  /// The target row's id and true, or 0 and false.
  std::pair<int64_t, bool> ID() const { return {id_.value_or(0), id_.has_value()}; }
  /// The ids of the rows the write concerns: the target id of a one-row write, else the ids
  /// of the rows matching the conditions; "IDs is not allowed on %s operations" for a create.
  Result<std::vector<int64_t>> IDs(const Context& ctx) const;
  /// Appends conditions, kept in the order given.
  template <class... P>
  requires(predicate::AcceptedAs<P, Predicate>&&...) Derived& Where(P&&... predicates) {
    (predicates_.push_back(Predicate(std::forward<P>(predicates))), ...);
    return self();
  }
  /// Appends raw selector conditions, each as one predicate; another entity's condition is
  /// refused as Where refuses it.
  template <class... P>
  requires(predicate::AcceptedAs<P, Predicate>&&...) Derived& WhereP(P&&... conditions) {
    (predicates_.push_back(
         Predicate([condition = std::function<void(sql::Selector&)>(std::forward<P>(conditions))](
                       sql::Selector& s) { condition(s); })),
     ...);
    return self();
  }
  const std::vector<Predicate>& predicates() const { return predicates_; }

  // Kind, type and store access.
  store::Op Op() const override { return op_; }
  void SetOp(store::Op op) { op_ = op; }
  std::string Type() const override { return std::string(Entity::kType); }
  /// A client over the change set's configuration (inside a transaction, its driver).
  store::Client Client() const;
  /// The transaction the change set runs in; "store: mutation is not running in a
  /// transaction" outside one.
  Result<std::shared_ptr<store::Tx>> Tx() const;
  const store::config& config() const { return config_ != nullptr ? *config_ : *own_config_; }

  // The write's progress and the old-value loader.
  bool done() const { return done_; }
  void setDone() { done_ = true; }
  void setOldValue(OldValueLoader loader) { oldValue_ = std::move(loader); }
  const FieldSet& fields() const { return fields_; }
  /// The changes of edge `I`.
  template <size_t I>
  const auto& edge() const {
    return std::get<I>(edges_);
  }
  template <size_t I>
  auto& edge() {
    return std::get<I>(edges_);
  }

  // The generic by-name interface.
  std::vector<std::string> Fields() const override {
    std::vector<std::string> names;
    for (const auto& d : Traits::Descriptors()) {
      if (d.has(fields_)) names.emplace_back(d.name);
    }
    return names;
  }
  std::pair<Value, bool> Field(std::string_view name) const override {
    const Descriptor* d = find(name);
    if (d == nullptr) return {Value(), false};
    return {d->get(fields_), d->has(fields_)};
  }
  Result<Value> OldField(const Context& ctx, std::string_view name) override {
    const Descriptor* d = find(name);
    if (d == nullptr) return std::unexpected(unknownField(name));
    BK_ASSIGN_OR_RETURN(RecordPtr old, oldRecord(ctx, "Old" + UpperCamel(d->name)));
    return d->old(*old);
  }
  Error SetField(std::string_view name, Value value) override {
    const Descriptor* d = find(name);
    if (d == nullptr) return unknownField(name);
    if (!d->set(fields_, value)) {
      return NewError("unexpected type " + ValueTypeName(value) + " for field " +
                      std::string(name));
    }
    return Error();
  }
  std::vector<std::string> AddedFields() const override { return {}; }
  std::pair<Value, bool> AddedField(std::string_view) const override { return {Value(), false}; }
  Error AddField(std::string_view name, Value) override {
    return NewError("unknown " + Type() + " numeric field " + std::string(name));
  }
  std::vector<std::string> ClearedFields() const override {
    std::vector<std::string> names;
    for (const auto& d : Traits::Descriptors()) {
      if (d.nullable && cleared(d)) names.emplace_back(d.name);
    }
    return names;
  }
  bool FieldCleared(std::string_view name) const override { return fieldCleared(name); }
  Error ClearField(std::string_view name) override {
    const Descriptor* d = find(name);
    if (d == nullptr || !d->nullable) {
      return NewError("unknown " + Type() + " nullable field " + std::string(name));
    }
    clearField(*d);
    return Error();
  }
  Error ResetField(std::string_view name) override {
    const Descriptor* d = find(name);
    if (d == nullptr) return unknownField(name);
    resetField(*d);
    return Error();
  }
  std::vector<std::string> AddedEdges() const override {
    return edgeNames([](const auto& e) { return e.AddedEdges(); });
  }
  std::vector<std::string> RemovedEdges() const override {
    return edgeNames([](const auto& e) { return e.RemovedEdges(); });
  }
  std::vector<std::string> ClearedEdges() const override {
    return edgeNames([](const auto& e) { return e.ClearedEdges(); });
  }
  std::vector<Value> AddedIDs(std::string_view edge) const override {
    std::vector<Value> ids;
    forEdge(edge, [&](const auto& e) { ids = e.AddedIDs(edge); });
    return ids;
  }
  std::vector<Value> RemovedIDs(std::string_view edge) const override {
    std::vector<Value> ids;
    forEdge(edge, [&](const auto& e) { ids = e.RemovedIDs(edge); });
    return ids;
  }
  bool EdgeCleared(std::string_view edge) const override {
    bool cleared = false;
    forEdge(edge, [&](const auto& e) { cleared = e.EdgeCleared(edge); });
    return cleared;
  }
  /// Marks a to-one edge to be unlinked; "unknown <Type> unique edge <name>" for a name that
  /// is not one of them (an edge to many has no single row to clear).
  Error ClearEdge(std::string_view edge) override {
    bool found = false;
    forEdge(edge, [&](auto& e) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(e)>, UniqueEdgeChanges>) {
        e.Clear();
        found = true;
      }
    });
    if (found) return Error();
    return NewError("unknown " + Type() + " unique edge " + std::string(edge));
  }
  /// Drops the edge's changes; "unknown <Type> edge <name>" for a name that is no edge.
  Error ResetEdge(std::string_view edge) override {
    if (forEdge(edge, [](auto& e) { e.Reset(); })) return Error();
    return NewError("unknown " + Type() + " edge " + std::string(edge));
  }

  /// Fills the create defaults of absent fields.
  void applyDefaults() { Traits::Defaults(fields_); }
  /// The create check: the first required field without a value gives its ValidationError.
  Error checkRequired() const;
  /// Drops a field's pending value and marks it to be written as NULL (a field of the list).
  void clearField(std::string_view name) { clearField(*find(name)); }

  // A create's values by slot: the fields in list order, the edges in list order (the key
  // column of an edge to one; an edge to many has no column), then the id.
  /// The number of create slots.
  static constexpr size_t kCreateSlots = Traits::kFieldCount + Traits::kEdgeCount + 1;
  /// The slot of the explicit id, the last.
  static constexpr size_t kIDSlot = kCreateSlots - 1;
  static_assert(kCreateSlots <= 64, "a set of create slots is one 64-bit word");
  /// A set of create slots, one bit each.
  using CreateSlots = uint64_t;
  /// A position in a row of values for each create slot.
  using SlotPositions = std::array<uint8_t, kCreateSlots>;
  /// The column of each create slot (empty for an edge to many), and the slots in the order
  /// of their column names.
  struct CreateColumns {
    std::array<std::string_view, kCreateSlots> name;
    std::array<uint8_t, kCreateSlots> by_name;
  };
  /// The entity's create columns, worked out on first use.
  static const CreateColumns& createColumns();
  /// The slots a create of this change set writes.
  CreateSlots createSlots() const;
  /// checkRequired for a change set that writes the slots `slots` (its createSlots).
  static Error checkRequired(CreateSlots slots);
  /// Copies the values of the slots a create writes into `row`, each at its position in `at`.
  void stageCreate(sql::Value* row, const SlotPositions& at) const;
  /// As stageCreate, moving the field values out of the change set, which is left fit only to
  /// be destroyed or assigned: for a batch that nobody can see after its save.
  void stageCreateMoving(sql::Value* row, const SlotPositions& at);
  /// Whether a create links listed rows through an edge to many.
  bool linksOnCreate() const {
    return std::apply([](const auto&... e) { return (e.LinksOnCreate() || ...); }, edges_);
  }
  /// The edge changes of a create (its links through edges to many among them).
  std::vector<graph::EdgeSpec> createEdges() const;
  /// Moves the values of the slots `slots` of a staged row (at the positions `at`) into
  /// `record`: the fields, the keys of the edges to one, and the id.
  static void takeCreated(Record& record, sql::Value* row, const SlotPositions& at,
                          CreateSlots slots);
  /// Fills an update request with the values to set and to clear, the condition and the edges.
  void fillUpdate(graph::UpdateSpec& spec) const;

 protected:
  // The typed operations of the per-entity change sets are written over these.
  FieldSet& mutableFields() { return fields_; }
  /// Drops a field's pending value, and its clear mark.
  void resetField(std::string_view name) { resetField(*find(name)); }
  bool fieldCleared(std::string_view name) const {
    const Descriptor* d = find(name);
    return d != nullptr && cleared(*d);
  }
  /// The row's values before this update-one, by the three rules of old values; `op` names
  /// the operation that asks ("OldUser").
  Result<RecordPtr> oldRecord(const Context& ctx, const std::string& op) const;

  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }

 private:
  static const Descriptor* find(std::string_view name) {
    for (const auto& d : Traits::Descriptors()) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }
  // The names that `fn` gives of each edge's changes, in edge order.
  template <class F>
  std::vector<std::string> edgeNames(F fn) const {
    std::vector<std::string> names;
    std::apply(
        [&](const auto&... e) {
          (
              [&] {
                for (auto& n : fn(e)) names.push_back(std::move(n));
              }(),
              ...);
        },
        edges_);
    return names;
  }
  // Calls `fn` with the changes of the edge called `name`; false when there is none.
  template <class F>
  bool forEdge(std::string_view name, F&& fn) const {
    return std::apply(
        [&](const auto&... e) { return ((e.Name() == name && (fn(e), true)) || ...); }, edges_);
  }
  template <class F>
  bool forEdge(std::string_view name, F&& fn) {
    return std::apply([&](auto&... e) { return ((e.Name() == name && (fn(e), true)) || ...); },
                      edges_);
  }
  // The slots of the required fields.
  static CreateSlots requiredSlots();
  // The error of a create whose required fields `missing` (some of requiredSlots) are absent.
  static Error missingRequired(CreateSlots missing);
  // The staged values after the fields: the keys of the edges to one, then the id.
  void stageKeys(sql::Value* row, const SlotPositions& at) const;
  Error unknownField(std::string_view name) const {
    return NewError("unknown " + Type() + " field " + std::string(name));
  }
  void resetField(const Descriptor& d) {
    d.reset(fields_);
    if (d.nullable) clearedFields_ &= ~bitOf(d);
  }
  // The bit of field `d` (one of the list) in clearedFields_.
  static uint64_t bitOf(const Descriptor& d) {
    return uint64_t{1} << static_cast<size_t>(&d - Traits::Descriptors().data());
  }
  bool cleared(const Descriptor& d) const { return (clearedFields_ & bitOf(d)) != 0; }
  void clearField(const Descriptor& d) {
    d.reset(fields_);
    clearedFields_ |= bitOf(d);
  }
  /// "create_time" → "CreateTime": the name of a field's typed operations.
  static std::string UpperCamel(std::string_view name);

  // The configuration: shared with the builder, or a copy of the change set's own.
  std::shared_ptr<const store::config> config_;
  std::optional<store::config> own_config_;
  store::Op op_;
  std::optional<int64_t> id_;
  FieldSet fields_;
  uint64_t clearedFields_ = 0;  // one bit per field, in list order: to be written as NULL
  Edges edges_;
  bool done_ = false;
  OldValueLoader oldValue_;
  std::vector<Predicate> predicates_;
};

template <class Derived, class E>
std::string MutationBase<Derived, E>::UpperCamel(std::string_view name) {
  std::string out;
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

template <class Derived, class E>
auto MutationBase<Derived, E>::oldRecord(const Context& ctx, const std::string& op) const
    -> Result<RecordPtr> {
  if (op_ != OpUpdateOne) {
    return std::unexpected(NewError(op + " is only allowed on UpdateOne operations"));
  }
  if (!id_.has_value() || !oldValue_) {
    return std::unexpected(NewError(op + " requires an ID field in the mutation"));
  }
  Result<RecordPtr> old = oldValue_(ctx, self());
  if (!old) {
    Error err = std::move(old).error();
    std::string text = "querying old value for " + op + ": " + err.message();
    return std::unexpected(WrapWithText(std::move(err), std::move(text)));
  }
  if (*old == nullptr) {
    return std::unexpected(NewError("querying old value for " + op + ": no row was loaded"));
  }
  return old;
}

template <class Derived, class E>
Error MutationBase<Derived, E>::checkRequired() const {
  for (const auto& d : Traits::Descriptors()) {
    if (d.required && !d.has(fields_)) return MissingRequiredField(Entity::kType, d.name);
  }
  return Error();
}

template <class Derived, class E>
auto MutationBase<Derived, E>::createColumns() -> const CreateColumns& {
  static const CreateColumns columns = [] {
    CreateColumns c;
    size_t slot = 0;
    for (const auto& d : Traits::Descriptors()) c.name[slot++] = d.name;
    Entity::EdgeList::ForEach([&]<class Edge>() {
      if constexpr (Edge::kKind == EdgeKind::kToOne) c.name[slot] = Edge::kColumn;
      ++slot;
    });
    c.name[kIDSlot] = Entity::kIDColumn;
    for (size_t i = 0; i < kCreateSlots; ++i) c.by_name[i] = static_cast<uint8_t>(i);
    std::stable_sort(c.by_name.begin(), c.by_name.end(),
                     [&](uint8_t a, uint8_t b) { return c.name[a] < c.name[b]; });
    return c;
  }();
  return columns;
}

template <class Derived, class E>
inline auto MutationBase<Derived, E>::requiredSlots() -> CreateSlots {
  static const CreateSlots kRequired = [] {
    CreateSlots required = 0;
    size_t slot = 0;
    for (const auto& d : Traits::Descriptors()) {
      if (d.required) required |= CreateSlots{1} << slot;
      ++slot;
    }
    return required;
  }();
  return kRequired;
}

template <class Derived, class E>
inline Error MutationBase<Derived, E>::checkRequired(CreateSlots slots) {
  const CreateSlots missing = requiredSlots() & ~slots;
  if (missing == 0) [[likely]]
    return Error();
  return missingRequired(missing);
}

template <class Derived, class E>
Error MutationBase<Derived, E>::missingRequired(CreateSlots missing) {
  // The first required field of the list without a value.
  return MissingRequiredField(Entity::kType, Traits::Descriptors()[std::countr_zero(missing)].name);
}

template <class Derived, class E>
inline auto MutationBase<Derived, E>::createSlots() const -> CreateSlots {
  CreateSlots slots = fields_.slots();
  constexpr size_t slot = Traits::kFieldCount;
  Entity::EdgeList::ForEach([&]<class Edge>() {
    if constexpr (Edge::kKind == EdgeKind::kToOne) {
      if (std::get<Edge::kIndex>(edges_).ID()) slots |= CreateSlots{1} << (slot + Edge::kIndex);
    }
  });
  if (id_.has_value()) slots |= CreateSlots{1} << kIDSlot;
  return slots;
}

template <class Derived, class E>
inline void MutationBase<Derived, E>::stageCreate(sql::Value* row, const SlotPositions& at) const {
  fields_.stage(row, at);
  stageKeys(row, at);
}

template <class Derived, class E>
inline void MutationBase<Derived, E>::stageCreateMoving(sql::Value* row, const SlotPositions& at) {
  fields_.stageMoving(row, at);
  stageKeys(row, at);
}

template <class Derived, class E>
inline void MutationBase<Derived, E>::stageKeys(sql::Value* row, const SlotPositions& at) const {
  constexpr size_t slot = Traits::kFieldCount;
  Entity::EdgeList::ForEach([&]<class Edge>() {
    if constexpr (Edge::kKind == EdgeKind::kToOne) {
      if (auto id = std::get<Edge::kIndex>(edges_).ID()) {
        internal::StageValue<int64_t>(row[at[slot + Edge::kIndex]], *id);
      }
    }
  });
  if (id_.has_value()) internal::StageValue<int64_t>(row[at[kIDSlot]], *id_);
}

template <class Derived, class E>
std::vector<graph::EdgeSpec> MutationBase<Derived, E>::createEdges() const {
  graph::CreateSpec spec;
  std::apply([&](const auto&... e) { (e.AddCreateEdges(spec), ...); }, edges_);
  return std::move(spec.edges);
}

template <class Derived, class E>
inline void MutationBase<Derived, E>::takeCreated(Record& record, sql::Value* row,
                                                  const SlotPositions& at, CreateSlots slots) {
  auto has = [slots](size_t slot) { return (slots >> slot & 1) != 0; };
  FieldSet::take(record, row, at, slots);
  constexpr size_t slot = Traits::kFieldCount;
  // A to-one edge's key is a column of the new row, so the record carries it.
  Entity::EdgeList::ForEach([&]<class Edge>() {
    if constexpr (Edge::kKind == EdgeKind::kToOne) {
      if (has(slot + Edge::kIndex)) {
        Edge::Key(record) = std::get<int64_t>(row[at[slot + Edge::kIndex]]);
      }
    }
  });
  if (has(kIDSlot)) record.ID = std::get<int64_t>(row[at[kIDSlot]]);
}

template <class Derived, class E>
void MutationBase<Derived, E>::fillUpdate(graph::UpdateSpec& spec) const {
  spec.node.table = std::string(Entity::kTable);
  spec.node.id = graph::FieldSpec{std::string(Entity::kIDColumn), graph::FieldType::kInt64};
  for (auto column : Entity::Columns()) spec.node.columns.emplace_back(column);
  if (!predicates_.empty()) {
    spec.predicate = [predicates = predicates_](sql::Selector& s) {
      for (const auto& p : predicates) p(s);
    };
  }
  for (const auto& d : Traits::Descriptors()) {
    if (!d.updatable) continue;
    if (d.has(fields_)) {
      spec.set.push_back(graph::FieldValue{std::string(d.name), d.type, d.column(fields_)});
    }
    if (d.nullable && cleared(d)) {
      spec.clear.emplace_back(d.name);
    }
  }
  std::apply([&](const auto&... e) { (e.AddUpdateEdges(spec.edges), ...); }, edges_);
}

}  // namespace binkeeper::store
