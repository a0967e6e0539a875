// Matchers for results and errors: IsOkAndHolds(m) for a Result that holds a value matching m,
// HasError<E>("text") for a Result or an Error that failed with exactly that message and has
// an E along its cause chain.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "lib/base/error.hpp"

namespace binkeeper::testing {

MATCHER_P(IsOkAndHolds, inner,
          "holds a value that " + ::testing::DescribeMatcher<decltype(inner)>(inner)) {
  if (!arg.has_value()) {
    *result_listener << "is the error \"" << arg.error().message() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(inner, *arg, result_listener);
}

template <class E>
class HasErrorMatcher {
 public:
  explicit HasErrorMatcher(std::string text) : text_(std::move(text)) {}

  template <class T>
  bool MatchAndExplain(const T& arg, ::testing::MatchResultListener* listener) const {
    const Error err = ErrorOf(arg);
    if (!err) {
      *listener << "is no error";
      return false;
    }
    *listener << "is the error \"" << err.message() << "\"";
    return err.message() == text_ && err.is<E>();
  }
  void DescribeTo(std::ostream* os) const { *os << "fails with \"" << text_ << "\""; }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "does not fail with \"" << text_ << "\"";
  }

 private:
  static Error ErrorOf(const Error& err) { return err; }
  template <class T>
  static Error ErrorOf(const Result<T>& result) {
    return result.has_value() ? Error() : result.error();
  }

  std::string text_;
};

/// Matches a failed Result or an Error with message `text` and an E along its cause chain.
template <class E>
::testing::PolymorphicMatcher<HasErrorMatcher<E>> HasError(std::string text) {
  return ::testing::MakePolymorphicMatcher(HasErrorMatcher<E>(std::move(text)));
}

}  // namespace binkeeper::testing
