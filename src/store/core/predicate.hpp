// The predicate and ordering types of the entities: functions that add a condition to the
// WHERE clause, or terms to the ORDER BY clause, of the statement under construction. Each
// entity's kinds are types of their own with no conversion from another, so that a condition
// or an ordering made for one entity cannot be handed to another's builders.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sql/select.hpp"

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
/// std::reference_wrapper.
template <class Tag>
class SelectorFunc {
 public:
  SelectorFunc() = default;
  template <class F>
  requires internal::OfKind<F, Tag> SelectorFunc(
      F&& fn)  // NOLINT(google-explicit-constructor): callers pass lambdas
      : fn_(std::forward<F>(fn)) {}

  /// Applies the function; an empty one fails the statement rather than leaving its
  /// condition out.
  void operator()(sql::Selector& s) const {
    if (!fn_) {
      s.AddError(NewError("store: uninitialized " + std::string(Tag::kKind) + " on " +
                          std::string(Tag::type())));
      return;
    }
    fn_(s);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  /// The function as the callable type F it was made from, or null when it is of another.
  template <class F>
  const F* target() const {
    return fn_.template target<F>();
  }

 private:
  std::function<void(sql::Selector&)> fn_;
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

/// The condition "the id equals `id`" on entity `E` as a type of its own, so that a write whose
/// only condition it is can be told apart and run from a statement rendered once.
template <class E>
struct IDIs {
  int64_t id = 0;
  void operator()(sql::Selector& s) const { s.Where(sql::EQ(s.C(E::kIDColumn), sql::Value(id))); }
};

/// The condition "the id equals `id`" on entity `E`.
template <class E>
typename E::Predicate IDEquals(int64_t id) {
  return IDIs<E>{id};
}
/// The condition "the id is one of `ids`" on entity `E`.
template <class E>
typename E::Predicate IDAmong(std::vector<int64_t> ids) {
  return [ids = std::move(ids)](sql::Selector& s) {
    std::vector<sql::Value> values(ids.begin(), ids.end());
    s.Where(sql::In(s.C(E::kIDColumn), std::move(values)));
  };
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
