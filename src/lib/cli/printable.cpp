#include "lib/cli/printable.hpp"

#include <cstdio>

namespace binkeeper::cli {

namespace {

// The length of the UTF-8 character that starts at `at`, or 0 when the bytes there are not
// one (a stray continuation, a cut sequence, an overlong form or a surrogate).
size_t CharLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned min_second = 0x80;
  unsigned max_second = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < min_second || byte(1) > max_second) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = CharLength(text, at);
    if (length == 0) {
      AppendEscape(out, "\\x%02x", lead);
      ++at;
    } else if (length == 1) {
      if ((lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F) {
        AppendEscape(out, "\\x%02x", lead);
      } else {
        out += static_cast<char>(lead);
      }
      ++at;
    } else {
      // U+0080 to U+009F: C2 80 to C2 9F.
      const auto second = static_cast<unsigned char>(text[at + 1]);
      if (lead == 0xC2 && second < 0xA0) {
        AppendEscape(out, "\\u%04x", second);
      } else {
        out.append(text, at, length);
      }
      at += length;
    }
  }
  return out;
}

}  // namespace binkeeper::cli
