/*
 * Runs EscapeControlCharacters on its own over a table of inputs, then checks the same escaping
 * from the outside by letting a command's action fail and reading what Execute writes to the error
 * stream.
 */
#include "lib/cli/printable.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "lib/cli/execute.hpp"

namespace binkeeper::cli {
namespace {

TEST(PrintableTest, ControlCharactersAreEscapedAndTheRestStays) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // Some literals are split in two because a hex escape swallows the hex digits after it: "\x9b"
  // followed by "b" has to be two pieces. The text with a NUL is built with its length, 8, since a
  // plain C string would end at the NUL.
  const Case cases[] = {
      {"plain text, tabs and line feeds stay", "a b\tc\nd", "a b\tc\nd"},
      {"a sequence that sets the title", "x\x1b]0;owned\x07y", "x\\x1b]0;owned\\x07y"},
      {"carriage return, backspace, NUL and DEL", std::string("a\rb\bc\0d\x7f", 8),
       "a\\x0db\\x08c\\x00d\\x7f"},
      {"C1 controls written as characters",
       "a\xc2\x9b"
       "31mb\xc2\x85",
       "a\\u009b31mb\\u0085"},
      {"printable characters beyond ASCII stay", "é 程序 😀 \xc2\xa0", "é 程序 😀 \xc2\xa0"},
      {"bytes that are not UTF-8",
       "a\x9b"
       "b\xff\xc3",
       "a\\x9bb\\xff\\xc3"},
      {"an overlong form and a surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
  }
}

TEST(PrintableTest, AnActionsErrorReachesTheTerminalEscaped) {
  Command root({.name = "prog", .short_description = "A test program"});
  Command fail({.name = "fail", .short_description = "Fails", .action = [](Invocation&) {
                  return NewError("no file x\x1b[2J.go\r\nproject 2: fine");
                }});
  root.AddCommand(fail);
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"fail"};
  EXPECT_TRUE(Execute(root, args, {.out = out, .err = err, .data = nullptr}));
  const std::string text = err.str();
  // The carriage return becomes \x0d while the line feed stays, so the message still spans two
  // lines. The usage text after it is cut off before comparing.
  EXPECT_EQ(text.substr(0, text.find("Usage:")),
            "Error: no file x\\x1b[2J.go\\x0d\nproject 2: fine\n");
}

}  // namespace
}  // namespace binkeeper::cli
