// The pieces of an entity, each made from its description (the field list of
// core/fields.hpp and the edge list of core/edge_list.hpp) by one macro: the traits, the record,
// the change set, the builders' setters, the query, the entity client, the schema and the
// definitions of its source file. An entity is its two lists, its catalogue, its predicate
// types and these lines; its header files hold them in this order, each piece after the
// headers the one before it needs (the pieces of the targets of its edges included).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/core/edge_list.hpp"
#include "store/core/entity.hpp"
#include "store/core/fields.hpp"

namespace binkeeper::migrate {
struct Table;
}  // namespace binkeeper::migrate

/// The names of the entities at the other end of the edges, declared before the traits.
#define BK_EDGE_FORWARD(Owner, Name, Single, edge, T, ...) \
  struct T##Entity;                                        \
  class T;                                                 \
  class T##Query;

/// The traits `<Type>Entity` of an entity whose catalogue, predicate and ordering kinds are in
/// namespace `ns`: the types it names, the catalogue, the field functions, the edges, the
/// builders' setters and the migration's table (defined with the table).
#define BK_ENTITY_TRAITS(Type, ns, EDGES)                                                   \
  EDGES(BK_EDGE_FORWARD)                                                                    \
  template <class Derived, bool kCreate>                                                    \
  class Type##Setters;                                                                      \
  struct Type##Entity : EntityTypes<class Type, struct Type##Pending, class Type##Mutation, \
                                    class Type##Query, predicate::Type, ns::OrderOption> {  \
    BK_ENTITY_CATALOGUE(ns, #Type)                                                          \
    /** The number of fields (the columns after the id). */                                 \
    static constexpr size_t kFieldCount = ns::Columns.size() - 1;                           \
    BK_ENTITY_FIELD_DECLARATIONS(Type, Type##Pending)                                       \
    BK_ENTITY_EDGES(EDGES)                                                                  \
    /** The builders' setters; `kCreate` for the create builder's. */                       \
    template <class Derived, bool kCreate>                                                  \
    using Setters = Type##Setters<Derived, kCreate>;                                        \
    /** The migration's table. */                                                           \
    static const ::binkeeper::migrate::Table& MigrationTable();                             \
  };

/// The record `<Type>` (one row in memory: the id, the fields, the loaded edges, the foreign
/// keys of its to-one edges and the traversals) and its edges `<Type>Edges`.
#define BK_ENTITY_RECORD(Type, FIELDS, EDGES)                                     \
  /** The neighbours an eager load read, and whether each edge was asked to be */ \
  /** loaded, in edge order. */                                                   \
  struct Type##Edges {                                                            \
    EDGES(BK_EDGE_LOADED)                                                         \
    std::array<bool, Type##Entity::kEdgeCount> loadedTypes{};                     \
    EDGES(BK_EDGE_OR_ERR)                                                         \
  };                                                                              \
  /** One row of the entity's table. */                                           \
  class Type : public RecordBase<Type, Type##Entity> {                            \
   public:                                                                        \
    int64_t ID = 0;                                                               \
    FIELDS(BK_FIELD_MEMBER)                                                       \
    Type##Edges Edges;                                                            \
    EDGES(BK_EDGE_KEY_MEMBER)                                                     \
    EDGES(BK_EDGE_RECORD_QUERY)                                                   \
  };

/// `Clear<Name>()` and `<Name>Cleared()` of a change set, for an optional field.
#define BK_MUTATION_FIELD_CLEAR(Name, column, T, D, ...)                  \
  template <int = 0>                                                      \
  requires(FieldRules{__VA_ARGS__}.optional) void Clear##Name() {         \
    clearField(#column);                                                  \
  }                                                                       \
  template <int = 0>                                                      \
  requires(FieldRules{__VA_ARGS__}.optional) bool Name##Cleared() const { \
    return fieldCleared(#column);                                         \
  }

/// The pending values `<Type>Pending`, the change set `<Type>Mutation` with its typed field and
/// edge accessors, and its factories `new<Type>Mutation`, `with<Type>`, `with<Type>ID`. The
/// template is instantiated once, by BK_ENTITY_MUTATION_INSTANCE in a source file that includes
/// store/core/mutation_impl.hpp.
#define BK_ENTITY_MUTATION(Type, FIELDS, EDGES)                                                   \
  /** The pending values of a change set, one per field, and the create's steps over them, */     \
  /** field by field in list order (the first create slots). */                                   \
  struct Type##Pending {                                                                          \
    FIELDS(BK_FIELD_PENDING)                                                                      \
    /** The slots of the fields that hold a value, one bit each. */                               \
    uint64_t slots() const {                                                                      \
      uint64_t bk_slots_ = 0;                                                                     \
      uint64_t bk_bit_ = 1;                                                                       \
      FIELDS(BK_FIELD_SLOT)                                                                       \
      return bk_slots_;                                                                           \
    }                                                                                             \
    /** Copies the values held into `bk_row_`, each at its slot's position in `bk_at_`. */        \
    template <class At>                                                                           \
    void stage(::binkeeper::sql::Value* bk_row_, const At& bk_at_) const {                        \
      size_t bk_slot_ = 0;                                                                        \
      FIELDS(BK_FIELD_STAGE)                                                                      \
    }                                                                                             \
    /** As stage, moving the values: they are left in a valid but unspecified state. */           \
    template <class At>                                                                           \
    void stageMoving(::binkeeper::sql::Value* bk_row_, const At& bk_at_) {                        \
      size_t bk_slot_ = 0;                                                                        \
      FIELDS(BK_FIELD_STAGE_MOVING)                                                               \
    }                                                                                             \
    /** Moves the staged values of the slots `bk_slots_` into `bk_record_`. */                    \
    template <class R, class At>                                                                  \
    static void take(R& bk_record_, ::binkeeper::sql::Value* bk_row_, const At& bk_at_,           \
                     uint64_t bk_slots_) {                                                        \
      size_t bk_slot_ = 0;                                                                        \
      FIELDS(BK_FIELD_TAKE)                                                                       \
    }                                                                                             \
  };                                                                                              \
  class Type##Mutation : public MutationBase<Type##Mutation, Type##Entity> {                      \
   public:                                                                                        \
    /** A change set of kind `op` over a copy of `cfg`, with `options` applied in order. */       \
    Type##Mutation(store::config cfg, store::Op op, const std::vector<Option>& options = {})      \
        : MutationBase(std::move(cfg), op) {                                                      \
      for (const auto& option : options) option(*this);                                           \
    }                                                                                             \
    /** A change set of kind `op` over a configuration shared with its builder. */                \
    Type##Mutation(const std::shared_ptr<const store::config>& cfg, store::Op op)                 \
        : MutationBase(cfg, op) {}                                                                \
    FIELDS(BK_MUTATION_FIELD)                                                                     \
    FIELDS(BK_MUTATION_FIELD_CLEAR)                                                               \
    EDGES(BK_EDGE_MUTATION)                                                                       \
  };                                                                                              \
  /** A new change set: the configuration, the kind, then each option in order. */                \
  inline Type##Mutation new##Type##Mutation(                                                      \
      store::config cfg, store::Op op, const std::vector<Type##Mutation::Option>& options = {}) { \
    return Type##Mutation(std::move(cfg), op, options);                                           \
  }                                                                                               \
  /** The update-one option of a stored record (MutationBase::With). */                           \
  inline Type##Mutation::Option with##Type(std::shared_ptr<Type> record) {                        \
    return Type##Mutation::With(std::move(record));                                               \
  }                                                                                               \
  /** The update-one option of an id (MutationBase::WithID). */                                   \
  inline Type##Mutation::Option with##Type##ID(int64_t id) {                                      \
    return Type##Mutation::WithID(id);                                                            \
  }                                                                                               \
  extern template class MutationBase<Type##Mutation, Type##Entity>;

/// The one instantiation of the change-set template.
#define BK_ENTITY_MUTATION_INSTANCE(Type) template class MutationBase<Type##Mutation, Type##Entity>;

/// The setters `<Type>Setters` that the create (`kCreate`) and update builders share, written
/// over the builder's change set (CRTP: the builder gives `Mutation()` and gets itself back),
/// and the builders `<Type>Create`, `<Type>CreateBulk`, `<Type>Update`, `<Type>UpdateOne`,
/// `<Type>Delete`, `<Type>DeleteOne`.
#define BK_ENTITY_BUILDERS(Type, FIELDS, EDGES)              \
  template <class Derived, bool kCreate>                     \
  class Type##Setters {                                      \
   public:                                                   \
    FIELDS(BK_BUILDER_FIELD)                                 \
    EDGES(BK_EDGE_SETTERS)                                   \
                                                             \
   protected:                                                \
    Type##Mutation& mutation() { return self().Mutation(); } \
    Derived& self() { return static_cast<Derived&>(*this); } \
  };                                                         \
  /** Inserts one row. */                                    \
  using Type##Create = EntityCreate<Type##Entity>;           \
  /** Inserts many rows in one statement. */                 \
  using Type##CreateBulk = EntityCreateBulk<Type##Entity>;   \
  /** Changes the rows its conditions match. */              \
  using Type##Update = EntityUpdate<Type##Entity>;           \
  /** Changes one row by id and reads it back. */            \
  using Type##UpdateOne = EntityUpdateOne<Type##Entity>;     \
  /** Deletes the rows its conditions match. */              \
  using Type##Delete = EntityDelete<Type##Entity>;           \
  /** Deletes one row by id. */                              \
  using Type##DeleteOne = EntityDeleteOne<Type##Entity>;

/// The query `<Type>Query` with an eager load and a traversal per edge, its projection
/// `<Type>Select` and grouping `<Type>GroupBy` (which offer the eager loads too), and the edge
/// predicates `ns::Has<Name>()`, `ns::Has<Name>With(...)` with the edges' tables.
#define BK_ENTITY_QUERY(Type, ns, EDGES)                                                 \
  /** The eager loads, for the query and its projections (`Owner_` gives the query as */ \
  /** `edgeQuery()`). */                                                                 \
  template <class Owner_>                                                                \
  class Type##EdgeOps {                                                                  \
   public:                                                                               \
    EDGES(BK_EDGE_LOAD_OPS)                                                              \
  };                                                                                     \
  /** The query of the entity. A traversal shares this query's state, so changes made */ \
  /** to it before the traversal's query runs are seen. */                               \
  class Type##Query : public QueryBuilder<Type##Query, Type##Entity>,                    \
                      public Type##EdgeOps<Type##Query> {                                \
   public:                                                                               \
    using QueryBuilder::QueryBuilder;                                                    \
    template <class Owner_>                                                              \
    using EdgeOps = Type##EdgeOps<Owner_>;                                               \
    EDGES(BK_EDGE_QUERY_TRAVERSAL)                                                       \
  };                                                                                     \
  /** The projection of the query onto chosen columns. */                                \
  using Type##Select = SelectBuilder<Type##Query>;                                       \
  /** The grouping of the query by chosen fields. */                                     \
  using Type##GroupBy = GroupByBuilder<Type##Query>;                                     \
  namespace ns {                                                                         \
  EDGES(BK_EDGE_TABLES)                                                                  \
  EDGES(BK_EDGE_PREDICATES)                                                              \
  }

/// The entity client `<Type>Client`, with a traversal per edge from a record, and
/// `New<Type>Client`.
#define BK_ENTITY_CLIENT(Type, EDGES)                        \
  /** The builders of the entity over one configuration. */  \
  class Type##Client : public EntityClient<Type##Entity> {   \
   public:                                                   \
    using EntityClient::EntityClient;                        \
    EDGES(BK_EDGE_CLIENT_QUERY)                              \
  };                                                         \
  /** The entity client over a configuration. */             \
  inline Type##Client New##Type##Client(store::config cfg) { \
    return Type##Client(std::move(cfg));                     \
  }

/// The column catalogue of an entity in namespace `ns` (`Label`, `Table`, `FieldID`, a
/// `Field<Name>` per field, `Columns`, `Edge<Name>` and `<Name>Column` per edge, `ForeignKeys`,
/// and the declaration of `ValidColumn`, true for a name in Columns or ForeignKeys), and its
/// schema `schema::<Type>`.
#define BK_ENTITY_DESCRIPTION(Type, ns, label, table, FIELDS, EDGES) \
  namespace ns {                                                     \
  BK_ENTITY_COLUMNS(label, table, FIELDS)                            \
  BK_ENTITY_EDGE_COLUMNS(EDGES)                                      \
  bool ValidColumn(std::string_view column);                         \
  }                                                                  \
  BK_ENTITY_SCHEMA(Type, FIELDS, EDGES)

#define BK_EDGE_COUNT(...) +1
/// The schema of the entity, `schema::<Type>`: its fields and edges, as constant data.
#define BK_ENTITY_SCHEMA(Type, FIELDS, EDGES)                                                    \
  namespace schema {                                                                             \
  struct Type {                                                                                  \
    /** The fields in column order. */                                                           \
    static constexpr std::array Fields = {kIDField, FIELDS(BK_FIELD_SCHEMA)};                    \
    /** The edges in list order. */                                                              \
    static constexpr std::array<Edge, 0 EDGES(BK_EDGE_COUNT)> Edges = {{EDGES(BK_EDGE_SCHEMA)}}; \
  };                                                                                             \
  }

/// The definitions of the entity's source file: `ns::ValidColumn`, the traits' field
/// functions (the foreign keys' bindings after the fields') and MigrationTable, which returns
/// `table()`.
#define BK_ENTITY_DEFINITIONS(Type, ns, FIELDS, EDGES, table)                                \
  const ::binkeeper::migrate::Table& Type##Entity::MigrationTable() {                        \
    return table();                                                                          \
  }                                                                                          \
  bool ns::ValidColumn(std::string_view column) {                                            \
    return std::find(ns::Columns.begin(), ns::Columns.end(), column) != ns::Columns.end() || \
           std::find(ns::ForeignKeys.begin(), ns::ForeignKeys.end(), column) !=              \
               ns::ForeignKeys.end();                                                        \
  }                                                                                          \
  BK_ENTITY_FIELD_FUNCTIONS(Type##Entity, FIELDS, EDGES(BK_EDGE_KEY_BINDING))
