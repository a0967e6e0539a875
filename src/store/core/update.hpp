// The update builders of the entities over one template: many rows by condition through the
// runtime's update-many, and one row by id through its update-one, which reads the row back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/graph/query.hpp"
#include "lib/graph/write.hpp"
#include "store/core/config.hpp"
#include "store/core/errors.hpp"
#include "store/core/hook.hpp"
#include "store/core/predicate.hpp"
#include "store/core/record.hpp"
#include "store/core/streaming.hpp"

namespace binkeeper::store {

namespace internal {

/// Up to N bound values on the stack, more on the heap: each made only when pushed.
template <size_t N>
class InlineValues {
 public:
  explicit InlineValues(size_t capacity) {
    if (capacity > N) more_.reserve(capacity);
  }
  InlineValues(const InlineValues&) = delete;
  InlineValues& operator=(const InlineValues&) = delete;
  ~InlineValues() {
    for (size_t i = 0; i < used_; ++i) std::destroy_at(at(i));
  }
  void push_back(sql::Value value) {
    if (more_.capacity() > 0) {
      more_.push_back(std::move(value));
    } else if (used_ < N) {
      std::construct_at(at(used_), std::move(value));
      ++used_;
    }
  }
  size_t size() const { return more_.capacity() > 0 ? more_.size() : used_; }
  std::span<const sql::Value> values() const {
    if (more_.capacity() > 0) return more_;
    return {std::launder(reinterpret_cast<const sql::Value*>(room_)), used_};
  }

 private:
  sql::Value* at(size_t i) { return std::launder(reinterpret_cast<sql::Value*>(room_)) + i; }

  alignas(sql::Value) std::byte room_[N * sizeof(sql::Value)];
  size_t used_ = 0;
  std::vector<sql::Value> more_;
};

/// What an update-one without conditions, edge changes or a column choice writes: one bit per
/// field descriptor (in list order) for a value to set, one for a field to clear to NULL. Its
/// statements are the same for every change set of the same shape.
struct UpdateShape {
  uint64_t set = 0;
  uint64_t clear = 0;
  friend bool operator==(const UpdateShape&, const UpdateShape&) = default;
};

/// The rendered statements of entity `E`'s update-one shapes, kept per thread (no lock on the
/// way of a write) up to a bounded number of shapes: a program uses a handful of them.
template <class E>
class UpdateOneShapes {
 public:
  /// The statements of `shape`, rendered from `spec` (a change set of that shape) at the
  /// shape's first use on the thread; `spec` is called only then. Past the bound a shape's
  /// statements are rendered for the one call into `scratch`.
  template <class Spec>
  static Result<const graph::UpdateOneStatements*> Of(UpdateShape shape, Spec&& spec,
                                                      graph::UpdateOneStatements& scratch) {
    std::vector<Entry>& entries = Here();
    for (const Entry& entry : entries) {
      if (entry.shape == shape) return &entry.statements;
    }
    BK_ASSIGN_OR_RETURN(graph::UpdateOneStatements statements, graph::RenderUpdateOne(spec()));
    if (entries.size() >= kMaxShapes) {
      scratch = std::move(statements);
      return &scratch;
    }
    entries.push_back(Entry{shape, std::move(statements)});
    return &entries.back().statements;
  }

 private:
  static constexpr size_t kMaxShapes = 32;
  struct Entry {
    UpdateShape shape;
    graph::UpdateOneStatements statements;
  };
  static std::vector<Entry>& Here() {
    static thread_local std::vector<Entry> entries;
    return entries;
  }
};

/// The columns an update-one of entity `E` reads back (its catalogue, in order) are the first of
/// its record's bindings, in order: worked out once.
template <class E>
bool ReadsBackByPosition() {
  static const bool by_position = [] {
    const std::span<const std::string_view> columns = E::Columns();
    const auto bindings = E::Record::Bindings();
    if (columns.size() > bindings.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != bindings[i].column) return false;
    }
    return true;
  }();
  return by_position;
}

/// Reads the current row of `rows` into `record`. With `by_position` (the statement selects
/// the first of the record's bindings' columns, in order, as an update-one's read-back does) a
/// result of that many columns takes its holders and bindings by position, on the stack: result
/// column i is the statement's selected column i, whatever name the database reports. Any other
/// result goes through the search by name and takes typed holders after the declared types for
/// columns outside the catalogue, as a fetch does.
template <class R>
Error ScanRowInto(sql::Rows& rows, R& record, bool by_position, size_t selected) {
  const std::vector<std::string>& columns = rows.Columns();
  const std::span<const ColumnBinding<R>> bindings = R::Bindings();
  constexpr size_t kInline = 16;
  const size_t n = columns.size();
  const bool in_order = by_position && n == selected && n <= kInline && n <= bindings.size();
  if (in_order) {
    // Each holder made in place with its binding's kind, and destroyed on every way out.
    struct Holders {
      alignas(sql::Holder) std::byte room[kInline * sizeof(sql::Holder)];
      size_t made = 0;
      sql::Holder* at(size_t i) { return std::launder(reinterpret_cast<sql::Holder*>(room)) + i; }
      ~Holders() {
        for (size_t i = 0; i < made; ++i) std::destroy_at(at(i));
      }
    } holders;
    std::array<const ColumnBinding<R>*, kInline> resolved;
    for (size_t i = 0; i < n; ++i) {
      std::construct_at(holders.at(i), bindings[i].holder());
      holders.made = i + 1;
      resolved[i] = &bindings[i];
    }
    const std::span<sql::Holder> values(holders.at(0), n);
    BK_TRY(rows.Scan(values));
    return record.assignResolved(std::span<const ColumnBinding<R>* const>(resolved.data(), n),
                                 columns, values);
  }
  std::vector<sql::Holder> values = R::scanValues(columns);
  const std::vector<std::string>& decl_types = rows.DeclTypes();
  for (size_t i = 0; i < values.size() && i < decl_types.size(); ++i) {
    if (!std::holds_alternative<sql::AnyValue>(values[i])) continue;
    if (std::optional<sql::Holder> typed = graph::TypedHolder(decl_types[i])) values[i] = *typed;
  }
  BK_TRY(rows.Scan(values));
  return record.assignValues(columns, values);
}

}  // namespace internal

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
    if (this->hooks_.empty()) return sqlSave(ctx);  // no chain to build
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
  /// As above, with `shared` holding the same configuration as `cfg`: the records the builder
  /// returns share it rather than each getting a copy of its own.
  UpdateOneBuilder(store::config cfg, std::shared_ptr<const store::config> shared,
                   MutationT mutation, std::vector<Hook> hooks)
      : Base(std::move(cfg), std::move(mutation), std::move(hooks)), shared_(std::move(shared)) {}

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
    if (this->hooks_.empty()) return sqlSave(ctx);  // no chain to build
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
    if (std::optional<internal::UpdateShape> shape = plainShape()) {
      return saveRendered(ctx, id, *shape);
    }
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
    node->config_ = recordConfig();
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
  using Descriptor = typename MutationT::Descriptor;

  // The configuration the returned record carries.
  std::shared_ptr<const store::config> recordConfig() const {
    if (shared_ != nullptr) return shared_;
    return std::make_shared<const store::config>(this->config_);
  }

  // The shape of a change set that sets and clears fields only, with the catalogue read back;
  // none for one with conditions, edge changes, a column choice, or more fields than bits.
  std::optional<internal::UpdateShape> plainShape() const {
    const MutationT& m = this->mutation_;
    if (!fields_.empty() || !m.predicates().empty()) return std::nullopt;
    graph::EdgeChanges edges;
    Entity::EdgeList::ForEach(
        [&]<class Edge>() { m.template edge<Edge::kIndex>().AddUpdateEdges(edges); });
    if (!edges.clear.empty() || !edges.add.empty()) return std::nullopt;
    const std::span<const Descriptor> descriptors = Entity::Descriptors();
    if (descriptors.size() > 64) return std::nullopt;
    internal::UpdateShape shape;
    for (size_t i = 0; i < descriptors.size(); ++i) {
      const Descriptor& d = descriptors[i];
      if (!d.updatable) continue;
      if (d.has(m.fields())) shape.set |= uint64_t{1} << i;
      if (d.nullable && m.FieldCleared(d.name)) shape.clear |= uint64_t{1} << i;
    }
    return shape;
  }

  // The write of a plain change set: its shape's statements, rendered once, with its values.
  Result<RecordPtr> saveRendered(const Context& ctx, int64_t id, internal::UpdateShape shape) {
    graph::UpdateOneStatements scratch;
    Result<const graph::UpdateOneStatements*> statements = internal::UpdateOneShapes<Entity>::Of(
        shape,
        [&] {
          graph::UpdateSpec spec = this->updateSpec();
          spec.id_value = sql::Value(id);
          return spec;
        },
        scratch);
    if (!statements) return std::unexpected(this->classify(std::move(statements).error()));
    // The set values in descriptor order, then the id: on the stack for a usual change set.
    const size_t count = (*statements)->set_count + 1;
    internal::InlineValues<8> args(count);
    const std::span<const Descriptor> descriptors = Entity::Descriptors();
    for (size_t i = 0; i < descriptors.size() && args.size() + 1 < count; ++i) {
      if ((shape.set >> i & 1) != 0) {
        args.push_back(descriptors[i].column(this->mutation_.fields()));
      }
    }
    args.push_back(sql::Value(id));

    auto node = std::make_shared<Record>();
    node->config_ = recordConfig();
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(this->config_));
    Record& record = *node;
    Error err = graph::UpdateNodeRendered(
        ctx, *driver, **statements, args.values(),
        [&record, by_position = internal::ReadsBackByPosition<Entity>()](sql::Rows& rows) {
          return internal::ScanRowInto(rows, record, by_position, Entity::Columns().size());
        });
    if (err) return std::unexpected(this->classify(std::move(err)));
    this->mutation_.setDone();
    return node;
  }

  std::vector<std::string> fields_;
  std::shared_ptr<const store::config> shared_;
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
