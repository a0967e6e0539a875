// The predicate and ordering types of the two entities: functions that add a condition to the
// WHERE clause, or terms to the ORDER BY clause, of the statement under construction. Each is
// a type of its own with no conversion from another, so that a condition or an ordering made
// for one entity cannot be handed to the other's builders.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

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
      s.AddError(NewError(std::string(Tag::kEmpty)));
      return;
    }
    fn_(s);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::function<void(sql::Selector&)> fn_;
};

struct ProjectTag {
  static constexpr std::string_view kEmpty = "store: uninitialized predicate on Project";
};
struct LogentryTag {
  static constexpr std::string_view kEmpty = "store: uninitialized predicate on Logentry";
};

/// A condition on projects.
using Project = SelectorFunc<ProjectTag>;
/// A condition on log entries.
using Logentry = SelectorFunc<LogentryTag>;

}  // namespace binkeeper::store::predicate

namespace binkeeper::store::project {
struct OrderTag {
  static constexpr std::string_view kEmpty = "store: uninitialized order option on Project";
};
/// Adds ORDER BY terms to a statement over projects.
using OrderOption = predicate::SelectorFunc<OrderTag>;
}  // namespace binkeeper::store::project

namespace binkeeper::store::logentry {
struct OrderTag {
  static constexpr std::string_view kEmpty = "store: uninitialized order option on Logentry";
};
/// Adds ORDER BY terms to a statement over log entries.
using OrderOption = predicate::SelectorFunc<OrderTag>;
}  // namespace binkeeper::store::logentry
