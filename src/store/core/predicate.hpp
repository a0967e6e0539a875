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
}  // namespace internal

/// A function on the statement under construction, of the kind `Tag` names. Any callable that
/// takes the statement converts to it, except another kind's function.
template <class Tag>
class SelectorFunc {
 public:
  SelectorFunc() = default;
  template <class F>
  requires(!internal::IsSelectorFunc<std::remove_cvref_t<F>>::value &&
           std::invocable<std::remove_cvref_t<F>&, sql::Selector&>)
      SelectorFunc(F&& fn)  // NOLINT(google-explicit-constructor): callers pass lambdas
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

/// The condition "the id equals `id`" on entity `E`.
template <class E>
typename E::Predicate IDEquals(int64_t id) {
  return [id](sql::Selector& s) { s.Where(sql::EQ(s.C(E::kIDColumn), sql::Value(id))); };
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
