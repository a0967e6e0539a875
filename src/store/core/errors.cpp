#include "store/core/errors.hpp"

#include <array>
#include <typeinfo>

#include "lib/base/format.hpp"
#include "lib/graph/errors.hpp"

namespace binkeeper::store {

bool IsNotFound(const Error& err) {
  return err.is<NotFoundError>();
}

Error NewValidationError(std::string name, std::string text) {
  return Error::Make<ValidationError>(std::move(name), NewError(std::move(text)));
}

Error MissingRequiredField(std::string_view type, std::string_view field) {
  return NewValidationError(
      std::string(field),
      "store: missing required field \"" + std::string(type) + "." + std::string(field) + "\"");
}

Error MissingIDForUpdate(std::string_view type) {
  return NewValidationError("id", "store: missing \"" + std::string(type) + ".id\" for update");
}

Error InvalidQueryField(std::string_view field) {
  return NewValidationError(std::string(field),
                            "store: invalid field " + Quote(field) + " for query");
}

bool IsConstraintFailure(const Error& err) {
  if (!err) return false;
  if (err.is<graph::ConstraintError>()) return true;
  // The texts of every engine the store speaks to; only SQLite's occur here, but a driver
  // that passes another engine's failure through is classified the same way.
  static constexpr std::array<std::string_view, 7> kTexts = {
      "Error 1062",
      "violates unique constraint",
      "UNIQUE constraint failed",
      "Error 1451",
      "Error 1452",
      "violates foreign key constraint",
      "FOREIGN KEY constraint failed",
  };
  const std::string message = err.message();
  for (std::string_view text : kTexts) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

Error ClassifyWriteError(Error err, std::string_view label, WriteKind kind) {
  if (!err) return err;
  // An exact type test: only the runtime's own not-found error means a missing target row.
  if (kind == WriteKind::kUpdate && err.get() != nullptr &&
      typeid(*err.get()) == typeid(graph::NotFoundError)) {
    return Error::Make<NotFoundError>(std::string(label));
  }
  if (IsConstraintFailure(err)) {
    std::string msg = err.message();
    return Error::Make<ConstraintError>(std::move(msg), std::move(err));
  }
  return err;
}

}  // namespace binkeeper::store
