#include "lib/base/format.hpp"

#include <cxxabi.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace binkeeper {
namespace {

// A code point decoded from valid UTF-8 and the number of bytes it took; len 0 when the bytes
// at text[i] are not valid UTF-8 (a stray or truncated byte, an overlong form, a surrogate).
struct Decoded {
  char32_t code = 0;
  size_t len = 0;
};

Decoded DecodeUtf8(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return {};
  }
  if (i + len > text.size()) return {};
  char32_t code = lead & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return {};
    code = (code << 6) | (c & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, len};
}

// Printable as Go's unicode.IsPrint has it: letters, marks, numbers, punctuation and symbols.
// Spaces other than U+0020, line and paragraph separators, controls, format characters,
// private-use and unassigned code points are not.
bool IsPrintable(char32_t code) {
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(code));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void AppendEscaped(std::string& out, std::string_view text, char quote) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      const Decoded decoded = DecodeUtf8(text, i);
      if (decoded.len == 0) {
        out += fmt::format("\\x{:02x}", c);
        continue;
      }
      if (IsPrintable(decoded.code)) {
        out.append(text.substr(i, decoded.len));
      } else if (decoded.code <= 0xFFFF) {
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(decoded.code));
      } else {
        out += fmt::format("\\U{:08x}", static_cast<uint32_t>(decoded.code));
      }
      i += decoded.len - 1;
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          out += fmt::format("\\x{:02x}", c);
      }
    }
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, '"');
  out += '"';
  return out;
}

std::string QuoteRune(char c) {
  std::string out = "'";
  AppendEscaped(out, std::string_view(&c, 1), '\'');
  out += '\'';
  return out;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return type.name();
  // The standard string's full spelling helps nobody reading a message.
  std::string out = name.get();
  static constexpr std::string_view kLongString =
      "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  for (size_t at; (at = out.find(kLongString)) != std::string::npos;) {
    out.replace(at, kLongString.size(), "std::string");
  }
  return out;
}

}  // namespace binkeeper
