// The field-list mechanism. Each entity writes its fields once, as an X-macro list of rows
//   X(Name, column, Type, default, rules...)
// (the record member's name, the column's name, the member's type, the create default or
// kNoDefault, and designated initialisers of FieldRules), and hands the list to the macros
// below, which make from it the column names, the record's members, the change set's pending
// values, the field descriptors, the create defaults, the description text and the typed
// accessors. A field is added by one row; nothing else has to be kept in step with it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/base/format.hpp"
#include "lib/base/time.hpp"

namespace binkeeper::store {

/// What the store enforces for a field besides its type.
struct FieldRules {
  bool optional = false;   // may be absent: stored as NULL, never required, can be cleared
  bool immutable = false;  // set at creation only: no update builder writes it
  int64_t max_size = 0;    // the largest size of a text; 0 when unbounded
  bool unique = false;     // no two rows hold the same value: the table has a unique index
};

namespace internal {
/// Whether a setter of a field of type T takes an `S` as it is, without a T made first: a
/// value of another type that converts to T implicitly (a text's characters, say).
template <class S, class T>
concept SetFrom = std::convertible_to<S, T> && !std::same_as<std::remove_cvref_t<S>, T>;
}  // namespace internal

/// The default of a field that has none.
struct NoDefault {};
inline constexpr NoDefault kNoDefault{};

/// Whether a default expression of a field list names a default.
template <class D>
inline constexpr bool kHasDefault = !std::is_same_v<std::remove_cvref_t<D>, NoDefault>;

/// Fills an absent pending value with the default that `make` gives, if the field has one.
template <class T, class F>
void FillDefault(std::optional<T>& pending, F&& make) {
  if constexpr (kHasDefault<std::invoke_result_t<F>>) {
    if (!pending) pending = std::forward<F>(make)();
  }
}

/// ", <column>=<value>" of one field in a record's description: a time in the C library's
/// fixed form, a bool as true or false, a text as it is.
template <class T>
void DescribeValue(std::string& out, std::string_view column, const T& value) {
  out += ", ";
  out += column;
  out += '=';
  if constexpr (std::is_same_v<T, Time>) {
    out += FormatAnsic(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    out += value;
  }
}

}  // namespace binkeeper::store

// The pieces made from one row; each is applied to a whole list as LIST(BK_FIELD_...).

/// `FieldName`: the column's name.
#define BK_FIELD_NAME(Name, column, T, D, ...) \
  inline constexpr std::string_view Field##Name = #column;
/// The column's name as an element of the catalogue's list.
#define BK_FIELD_COLUMN(Name, column, T, D, ...) Field##Name,
/// An entity's catalogue constants, from its label, table and field list: `Label`, `Table`,
/// `FieldID`, one `Field<Name>` per field, and `Columns`, the id then the fields in order.
#define BK_ENTITY_COLUMNS(label, table, FIELDS)     \
  inline constexpr std::string_view Label = label;  \
  inline constexpr std::string_view Table = table;  \
  inline constexpr std::string_view FieldID = "id"; \
  FIELDS(BK_FIELD_NAME)                             \
  inline constexpr std::array Columns = {FieldID, FIELDS(BK_FIELD_COLUMN)};
/// The record's member.
#define BK_FIELD_MEMBER(Name, column, T, D, ...) T Name{};
/// The change set's pending value.
#define BK_FIELD_PENDING(Name, column, T, D, ...) std::optional<T> column;
/// The field's bit in the slots of the pending values that hold one (inside Pending::slots).
#define BK_FIELD_SLOT(Name, column, T, D, ...) \
  if (column) bk_slots_ |= bk_bit_;            \
  bk_bit_ <<= 1;
/// The pending value into its slot's bound argument (inside Pending::stage).
#define BK_FIELD_STAGE(Name, column, T, D, ...)                                                \
  if (column) ::binkeeper::store::internal::StageValue<T>(bk_row_[bk_at_[bk_slot_]], *column); \
  ++bk_slot_;
/// The pending value moved into its slot's bound argument (inside Pending::stageMoving).
#define BK_FIELD_STAGE_MOVING(Name, column, T, D, ...)                                          \
  if (column) {                                                                                 \
    ::binkeeper::store::internal::StageValue<T>(bk_row_[bk_at_[bk_slot_]], std::move(*column)); \
  }                                                                                             \
  ++bk_slot_;
/// The staged value into the record's member (inside Pending::take).
#define BK_FIELD_TAKE(Name, column, T, D, ...)                           \
  if ((bk_slots_ >> bk_slot_ & 1) != 0) {                                \
    bk_record_.Name = std::move(std::get<T>(bk_row_[bk_at_[bk_slot_]])); \
  }                                                                      \
  ++bk_slot_;
/// The record's column binding (`Record` and the names in scope).
#define BK_FIELD_BINDING(Name, column, T, D, ...) Bind<&Record::Name>(#column),
/// The field's descriptor (`Record`, `Pending` and the names in scope).
#define BK_FIELD_DESCRIPTOR(Name, column, T, D, ...) \
  DescribeField<&Pending::column, &Record::Name>(#column, FieldRules{__VA_ARGS__}),
/// The create default of pending values `pending`.
#define BK_FIELD_DEFAULT(Name, column, T, D, ...) FillDefault(pending.column, [] { return D; });
/// The field in the description of record `record` into `out`.
#define BK_FIELD_DESCRIBE(Name, column, T, D, ...) DescribeValue(out, #column, record.Name);
/// The field in the schema's list.
#define BK_FIELD_SCHEMA(Name, column, T, D, ...) \
  Describe<T>(#column, FieldRules{__VA_ARGS__}, kHasDefault<decltype(D)>),

/// The four typed operations of a field inside a change set: `Set<Name>`, `<Name>` (the
/// pending value and whether there is one), `Old<Name>` and `Reset<Name>`.
#define BK_MUTATION_FIELD(Name, column, T, D, ...)                       \
  void Set##Name(T value) {                                              \
    mutableFields().column = std::move(value);                           \
  }                                                                      \
  template <::binkeeper::store::internal::SetFrom<T> S>                  \
  void Set##Name(S&& value) {                                            \
    mutableFields().column = std::forward<S>(value);                     \
  }                                                                      \
  std::pair<T, bool> Name() const {                                      \
    return {fields().column.value_or(T{}), fields().column.has_value()}; \
  }                                                                      \
  Result<T> Old##Name(const Context& ctx) const {                        \
    BK_ASSIGN_OR_RETURN(RecordPtr old, oldRecord(ctx, "Old" #Name));     \
    return old->Name;                                                    \
  }                                                                      \
  void Reset##Name() {                                                   \
    resetField(#column);                                                 \
  }

/// `Set<Name>` and `SetNillable<Name>` of a builder (`kCreate`: a create builder; an update
/// builder has no setter of an immutable field), and `Clear<Name>` of an update builder for an
/// optional field. Each returns the builder as it was reached: a chain on a builder just made
/// hands it on to be moved, not copied.
#define BK_BUILDER_FIELD(Name, column, T, D, ...)                                                 \
  Derived& Set##Name(T value) & requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) {         \
    this->mutation().Set##Name(std::move(value));                                                 \
    return this->self();                                                                          \
  }                                                                                               \
  Derived&& Set##Name(T value) && requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) {       \
    this->mutation().Set##Name(std::move(value));                                                 \
    return std::move(this->self());                                                               \
  }                                                                                               \
  template <::binkeeper::store::internal::SetFrom<T> S>                                           \
      Derived& Set##Name(S&& value) & requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) {   \
    this->mutation().Set##Name(std::forward<S>(value));                                           \
    return this->self();                                                                          \
  }                                                                                               \
  template <::binkeeper::store::internal::SetFrom<T> S>                                           \
      Derived&& Set##Name(S&& value) && requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) { \
    this->mutation().Set##Name(std::forward<S>(value));                                           \
    return std::move(this->self());                                                               \
  }                                                                                               \
  Derived& SetNillable##Name(std::optional<T> value) &                                            \
      requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) {                                   \
    if (value) this->mutation().Set##Name(std::move(*value));                                     \
    return this->self();                                                                          \
  }                                                                                               \
  Derived&& SetNillable##Name(std::optional<T> value) &&                                          \
      requires(kCreate || !FieldRules{__VA_ARGS__}.immutable) {                                   \
    if (value) this->mutation().Set##Name(std::move(*value));                                     \
    return std::move(this->self());                                                               \
  }                                                                                               \
  Derived& Clear##Name() & requires(!kCreate && FieldRules{__VA_ARGS__}.optional) {               \
    this->mutation().clearField(#column);                                                         \
    return this->self();                                                                          \
  }                                                                                               \
  Derived&& Clear##Name() && requires(!kCreate && FieldRules{__VA_ARGS__}.optional) {             \
    this->mutation().clearField(#column);                                                         \
    return std::move(this->self());                                                               \
  }
