// The edge-list mechanism. Each entity writes its edges once, as an X-macro list of rows
//   X(Owner, Name, Single, edge, Target, Kind, column, rules...)
// (the owning entity's type name, the record member's name, the name of one neighbour for the
// id setters of an edge to many, the edge's name, the target entity's type name, ToOne or
// ToMany, the foreign-key column that stores the edge, and designated initialisers of
// EdgeRules). A to-one edge holds its foreign key in its own table; a to-many edge's key is the
// column of that name in the target's table. The macros below make from the list the traits'
// edge types, the record's loaded members and foreign keys, the change set's and builders'
// edge accessors, the eager loads, the traversals and the edge predicates; the generic code
// they call is in core/edges.hpp and core/mutation.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/base/error.hpp"
#include "store/core/errors.hpp"

namespace binkeeper::store {

/// How many rows an edge leads to.
enum class EdgeKind { kToOne, kToMany };

/// What an edge's row says besides its kind and column.
struct EdgeRules {
  std::string_view inverse = {};  // the target's edge that walks back, if it has one
};

/// The edges of an entity, in list order (`EdgeTypes<void, E...>`: the leading void lets an
/// X-macro write each edge as ", <Edge>").
template <class... E>
struct EdgeTypes;
template <class... E>
struct EdgeTypes<void, E...> {
  static constexpr size_t kCount = sizeof...(E);
  /// The edge at index I.
  template <size_t I>
  using At = std::tuple_element_t<I, std::tuple<E...>>;
  /// Calls `fn.template operator()<Edge>()` for each edge, in order.
  template <class F>
  static void ForEach(F&& fn) {
    (fn.template operator()<E>(), ...);
  }
  /// Whether an edge is called `name`.
  static constexpr bool Has(std::string_view name) { return ((E::kName == name) || ...); }
  /// Whether an edge to one holds its key in `column`.
  static constexpr bool HoldsKey(std::string_view column) {
    return ((E::kKind == EdgeKind::kToOne && E::kColumn == column) || ...);
  }
  /// Whether no two edges share a name.
  static constexpr bool DistinctNames() {
    const std::array<std::string_view, sizeof...(E)> names = {E::kName...};
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = i + 1; j < names.size(); ++j) {
        if (names[i] == names[j]) return false;
      }
    }
    return true;
  }
};

/// Edge `I` of entity `E`.
template <class E, size_t I>
using EdgeAt = typename E::EdgeList::template At<I>;

/// The loaded neighbours of a to-many edge, or a NotLoadedError for `edge`.
template <class R>
Result<std::vector<std::shared_ptr<R>>> LoadedMany(bool loaded,
                                                   const std::vector<std::shared_ptr<R>>& rows,
                                                   std::string_view edge) {
  if (loaded) return rows;
  return std::unexpected(Error::Make<NotLoadedError>(std::string(edge)));
}

/// The loaded neighbour of a to-one edge; a NotFoundError for `label` when it was loaded and
/// there is none, a NotLoadedError for `edge` when it was not loaded.
template <class R>
Result<std::shared_ptr<R>> LoadedOne(bool loaded, const std::shared_ptr<R>& row,
                                     std::string_view edge, std::string_view label) {
  if (!loaded) return std::unexpected(Error::Make<NotLoadedError>(std::string(edge)));
  if (row == nullptr) return std::unexpected(Error::Make<NotFoundError>(std::string(label)));
  return row;
}

}  // namespace binkeeper::store

// The pieces made from one row; each is applied to a whole list as LIST(BK_EDGE_...). A piece
// that differs by kind hands on to its _ToOne or _ToMany form.

/// The edge's index constant in the traits: `k<Name>Edge`.
#define BK_EDGE_INDEX(Owner, Name, Single, edge, T, Kind, column, ...) k##Name##Edge,
/// The edge's type in the traits: name, kind, column, rules, target, and where a record keeps
/// its loaded neighbours (`Loaded`) and a row's foreign key (`Key`, on the record holding it).
#define BK_EDGE_TYPE(Owner, Name, Single, edge, T, Kind, column, ...)                            \
  struct Name##Edge {                                                                            \
    static constexpr size_t kIndex = k##Name##Edge;                                              \
    static constexpr std::string_view kName = #edge;                                             \
    static constexpr ::binkeeper::store::EdgeKind kKind = ::binkeeper::store::EdgeKind::k##Kind; \
    static constexpr std::string_view kColumn = #column;                                         \
    static constexpr ::binkeeper::store::EdgeRules kRules{__VA_ARGS__};                          \
    using To = ::binkeeper::store::T##Entity;                                                    \
    template <class R>                                                                           \
    static auto& Loaded(R& record) {                                                             \
      return record.Edges.Name;                                                                  \
    }                                                                                            \
    template <class R>                                                                           \
    static auto& Key(R& record) {                                                                \
      return record.column;                                                                      \
    }                                                                                            \
  };
/// The edge's type as an element of the traits' EdgeList.
#define BK_EDGE_TYPE_NAME(Owner, Name, ...) , Name##Edge

/// The edge members of an entity's traits, from its edge list: the index constants, the count
/// `kEdgeCount`, one type per edge and `EdgeList`.
#define BK_ENTITY_EDGES(EDGES)                                                   \
  enum : size_t { EDGES(BK_EDGE_INDEX) kEdgeCount };                             \
  EDGES(BK_EDGE_TYPE)                                                            \
  using EdgeList = ::binkeeper::store::EdgeTypes<void EDGES(BK_EDGE_TYPE_NAME)>; \
  static_assert(EdgeList::DistinctNames(), "two edges of the entity share a name");

/// The foreign-key column of a to-one edge as an element of the catalogue's list.
#define BK_EDGE_FK_NAME(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_FK_NAME_##Kind(column)
#define BK_EDGE_FK_NAME_ToOne(column) #column,
#define BK_EDGE_FK_NAME_ToMany(column)
#define BK_EDGE_FK_COUNT(Owner, Name, Single, edge, T, Kind, column, ...) BK_EDGE_FK_COUNT_##Kind
#define BK_EDGE_FK_COUNT_ToOne +1
#define BK_EDGE_FK_COUNT_ToMany
/// The catalogue's edge constants, from the edge list: `Edge<Name>` (the edge's name),
/// `<Name>Column` (the column that stores it) and `ForeignKeys`, the foreign-key columns of this
/// table in edge order.
#define BK_EDGE_NAMES(Owner, Name, Single, edge, T, Kind, column, ...) \
  inline constexpr std::string_view Edge##Name = #edge;                \
  inline constexpr std::string_view Name##Column = #column;
#define BK_ENTITY_EDGE_COLUMNS(EDGES)                                                      \
  EDGES(BK_EDGE_NAMES)                                                                     \
  inline constexpr std::array<std::string_view, 0 EDGES(BK_EDGE_FK_COUNT)> ForeignKeys = { \
      EDGES(BK_EDGE_FK_NAME)};

/// The edge in the schema's list.
#define BK_EDGE_SCHEMA(Owner, Name, Single, edge, T, Kind, key, ...)                         \
  {.name = #edge,                                                                            \
   .type = #T,                                                                               \
   .unique = ::binkeeper::store::EdgeKind::k##Kind == ::binkeeper::store::EdgeKind::kToOne,  \
   .inverse = ::binkeeper::store::EdgeKind::k##Kind == ::binkeeper::store::EdgeKind::kToOne, \
   .ref = ::binkeeper::store::EdgeKind::k##Kind == ::binkeeper::store::EdgeKind::kToOne      \
              ? ::binkeeper::store::EdgeRules{__VA_ARGS__}.inverse                           \
              : std::string_view(),                                                          \
   .column = #key},

/// The binding of a to-one edge's foreign-key column, after the fields' (`Record` in scope).
#define BK_EDGE_KEY_BINDING(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_KEY_BINDING_##Kind(column)
#define BK_EDGE_KEY_BINDING_ToOne(column) Bind<&Record::column>(#column, {.edge_field = true}),
#define BK_EDGE_KEY_BINDING_ToMany(column)

/// The record's loaded neighbours of the edge.
#define BK_EDGE_LOADED(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_LOADED_##Kind(Name, T)
#define BK_EDGE_LOADED_ToOne(Name, T) std::shared_ptr<::binkeeper::store::T> Name;
#define BK_EDGE_LOADED_ToMany(Name, T) std::vector<std::shared_ptr<::binkeeper::store::T>> Name;
/// `<Name>OrErr()` of the record's edges.
#define BK_EDGE_OR_ERR(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_OR_ERR_##Kind(Owner, Name, T, edge)
#define BK_EDGE_OR_ERR_ToOne(Owner, Name, T, edge)                                               \
  /** The loaded neighbour; NotFoundError when it was loaded and there is none, else */          \
  /** NotLoadedError. */                                                                         \
  Result<std::shared_ptr<::binkeeper::store::T>> Name##OrErr() const {                           \
    return LoadedOne(loadedTypes[Owner##Entity::k##Name##Edge], Name, #edge, T##Entity::kLabel); \
  }
#define BK_EDGE_OR_ERR_ToMany(Owner, Name, T, edge)                                 \
  /** The loaded neighbours (possibly none), or a NotLoadedError. */                \
  Result<std::vector<std::shared_ptr<::binkeeper::store::T>>> Name##OrErr() const { \
    return LoadedMany(loadedTypes[Owner##Entity::k##Name##Edge], Name, #edge);      \
  }
/// The record's foreign key of a to-one edge: present only when the column was read non-NULL.
#define BK_EDGE_KEY_MEMBER(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_KEY_MEMBER_##Kind(column)
#define BK_EDGE_KEY_MEMBER_ToOne(column) std::optional<int64_t> column;
#define BK_EDGE_KEY_MEMBER_ToMany(column)
/// `Query<Name>()` of a record or a query, and `Query<Name>(record)` of an entity client: the
/// traversal along the edge (made where the target's query is known).
#define BK_EDGE_RECORD_QUERY(Owner, Name, ...)                               \
  template <class E = Owner##Entity>                                         \
  auto Query##Name() const {                                                 \
    return QueryEdgeOf<E, E::k##Name##Edge>(this->recordConfig(), this->ID); \
  }
#define BK_EDGE_QUERY_TRAVERSAL(Owner, Name, ...)        \
  template <class E = Owner##Entity>                     \
  auto Query##Name() const {                             \
    return this->template queryEdge<E::k##Name##Edge>(); \
  }
#define BK_EDGE_CLIENT_QUERY(Owner, Name, ...)                                                  \
  template <class E = Owner##Entity>                                                            \
  auto Query##Name(const std::shared_ptr<typename E::Record>& record) const {                   \
    return QueryEdgeOf<E, E::k##Name##Edge>(this->config_, record != nullptr ? record->ID : 0); \
  }
/// `With<Name>(options...)` of a query and its projections (`Owner_` gives the query as
/// `edgeQuery()`).
#define BK_EDGE_LOAD_OPS(Owner, Name, Single, edge, T, Kind, column, ...)                     \
  /** Narrows the query of the eager load along the edge. */                                  \
  using Name##Option = std::function<void(::binkeeper::store::T##Query&)>;                    \
  /** Asks that each fetched record come with its neighbours along the edge, read by one */   \
  /** more statement that `options` narrow (together, not per record); replaces an earlier */ \
  /** request. */                                                                             \
  auto& With##Name(std::vector<Name##Option> options = {}) {                                  \
    return static_cast<Owner_&>(*this)                                                        \
        .edgeQuery()                                                                          \
        .template withEdge<Owner##Entity::k##Name##Edge>(std::move(options));                 \
  }                                                                                           \
  template <class... F>                                                                       \
  requires(sizeof...(F) >= 1) auto& With##Name(F&&... options) {                              \
    return With##Name(std::vector<Name##Option>{Name##Option(std::forward<F>(options))...});  \
  }

/// The change set's accessors of the edge.
#define BK_EDGE_MUTATION(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_MUTATION_##Kind(Name, Single) BK_EDGE_MUTATION_BOTH(Name)
/// The changes of the edge inside its change set.
#define BK_EDGE_CHANGES(Name) this->template edge<Entity::k##Name##Edge>()
#define BK_EDGE_MUTATION_BOTH(Name)                                    \
  /** Unlinks the row from its neighbour, or every neighbour of the */ \
  /** matched rows. */                                                 \
  void Clear##Name() {                                                 \
    BK_EDGE_CHANGES(Name).Clear();                                     \
  }                                                                    \
  bool Name##Cleared() const {                                         \
    return BK_EDGE_CHANGES(Name).Cleared();                            \
  }                                                                    \
  /** Drops the edge's changes. */                                     \
  void Reset##Name() {                                                 \
    BK_EDGE_CHANGES(Name).Reset();                                     \
  }
#define BK_EDGE_MUTATION_ToOne(Name, Single)          \
  /** Links the row to the neighbour with `id`. */    \
  void Set##Name##ID(int64_t id) {                    \
    BK_EDGE_CHANGES(Name).Set(id);                    \
  }                                                   \
  /** The id to link and true, or 0 and false. */     \
  std::pair<int64_t, bool> Name##ID() const {         \
    const auto id = BK_EDGE_CHANGES(Name).ID();       \
    return {id.value_or(0), id.has_value()};          \
  }                                                   \
  /** The id to link as a list of zero or one ids. */ \
  std::vector<int64_t> Name##IDs() const {            \
    return BK_EDGE_CHANGES(Name).IDs();               \
  }
#define BK_EDGE_MUTATION_ToMany(Name, Single)                                \
  /** Links neighbours by id. */                                             \
  void Add##Single##IDs(std::span<const int64_t> ids) {                      \
    BK_EDGE_CHANGES(Name).Add(ids);                                          \
  }                                                                          \
  void Add##Single##IDs(std::initializer_list<int64_t> ids) {                \
    BK_EDGE_CHANGES(Name).Add(ids);                                          \
  }                                                                          \
  /** Unlinks neighbours by id; an id also leaves the set of ids to link. */ \
  void Remove##Single##IDs(std::span<const int64_t> ids) {                   \
    BK_EDGE_CHANGES(Name).Remove(ids);                                       \
  }                                                                          \
  void Remove##Single##IDs(std::initializer_list<int64_t> ids) {             \
    BK_EDGE_CHANGES(Name).Remove(ids);                                       \
  }                                                                          \
  /** The ids to link, in no fixed order. */                                 \
  std::vector<int64_t> Name##IDs() const {                                   \
    return BK_EDGE_CHANGES(Name).AddedIDs();                                 \
  }                                                                          \
  /** The ids to unlink, in no fixed order. */                               \
  std::vector<int64_t> Removed##Name##IDs() const {                          \
    return BK_EDGE_CHANGES(Name).RemovedIDs();                               \
  }

/// The builders' setters of the edge (`kCreate`: a create builder, which has no unlinking).
#define BK_EDGE_SETTERS(Owner, Name, Single, edge, T, Kind, column, ...) \
  BK_EDGE_SETTERS_##Kind(Name, Single, T)
#define BK_EDGE_SETTERS_ToOne(Name, Single, T)                               \
  /** Links the row to the neighbour with `id`. */                           \
  Derived& Set##Name##ID(int64_t id) {                                       \
    this->mutation().Set##Name##ID(id);                                      \
    return this->self();                                                     \
  }                                                                          \
  Derived& SetNillable##Name##ID(std::optional<int64_t> id) {                \
    if (id) this->mutation().Set##Name##ID(*id);                             \
    return this->self();                                                     \
  }                                                                          \
  /** Links the row to `record` (its id; a null record links nothing). */    \
  Derived& Set##Name(const std::shared_ptr<::binkeeper::store::T>& record) { \
    for (int64_t id : IDsOf<::binkeeper::store::T>(std::span(&record, 1))) { \
      this->mutation().Set##Name##ID(id);                                    \
    }                                                                        \
    return this->self();                                                     \
  }                                                                          \
  /** Unlinks the row from its neighbour (update builders). */               \
  Derived& Clear##Name() requires(!kCreate) {                                \
    this->mutation().Clear##Name();                                          \
    return this->self();                                                     \
  }
#define BK_EDGE_SETTERS_ToMany(Name, Single, T)                    \
  /** Links neighbours by id or by their records' ids. */          \
  BK_EDGE_SETTERS_IDS(Add, Name, Single, T, )                      \
  /** Unlinks neighbours by id or by their records' ids (update */ \
  /** builders). */                                                \
  BK_EDGE_SETTERS_IDS(Remove, Name, Single, T, requires(!kCreate)) \
  /** Unlinks every neighbour of the matched rows. */              \
  Derived& Clear##Name() requires(!kCreate) {                      \
    this->mutation().Clear##Name();                                \
    return this->self();                                           \
  }
/// `<Verb><Single>IDs(ids...)`, `<Verb><Single>IDs(span)`, `<Verb><Name>(records...)` and
/// `<Verb><Name>(vector)`, each with the constraint `when` (empty for none).
#define BK_EDGE_SETTERS_IDS(Verb, Name, Single, T, when)                                         \
  template <class... I>                                                                          \
  Derived& Verb##Single##IDs(I... ids) when {                                                    \
    this->mutation().Verb##Single##IDs({static_cast<int64_t>(ids)...});                          \
    return this->self();                                                                         \
  }                                                                                              \
  Derived& Verb##Single##IDs(std::span<const int64_t> ids) when {                                \
    this->mutation().Verb##Single##IDs(ids);                                                     \
    return this->self();                                                                         \
  }                                                                                              \
  template <class... L>                                                                          \
  Derived& Verb##Name(const L&... records) when {                                                \
    return Verb##Name(std::vector<std::shared_ptr<::binkeeper::store::T>>{records...});          \
  }                                                                                              \
  Derived& Verb##Name(const std::vector<std::shared_ptr<::binkeeper::store::T>>& records) when { \
    this->mutation().Verb##Single##IDs(IDsOf<::binkeeper::store::T>(records));                   \
    return this->self();                                                                         \
  }

/// `<Name>Table`, the table that stores the edge's key, and `<Name>InverseTable`, the table of
/// the rows at its other end (where both entities' traits are known).
#define BK_EDGE_TABLES(Owner, Name, Single, edge, T, Kind, column, ...)             \
  inline constexpr std::string_view Name##Table =                                   \
      ::binkeeper::store::EdgeKind::k##Kind == ::binkeeper::store::EdgeKind::kToOne \
          ? Owner##Entity::kTable                                                   \
          : T##Entity::kTable;                                                      \
  inline constexpr std::string_view Name##InverseTable = T##Entity::kTable;

/// `Has<Name>()` and `Has<Name>With(conditions...)` of the entity's namespace: some neighbour
/// exists along the edge, and one that meets every condition.
#define BK_EDGE_PREDICATES(Owner, Name, Single, edge, T, Kind, column, ...)              \
  /** Some neighbour exists along the edge. */                                           \
  inline ::binkeeper::store::predicate::Owner Has##Name() {                              \
    return ::binkeeper::store::HasEdge<Owner##Entity, Owner##Entity::Name##Edge>({});    \
  }                                                                                      \
  /** Some neighbour along the edge meets every one of `conditions`. */                  \
  template <class... P>                                                                  \
  requires(std::constructible_from<::binkeeper::store::predicate::T, P&&> &&             \
           ...)::binkeeper::store::predicate::Owner Has##Name##With(P&&... conditions) { \
    return ::binkeeper::store::HasEdge<Owner##Entity, Owner##Entity::Name##Edge>(        \
        {::binkeeper::store::predicate::T(std::forward<P>(conditions))...}, true);       \
  }
