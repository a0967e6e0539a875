// The predicate and ordering types of the entities: functions that add a condition to the
// WHERE clause, or terms to the ORDER BY clause, of the statement under construction. Each
// entity's kinds are types of their own with no conversion from another, so that a condition
// or an ordering made for one entity cannot be handed to another's builders.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sql/select.hpp"
#include "lib/sql/value.hpp"
#include "store/order.hpp"

namespace binkeeper::store {

/// The test a field condition makes of its column.
enum class FieldOp : uint8_t {
  kEQ,
  kNEQ,
  kGT,
  kGTE,
  kLT,
  kLTE,
  kIn,
  kNotIn,
  kIsNil,
  kNotNil,
  kContains,
  kHasPrefix,
  kHasSuffix,
  kEqualFold,
  kContainsFold,
};

/// A condition on one column of the statement's table; every value is a bound argument.
struct FieldCondition {
  std::string_view column;  // a catalogue constant
  FieldOp op = FieldOp::kEQ;
  sql::Value value = {};                // the compared value or text
  std::vector<sql::Value> values = {};  // the list of In and NotIn
  /// Adds the condition to the statement's WHERE clause.
  void operator()(sql::Selector& s) const;
};

/// An ORDER BY term on one column of the statement's table.
struct FieldOrder {
  std::string_view column;
  OrderDirection direction = OrderDirection::kAsc;
  /// Appends the term to the statement's ORDER BY clause.
  void operator()(sql::Selector& s) const;
};

}  // namespace binkeeper::store

namespace binkeeper::store::predicate {

template <class Tag>
class SelectorFunc;

namespace internal {
template <class T>
struct IsSelectorFunc : std::false_type {};
template <class Tag>
struct IsSelectorFunc<SelectorFunc<Tag>> : std::true_type {};

template <class T>
struct IsReferenceWrapper : std::false_type {};
template <class U>
struct IsReferenceWrapper<std::reference_wrapper<U>> : std::true_type {};

// What a std::reference_wrapper (of one, ...) refers to, or the type itself.
template <class T>
struct Unwrap {
  using type = T;
};
template <class U>
struct Unwrap<std::reference_wrapper<U>> : Unwrap<std::remove_cv_t<U>> {};
template <class F>
using Referred = typename Unwrap<std::remove_cvref_t<F>>::type;

// A std::reference_wrapper is callable as what it refers to, so it would pass for a function
// of any kind; it counts as what it refers to instead.
template <class T, class P>
constexpr bool Accepts() {
  using D = std::remove_cvref_t<P>;
  if constexpr (!std::constructible_from<T, P>) {
    return false;
  } else if constexpr (IsReferenceWrapper<D>::value) {
    return Accepts<T, typename D::type&>();
  } else {
    return true;
  }
}

// F is no function of a kind other than Tag's, nor a std::reference_wrapper of one.
template <class F, class Tag>
concept NotOtherKind =
    !IsSelectorFunc<Referred<F>>::value || std::same_as<Referred<F>, SelectorFunc<Tag>>;
// F makes a function of kind Tag: a callable on the statement that is not another kind's
// function (a SelectorFunc itself is copied or moved, not converted).
template <class F, class Tag>
concept OfKind = !IsSelectorFunc<std::remove_cvref_t<F>>::value && NotOtherKind<F, Tag> &&
                 std::invocable<std::remove_cvref_t<F>&, sql::Selector&>;
}  // namespace internal

/// What the builders' Where and Order take where a T (a condition or ordering kind) is
/// expected: what a T is made from, a std::reference_wrapper only when what it refers to is, so
/// that std::cref of another entity's condition is refused as the condition itself is.
template <class P, class T>
concept AcceptedAs = internal::Accepts<T, P&&>();

/// A function on the statement under construction, of the kind `Tag` names. Any callable that
/// takes the statement converts to it, except another kind's function, also through a
/// std::reference_wrapper. A field condition or field order is kept as itself, so that a query
/// can tell its column and test without applying it (and keep the statement of its shape).
template <class Tag>
class SelectorFunc {
 public:
  SelectorFunc() = default;
  template <class F>
  requires internal::OfKind<F, Tag> SelectorFunc(
      F&& fn)  // NOLINT(google-explicit-constructor): callers pass lambdas
      : fn_(make(std::forward<F>(fn))) {}

  /// Applies the function; an empty one fails the statement rather than leaving its
  /// condition out.
  void operator()(sql::Selector& s) const {
    if (const auto* field = std::get_if<FieldCondition>(&fn_)) {
      (*field)(s);
    } else if (const auto* order = std::get_if<FieldOrder>(&fn_)) {
      (*order)(s);
    } else if (const auto& fn = std::get<Function>(fn_); fn) {
      fn(s);
    } else {
      s.AddError(NewError("store: uninitialized " + std::string(Tag::kKind) + " on " +
                          std::string(Tag::type())));
    }
  }
  explicit operator bool() const {
    const auto* fn = std::get_if<Function>(&fn_);
    return fn == nullptr || static_cast<bool>(*fn);
  }
  /// The field condition this function is, or null for any other function.
  const FieldCondition* fieldCondition() const { return std::get_if<FieldCondition>(&fn_); }
  /// The field order this function is, or null for any other function.
  const FieldOrder* fieldOrder() const { return std::get_if<FieldOrder>(&fn_); }

 private:
  using Function = std::function<void(sql::Selector&)>;
  using Held = std::variant<Function, FieldCondition, FieldOrder>;

  template <class F>
  static Held make(F&& fn) {
    using D = std::remove_cvref_t<F>;
    if constexpr (std::same_as<D, FieldCondition> || std::same_as<D, FieldOrder>) {
      return Held(std::in_place_type<D>, std::forward<F>(fn));
    } else {
      return Held(std::in_place_type<Function>, std::forward<F>(fn));
    }
  }

  Held fn_;
};

/// The kind of an entity's conditions; `Entity` gives the type name (`kType`).
template <class Entity>
struct Condition {
  static constexpr std::string_view kKind = "predicate";
  static std::string_view type() { return Entity::kType; }
};
/// The kind of an entity's ordering options.
template <class Entity>
struct Ordering {
  static constexpr std::string_view kKind = "order option";
  static std::string_view type() { return Entity::kType; }
};

}  // namespace binkeeper::store::predicate

namespace binkeeper::store {

/// The condition "the id equals `id`" on entity `E`.
template <class E>
typename E::Predicate IDEquals(int64_t id) {
  return typename E::Predicate(
      FieldCondition{.column = E::kIDColumn, .op = FieldOp::kEQ, .value = sql::Value(id)});
}
/// The condition "the id is one of `ids`" on entity `E`.
template <class E>
typename E::Predicate IDAmong(std::vector<int64_t> ids) {
  FieldCondition condition{.column = E::kIDColumn, .op = FieldOp::kIn};
  condition.values.reserve(ids.size());
  for (int64_t id : ids) condition.values.emplace_back(id);
  return typename E::Predicate(std::move(condition));
}

/// Defines an entity's `ID` and `IDIn`, declared in its where.hpp, over the two above; used
/// inside the entity's namespace.
#define BK_ENTITY_ID_PREDICATES(Entity)              \
  Entity::Predicate ID(int64_t id) {                 \
    return IDEquals<Entity>(id);                     \
  }                                                  \
  Entity::Predicate IDIn(std::vector<int64_t> ids) { \
    return IDAmong<Entity>(std::move(ids));          \
  }

}  // namespace binkeeper::store
