// Text forms shared by messages: double-quoted strings with escapes, readable type names
// and bracketed lists.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

namespace binkeeper {

/// `text` between double quotes, with backslash escapes for quotes, backslashes and ASCII
/// controls (`"a\"b\n"`, `\x00`), `\u00a0` or `\U000e0001` for characters that are not
/// printable (spaces other than U+0020, controls, format characters, private-use and unassigned
/// code points), and `\xff` for each byte that is not valid UTF-8. Printable characters such as
/// é or 😀 stay as they are.
std::string Quote(std::string_view text);
/// `c` between single quotes with the same escapes (`'x'`).
std::string QuoteRune(char c);

/// The demangled name of a type, e.g. "binkeeper::store::ProjectMutation".
std::string TypeName(const std::type_info& type);
template <class T>
std::string TypeName() {
  return TypeName(typeid(T));
}

/// The elements' default text forms between square brackets, separated by spaces: "[3 4]".
template <class Range>
std::string FormatList(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    out += fmt::format("{}", item);
  }
  out += ']';
  return out;
}

}  // namespace binkeeper
