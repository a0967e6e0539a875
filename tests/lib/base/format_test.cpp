// Quote with characters beyond ASCII: printable ones stay, the others are escaped by code
// point, and bytes that are not UTF-8 one by one.
#include "lib/base/format.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace binkeeper {
namespace {

TEST(QuoteTest, CharactersBeyondAscii) {
  struct Case {
    const char* name;
    // A view keeps the length, so the NUL case, written with the sv suffix, holds one byte;
    // converted from a plain literal it would be empty.
    std::string_view in;
    const char* want;
  };
  using namespace std::string_view_literals;
  // In the wanted text a doubled backslash stands for an escape Quote writes out, a single one for
  // the character itself.
  const Case cases[] = {
      {"accented letters", "caf\u00e9 \u00fc", "\"caf\u00e9 \u00fc\""},
      {"an emoji", "\U0001F600", "\"\U0001F600\""},
      {"CJK and a combining mark", "\u4e2d e\u0301", "\"\u4e2d e\u0301\""},
      {"symbols and punctuation", "\u20ac\u2014\u00a9", "\"\u20ac\u2014\u00a9\""},
      {"no-break space", "a\u00a0b", "\"a\\u00a0b\""},
      {"zero-width space", "a\u200bb", "\"a\\u200bb\""},
      {"byte order mark", "\ufeffx", "\"\\ufeffx\""},
      {"a C1 control", "\u0085", "\"\\u0085\""},
      {"line separator", "\u2028", "\"\\u2028\""},
      {"ideographic space", "\u3000", "\"\\u3000\""},
      {"right-to-left override", "\u202e", "\"\\u202e\""},
      {"private use", "\ue000", "\"\\ue000\""},
      {"unassigned", "\u0378", "\"\\u0378\""},
      {"a tag above U+FFFF", "\U000E0001", "\"\\U000e0001\""},
      {"a stray continuation byte", "a\x80z"sv, "\"a\\x80z\""},
      {"a truncated sequence", "\xe2\x82"sv, "\"\\xe2\\x82\""},
      {"an overlong form", "\xc0\xaf"sv, "\"\\xc0\\xaf\""},
      {"an encoded surrogate", "\xed\xa0\x80"sv, "\"\\xed\\xa0\\x80\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"sv, "\"\\xf4\\x90\\x80\\x80\""},
      {"ASCII as before", "a\"\\\n\x01\x7f"sv, "\"a\\\"\\\\\\n\\x01\\x7f\""},
      {"a NUL", "\0"sv, "\"\\x00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace binkeeper
