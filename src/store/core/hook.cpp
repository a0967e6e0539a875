/*
 * Turns the run-time type of a dynamic value, or the kind of a write, into text.
 */
#include "store/core/hook.hpp"

#include <fmt/format.h>

namespace binkeeper::store {

std::string ValueTypeName(const Value& value) {
  return value.has_value() ? TypeName(value.type()) : "<nil>";
}

std::string Op::String() const {
  switch (value_) {
    case 1:
      return "OpCreate";
    case 2:
      return "OpUpdate";
    case 4:
      return "OpUpdateOne";
    case 8:
      return "OpDelete";
    case 16:
      return "OpDeleteOne";
    default:
      // A set of kinds lands here too: OpUpdate | OpUpdateOne is 6, giving "Op(6)".
      return fmt::format("Op({})", value_);
  }
}

}  // namespace binkeeper::store
