/*
 * Builds the completion script of four shells for one program name, with and without descriptions,
 * and looks for the text that registers it and the hidden command it calls back. The two helpers
 * behind the scripts, template filling and the making of shell identifiers, are then checked on
 * their own.
 */
#include "lib/cli/scripts.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace binkeeper::cli {
namespace {

// What each script must contain to register itself for the program "my-prog"; the real
// shells run the scripts in tests/e2e.
TEST(CompletionScriptTest, RegistersForTheProgramAndCallsBack) {
  struct Case {
    Shell shell;
    std::string registration;
  };
  // Function names carry my_prog, but the command being completed keeps its hyphen, because that
  // is the word the user types.
  const Case cases[] = {
      {Shell::kBash, "\ncomplete -F __my_prog_complete my-prog\n"},
      {Shell::kZsh, "\n  compdef _my_prog my-prog\n"},
      {Shell::kFish, "\ncomplete -c my-prog -f -a '(__my_prog_complete)'\n"},
      {Shell::kPowerShell, "Register-ArgumentCompleter -CommandName 'my-prog' -Native"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShellName(c.shell));
    const std::string with = CompletionScript(c.shell, "my-prog", true);
    const std::string without = CompletionScript(c.shell, "my-prog", false);
    EXPECT_NE(with.find(c.registration), std::string::npos);
    // The spaces on both sides matter: without them "__complete" would also be found inside
    // "__completeNoDesc".
    EXPECT_NE(with.find(" __complete "), std::string::npos);
    EXPECT_EQ(with.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.find(" __completeNoDesc "), std::string::npos);
    EXPECT_EQ(without.find(" __complete "), std::string::npos);
    // Every placeholder was filled in.
    EXPECT_FALSE(std::regex_search(with, std::regex("@(PROG|FUNC|COMPLETE)@")));
  }
}

TEST(FillTemplateTest, ReplacesKnownKeysAndKeepsOtherAtSigns) {
  const std::pair<std::string_view, std::string_view> values[] = {{"A", "x"}, {"B", "yy"}};
  EXPECT_EQ(internal::FillTemplate("@A@-@B@", values), "x-yy");
  // The at sign in "$@" and the one opening @A@ enclose text that is no key, so the second must
  // still be able to start a placeholder.
  EXPECT_EQ(internal::FillTemplate("f \"$@\" @A@ ${w[@]} @B@", values), "f \"$@\" x ${w[@]} yy");
  EXPECT_EQ(internal::FillTemplate("@C@ @ @A", values), "@C@ @ @A");
  EXPECT_EQ(internal::FillTemplate("", values), "");
}

TEST(ShellIdentifierTest, KeepsLettersDigitsAndUnderscores) {
  EXPECT_EQ(internal::ShellIdentifier("binkeeper"), "binkeeper");
  EXPECT_EQ(internal::ShellIdentifier("my-prog.v2"), "my_prog_v2");
}

}  // namespace
}  // namespace binkeeper::cli
