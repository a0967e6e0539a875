// The conditions and ordering options made from an entity's field list: one condition type
// and one ordering type for every field of every entity (the column and the values are data,
// not types), rendered when they are applied, so that the column is qualified by the table of
// the statement at hand: the entity's own statement, a traversal's or an eager load's. The
// macros at the end stamp the per-field names (`UserEQ`, `ByUser`, ...) in an entity's
// namespace; each is a one-line call into the functions here.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/time.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"
#include "store/core/fields.hpp"
#include "store/core/predicate.hpp"
#include "store/order.hpp"

namespace binkeeper::store {

/// The conditions of `children` joined by AND (`any` false) or OR, or the negation of the one
/// child: each child's condition is taken from the statement alone, then they are joined.
template <class Pred>
struct JoinedCondition {
  enum class Kind : uint8_t { kAnd, kOr, kNot };
  Kind kind = Kind::kAnd;
  std::vector<Pred> children;
  void operator()(sql::Selector& s) const;
};

/// The WHERE condition that `child` adds to `s`, taken out of `s`; the conditions already
/// there stay, and every other change the child makes (a build error) stays too.
template <class Child>
sql::Predicate ConditionOf(sql::Selector& s, const Child& child) {
  sql::Predicate outer = s.TakeWhere();
  child(s);
  sql::Predicate own = s.TakeWhere();
  if (!outer.empty()) s.Where(std::move(outer));
  return own;
}

template <class Pred>
void JoinedCondition<Pred>::operator()(sql::Selector& s) const {
  std::vector<sql::Predicate> parts;
  parts.reserve(children.size());
  for (const Pred& child : children) parts.push_back(ConditionOf(s, child));
  switch (kind) {
    case Kind::kAnd:
      s.Where(sql::And(std::move(parts)));
      break;
    case Kind::kOr:
      s.Where(sql::Or(std::move(parts)));
      break;
    case Kind::kNot:
      s.Where(sql::Not(parts.empty() ? sql::Predicate() : std::move(parts.front())));
      break;
  }
}

/// Whether a field of type `T` has the ordered comparisons (integers, texts, times).
template <class T>
inline constexpr bool kOrderedField = (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) ||
                                      std::is_same_v<T, std::string> || std::is_same_v<T, Time>;
/// Whether a field of type `T` has the text matches.
template <class T>
inline constexpr bool kTextField = std::is_same_v<T, std::string>;

/// The condition `op` of `column` against `value`.
template <class Pred, class T>
Pred FieldCompare(std::string_view column, FieldOp op, T value) {
  return Pred(FieldCondition{.column = column, .op = op, .value = sql::Value(std::move(value))});
}
/// The condition "`column` is (`op` kIn) or is not (kNotIn) one of `values`".
template <class Pred, class T>
Pred FieldAmong(std::string_view column, FieldOp op, const std::vector<T>& values) {
  return Pred(FieldCondition{
      .column = column, .op = op, .value = {}, .values = {values.begin(), values.end()}});
}
/// The condition "`column` is NULL" (kIsNil) or "is not NULL" (kNotNil).
template <class Pred>
Pred FieldNil(std::string_view column, FieldOp op) {
  return Pred(FieldCondition{.column = column, .op = op});
}
/// The ordering option by `column`.
template <class Order>
Order FieldOrderOf(std::string_view column, OrderDirection direction) {
  return Order(FieldOrder{.column = column, .direction = direction});
}
/// `predicates` joined by `kind`.
template <class Pred, class... P>
Pred Joined(typename JoinedCondition<Pred>::Kind kind, P&&... predicates) {
  JoinedCondition<Pred> joined{.kind = kind, .children = {}};
  joined.children.reserve(sizeof...(P));
  (joined.children.push_back(Pred(std::forward<P>(predicates))), ...);
  return Pred(std::move(joined));
}

}  // namespace binkeeper::store

// The per-field names, stamped from one row of a field list (see core/fields.hpp) inside the
// entity's namespace, where `Predicate` and `OrderOption` name its condition and ordering
// kinds. The kinds that a field's type or rules do not allow are constrained templates, so
// that asking for one (MoveToTargetGT, UserIsNil) does not compile.

/// `<Name>EQ`, `<Name>NEQ`, `<Name>In` and `<Name>NotIn` of a column: for every field and the id.
#define BK_WHERE_EQUALITY(Name, column, T)                                   \
  inline Predicate Name##EQ(T value) {                                       \
    return FieldCompare<Predicate>(column, FieldOp::kEQ, std::move(value));  \
  }                                                                          \
  inline Predicate Name##NEQ(T value) {                                      \
    return FieldCompare<Predicate>(column, FieldOp::kNEQ, std::move(value)); \
  }                                                                          \
  inline Predicate Name##In(const std::vector<T>& values) {                  \
    return FieldAmong<Predicate>(column, FieldOp::kIn, values);              \
  }                                                                          \
  inline Predicate Name##NotIn(const std::vector<T>& values) {               \
    return FieldAmong<Predicate>(column, FieldOp::kNotIn, values);           \
  }

/// One condition `Name##suffix(value)` of kind `op` that only fields of which `allowed<T>`
/// holds have.
#define BK_WHERE_GATED(Name, suffix, column, T, allowed, op)                   \
  template <class V = T>                                                       \
  requires(allowed<V>) Predicate Name##suffix(std::type_identity_t<V> value) { \
    return FieldCompare<Predicate>(column, op, std::move(value));              \
  }

/// `<Name>GT`, `<Name>GTE`, `<Name>LT` and `<Name>LTE` of a column of an ordered type.
#define BK_WHERE_ORDERED(Name, column, T)                            \
  BK_WHERE_GATED(Name, GT, column, T, kOrderedField, FieldOp::kGT)   \
  BK_WHERE_GATED(Name, GTE, column, T, kOrderedField, FieldOp::kGTE) \
  BK_WHERE_GATED(Name, LT, column, T, kOrderedField, FieldOp::kLT)   \
  BK_WHERE_GATED(Name, LTE, column, T, kOrderedField, FieldOp::kLTE)

/// `By<Name>(direction)`, ascending by default.
#define BK_ORDER_BY(Name, column)                                 \
  inline OrderOption By##Name(OrderDirection direction = Asc()) { \
    return FieldOrderOf<OrderOption>(column, direction);          \
  }

/// Every condition and the ordering option of one field: the equality tests; the ordered
/// comparisons for integers, texts and times; Contains, HasPrefix, HasSuffix (byte for byte,
/// no character a wildcard), EqualFold and ContainsFold (ASCII letters folded) for texts;
/// IsNil and NotNil for optional fields. Times compare as the text they are stored in, which
/// is their order among values of one zone offset.
#define BK_FIELD_WHERE(Name, column, T, D, ...)                                                 \
  BK_WHERE_EQUALITY(Name, #column, T)                                                           \
  BK_WHERE_ORDERED(Name, #column, T)                                                            \
  BK_WHERE_GATED(Name, Contains, #column, T, kTextField, FieldOp::kContains)                    \
  BK_WHERE_GATED(Name, HasPrefix, #column, T, kTextField, FieldOp::kHasPrefix)                  \
  BK_WHERE_GATED(Name, HasSuffix, #column, T, kTextField, FieldOp::kHasSuffix)                  \
  BK_WHERE_GATED(Name, EqualFold, #column, T, kTextField, FieldOp::kEqualFold)                  \
  BK_WHERE_GATED(Name, ContainsFold, #column, T, kTextField, FieldOp::kContainsFold)            \
  template <class V = T>                                                                        \
  requires(std::is_same_v<V, T> && FieldRules{__VA_ARGS__}.optional) Predicate Name##IsNil() {  \
    return FieldNil<Predicate>(#column, FieldOp::kIsNil);                                       \
  }                                                                                             \
  template <class V = T>                                                                        \
  requires(std::is_same_v<V, T> && FieldRules{__VA_ARGS__}.optional) Predicate Name##NotNil() { \
    return FieldNil<Predicate>(#column, FieldOp::kNotNil);                                      \
  }                                                                                             \
  BK_ORDER_BY(Name, #column)

/// The conditions and ordering options of an entity, in its namespace: `Predicate` and
/// `OrderOption` as its kinds; IDEQ (the same as ID), IDNEQ, IDNotIn and the ordered id
/// comparisons beside the entity's own ID and IDIn; ByID; every field's from `FIELDS`; and
/// And, Or and Not, which take only the entity's own conditions (none at all: And is no
/// condition, Or is false).
#define BK_ENTITY_WHERE(PredicateType, OrderType, FIELDS)                                         \
  using Predicate = PredicateType;                                                                \
  using OrderOption = OrderType;                                                                  \
  inline Predicate IDEQ(int64_t id) {                                                             \
    return FieldCompare<Predicate>(FieldID, FieldOp::kEQ, id);                                    \
  }                                                                                               \
  inline Predicate IDNEQ(int64_t id) {                                                            \
    return FieldCompare<Predicate>(FieldID, FieldOp::kNEQ, id);                                   \
  }                                                                                               \
  inline Predicate IDNotIn(const std::vector<int64_t>& ids) {                                     \
    return FieldAmong<Predicate>(FieldID, FieldOp::kNotIn, ids);                                  \
  }                                                                                               \
  BK_WHERE_ORDERED(ID, FieldID, int64_t)                                                          \
  BK_ORDER_BY(ID, FieldID)                                                                        \
  FIELDS(BK_FIELD_WHERE)                                                                          \
  template <class... P>                                                                           \
  requires(std::convertible_to<P&&, Predicate> && ...) Predicate And(P&&... predicates) {         \
    return Joined<Predicate>(JoinedCondition<Predicate>::Kind::kAnd,                              \
                             std::forward<P>(predicates)...);                                     \
  }                                                                                               \
  template <class... P>                                                                           \
  requires(std::convertible_to<P&&, Predicate> && ...) Predicate Or(P&&... predicates) {          \
    return Joined<Predicate>(JoinedCondition<Predicate>::Kind::kOr,                               \
                             std::forward<P>(predicates)...);                                     \
  }                                                                                               \
  template <class P>                                                                              \
  requires(std::convertible_to<P&&, Predicate>) Predicate Not(P&& predicate) {                    \
    return Joined<Predicate>(JoinedCondition<Predicate>::Kind::kNot, std::forward<P>(predicate)); \
  }
