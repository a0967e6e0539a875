/*
 * Supplies the default empty cause that ends a chain, and the helpers that build text and wrapping
 * errors.
 */
#include "lib/base/error.hpp"

namespace binkeeper {

Error ErrorBase::cause() const {
  return Error();
}

Error Error::cause() const {
  return impl_ ? impl_->cause() : Error();
}

Error NewError(std::string text) {
  return Error::Make<TextError>(std::move(text));
}

Error Wrap(Error cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  // Read before `cause` is moved below; an empty cause still gives an error, "context: ".
  text += cause.message();
  return Error::Make<WrappedError>(std::move(text), std::move(cause));
}

Error WrapWithText(Error cause, std::string text) {
  return Error::Make<WrappedError>(std::move(text), std::move(cause));
}

}  // namespace binkeeper
