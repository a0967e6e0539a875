// What an entity is to the generic store: the types its traits name, the list of the store's
// entities that the client, the registries, the migration and the mutate dispatch fold over,
// and the traits' functions that the field list makes.
#pragma once

#include <concepts>
#include <string_view>

namespace binkeeper::store {

/// The types an entity's traits name: its record, pending values, change set, query,
/// condition and ordering kinds.
template <class R, class P, class M, class Q, class Pred, class Order>
struct EntityTypes {
  using Record = R;
  using Pending = P;
  using Mutation = M;
  using Query = Q;
  using Predicate = Pred;
  using OrderOption = Order;
};

/// An entity's traits: anything else is refused at compile time wherever an entity is asked
/// for.
template <class E>
concept EntityTraits = requires {
  { E::kType } -> std::convertible_to<std::string_view>;
  { E::kTable } -> std::convertible_to<std::string_view>;
  typename E::Record;
  typename E::Mutation;
  typename E::Query;
};

/// The store's entities, in the order of the registries and of the migration.
template <EntityTraits... E>
struct EntityList {
  /// Calls `fn.template operator()<E>()` for each entity, in order.
  template <class F>
  static void ForEach(F&& fn) {
    (fn.template operator()<E>(), ...);
  }
};

}  // namespace binkeeper::store

/// The catalogue members of an entity's traits, from its namespace `ns` (Label, Table, FieldID,
/// Columns, ForeignKeys, ValidColumn) and its type name.
#define BK_ENTITY_CATALOGUE(ns, type)                        \
  static constexpr std::string_view kType = type;            \
  static constexpr std::string_view kLabel = ns::Label;      \
  static constexpr std::string_view kTable = ns::Table;      \
  static constexpr std::string_view kIDColumn = ns::FieldID; \
  static std::span<const std::string_view> Columns() {       \
    return ns::Columns;                                      \
  }                                                          \
  static std::span<const std::string_view> ForeignKeys() {   \
    return ns::ForeignKeys;                                  \
  }                                                          \
  static bool ValidColumn(std::string_view column) {         \
    return ns::ValidColumn(column);                          \
  }

/// The declarations of the traits' functions that the field list makes (defined by
/// BK_ENTITY_FIELD_FUNCTIONS): the column bindings, the assignment of a row of the bindings'
/// columns in their order (AssignPrefix over them), the field descriptors, the create defaults
/// and the fields of the description.
#define BK_ENTITY_FIELD_DECLARATIONS(Record, Pending)                         \
  static std::span<const ColumnBinding<Record>> Bindings();                   \
  static size_t AssignInOrder(Record& record, std::span<sql::Holder> values); \
  static std::span<const FieldDescriptor<Pending, Record>> Descriptors();     \
  static void Defaults(Pending& pending);                                     \
  static void DescribeFields(std::string& out, const Record& record);

/// The definitions of those functions for traits `Entity` from field list `LIST`; the
/// further arguments are bindings of foreign-key columns after the fields.
#define BK_ENTITY_FIELD_FUNCTIONS(Entity, LIST, ...)                                              \
  std::span<const ColumnBinding<Entity::Record>> Entity::Bindings() {                             \
    using Record = Entity::Record;                                                                \
    static constexpr std::array kBindings = {BindID<&Record::ID>("id"),                           \
                                             LIST(BK_FIELD_BINDING) __VA_ARGS__};                 \
    return kBindings;                                                                             \
  }                                                                                               \
  size_t Entity::AssignInOrder(Entity::Record& record, std::span<sql::Holder> values) {           \
    using Record = Entity::Record;                                                                \
    static constexpr std::array kBindings = {BindID<&Record::ID>("id"),                           \
                                             LIST(BK_FIELD_BINDING) __VA_ARGS__};                 \
    return AssignPrefix<kBindings>(record, values, std::make_index_sequence<kBindings.size()>()); \
  }                                                                                               \
  std::span<const FieldDescriptor<Entity::Pending, Entity::Record>> Entity::Descriptors() {       \
    using Record = Entity::Record;                                                                \
    using Pending = Entity::Pending;                                                              \
    static constexpr std::array kDescriptors = {LIST(BK_FIELD_DESCRIPTOR)};                       \
    return kDescriptors;                                                                          \
  }                                                                                               \
  void Entity::Defaults(Entity::Pending& pending) {                                               \
    LIST(BK_FIELD_DEFAULT)                                                                        \
  }                                                                                               \
  void Entity::DescribeFields(std::string& out, const Entity::Record& record) {                   \
    LIST(BK_FIELD_DESCRIBE)                                                                       \
  }
