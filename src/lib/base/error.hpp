// Errors as values: a cheap, copyable handle to an immutable error object that may wrap a
// cause, with typed look-up along the chain of causes, and the propagation helpers that keep
// call sites flat.
#pragma once

#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace binkeeper {

class Error;

/// The interface of every error object; kinds derive from it and override what they need.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  /// The full text of the error, including the texts of the causes it chose to show.
  virtual std::string message() const = 0;
  /// The wrapped cause, or an empty Error when there is none.
  virtual Error cause() const;
};

/// A handle to an error; the empty handle means "no error". Dropping a returned Error
/// unexamined is a compile warning: a failure must be handled, or its discard said outright.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}
  // Lets `return std::unexpected(err);` serve functions that return Error and Result<T> alike.
  Error(std::unexpected<Error> u) : impl_(std::move(u.error().impl_)) {}  // NOLINT

  /// True when this handle holds an error.
  explicit operator bool() const { return impl_ != nullptr; }
  /// The error's text; empty for no error.
  std::string message() const { return impl_ ? impl_->message() : std::string(); }
  /// The wrapped cause; empty when there is none.
  Error cause() const;
  /// The error object itself, or null.
  const ErrorBase* get() const { return impl_.get(); }

  /// The first error of kind E along the chain (this error, then its causes), or null.
  template <class E>
  const E* as() const {
    for (Error e = *this; e; e = e.cause()) {
      if (auto* hit = dynamic_cast<const E*>(e.get())) return hit;
    }
    return nullptr;
  }
  /// True when this error or one of its causes is of kind E.
  template <class E>
  bool is() const {
    return as<E>() != nullptr;
  }

  /// Makes an error of kind E from its constructor arguments.
  template <class E, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const E>(std::forward<Args>(args)...));
  }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

template <class T>
using Result = std::expected<T, Error>;

/// An error with a fixed text and no cause.
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

/// An error with its own full text that keeps `cause` reachable (the `%w` of a format).
class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  Error cause() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

/// A plain error with the given text.
Error NewError(std::string text);
/// "context: cause's text", with the cause reachable.
Error Wrap(Error cause, std::string_view context);
/// An error whose whole text is `text` (already holding the cause's text where wanted), with
/// the cause reachable.
Error WrapWithText(Error cause, std::string text);

/// What the `X` forms throw: an unrecoverable failure of the caller that carries the error.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(Error err) : std::runtime_error(err.message()), error_(std::move(err)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

/// Throws FatalError when `err` holds an error.
inline void ThrowIfError(Error err) {
  if (err) throw FatalError(std::move(err));
}
/// The value of `result`; throws FatalError when it holds an error.
template <class T>
T ValueOrThrow(Result<T> result) {
  if (!result) throw FatalError(std::move(result).error());
  return std::move(*result);
}

namespace internal {
inline Error ToError(Error err) {
  return err;
}
template <class T>
Error ToError(const Result<T>& result) {
  return result ? Error() : result.error();
}
}  // namespace internal

}  // namespace binkeeper

#define BK_CONCAT_INNER(a, b) a##b
#define BK_CONCAT(a, b) BK_CONCAT_INNER(a, b)

/// Returns the error of `expr` (an Error or a Result) from the enclosing function, if any.
#define BK_TRY(expr)                                                             \
  do {                                                                           \
    if (::binkeeper::Error bk_try_error_ = ::binkeeper::internal::ToError(expr)) \
      return std::unexpected(std::move(bk_try_error_));                          \
  } while (false)

/// Declares or assigns `lhs` from the value of the Result `expr`, or returns its error.
#define BK_ASSIGN_OR_RETURN(lhs, expr) \
  BK_ASSIGN_OR_RETURN_IMPL(BK_CONCAT(bk_result_, __LINE__), lhs, expr)
#define BK_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
