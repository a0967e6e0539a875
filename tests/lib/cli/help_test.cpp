/*
 * Compares generated help with exact expected text, spaces included. FlagUsages renders a flag
 * set, UsageText adds the use lines and subcommands of a command, and HelpText puts the
 * description in front. Which sections appear depends on whether the command has an action,
 * subcommands, aliases or flags. BackQuotedList is tested apart, on plain words.
 */
#include "lib/cli/help.hpp"

#include <gtest/gtest.h>

#include "lib/cli/default_commands.hpp"

namespace binkeeper::cli {
namespace {

TEST(FlagUsagesTest, PadsToTheLongestLeftPartAndShowsNonZeroDefaults) {
  FlagSet flags;
  std::string text;
  bool on = false;
  // Several flags share `text` and `on`, so later declarations overwrite them. The defaults
  // printed below come from the declarations, not from the variables.
  flags.String(&text, "user", 'u', "nginx", "www-data");
  flags.String(&text, "root", 'r', "", "where it lives");
  flags.Bool(&on, "toggle", 't', false, "Help message for toggle");
  flags.Bool(&on, "colour", '\0', true, "paint the output");
  flags.String(&text, "quote", 'q', "say \"hi\"\n", "a default that needs escapes");
  // The back-quoted word replaces `string` as the name of the value, and its quotes are dropped
  // from the usage.
  flags.String(&text, "input", 'i', "", "read the `file` given");
  flags.String(&text, "notes", '\0', "", "first line\nsecond line");
  flags.Bool(&on, "secret", 's', false, "not shown").Hide();

  // Sorted by long name; the left parts are padded to the longest ("      --notes string" and
  // "  -q, --quote string", 20) plus one, then two spaces come before the usage.
  EXPECT_EQ(FlagUsages(flags),
            "      --colour         paint the output (default true)\n"
            "  -i, --input file     read the file given\n"
            "      --notes string   first line\n"
            "                       second line\n"
            "  -q, --quote string   a default that needs escapes (default \"say \\\"hi\\\"\\n\")\n"
            "  -r, --root string    where it lives\n"
            "  -t, --toggle         Help message for toggle\n"
            "  -u, --user string    www-data (default \"nginx\")\n");
}

TEST(FlagUsagesTest, RootFlagsLineUpAsDocumented) {
  FlagSet flags;
  flags.Bool(nullptr, "help", 'h', false, "help for binkeeper");
  flags.Bool(nullptr, "toggle", 't', false, "Help message for toggle");
  EXPECT_EQ(FlagUsages(flags),
            "  -h, --help     help for binkeeper\n"
            "  -t, --toggle   Help message for toggle\n");
}

// A tree with the shapes help must handle: runnable and grouping commands, a long name,
// a hidden command, an alias, and a help topic without action or subcommands.
class HelpTest : public ::testing::Test {
 protected:
  HelpTest() {
    root_.AddCommand(run_);
    root_.AddCommand(group_);
    root_.AddCommand(secret_);
    root_.AddCommand(topic_);
    group_.AddCommand(leaf_);
    group_.AddCommand(very_long_name_);
    // Adds help and completion but no help flags, which is why the expected root text has no Flags
    // section.
    AddDefaultCommands(root_);
  }

  static Error Nothing(Invocation&) { return {}; }

  Command root_{{.name = "prog", .short_description = "The program"}};
  Command run_{{.name = "run",
                .usage_args = "[target]",
                .short_description = "Run something",
                .long_description = "Run something.\nIt runs.  \n\n",
                .aliases = {"r", "go"},
                .action = Nothing},
               [](FlagSet& flags) { flags.Bool(nullptr, "fast", 'f', false, "hurry"); }};
  Command group_{{.name = "group", .short_description = "Commands in a group", .action = Nothing}};
  Command leaf_{{.name = "leaf", .short_description = "A leaf", .action = Nothing}};
  Command very_long_name_{
      {.name = "very-long-name", .short_description = "Longer than eleven", .action = Nothing}};
  Command secret_{
      {.name = "secret", .short_description = "Hidden", .hidden = true, .action = Nothing}};
  Command topic_{{.name = "topics",
                  .short_description = "About topics",
                  .long_description = "All about topics."}};
};

TEST_F(HelpTest, RootListsVisibleCommandsSortedWithTheHint) {
  // Names are padded to 11 characters plus one space, so completion, with 10, is followed by two.
  // topics has nothing to run and is listed apart under its full path. group comes before run
  // although it was added later.
  EXPECT_EQ(HelpText(root_),
            "The program\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  group       Commands in a group\n"
            "  help        Help about any command\n"
            "  run         Run something\n"
            "\n"
            "Additional help topics:\n"
            "  prog topics About topics\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

TEST_F(HelpTest, RunnableCommandWithSubcommandsShowsBothUseLinesAndPadsToLongestName) {
  // No run has added a help flag here, so the test declares one; without it, [flags] and the Flags
  // section would be missing.
  group_.Flags().Bool(nullptr, "help", 'h', false, "help for group");
  // very-long-name has 14 characters and widens the column to 15 with its space, so leaf is
  // followed by 11 spaces.
  EXPECT_EQ(UsageText(group_),
            "Usage:\n"
            "  prog group [flags]\n"
            "  prog group [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf           A leaf\n"
            "  very-long-name Longer than eleven\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for group\n"
            "\n"
            "Use \"prog group [command] --help\" for more information about a command.\n");
}

TEST_F(HelpTest, LeafShowsTrimmedLongDescriptionAliasesAndFlags) {
  // The long description replaces the short one and loses its trailing spaces and line breaks
  // before one blank line follows. The alias line starts with the command's own name.
  EXPECT_EQ(HelpText(run_),
            "Run something.\n"
            "It runs.\n"
            "\n"
            "Usage:\n"
            "  prog run [target] [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, r, go\n"
            "\n"
            "Flags:\n"
            "  -f, --fast   hurry\n");
}

TEST_F(HelpTest, CommandWithoutFlagsOrDescriptionShowsOnlyItsUseLine) {
  // With no long description, the short one takes its place.
  EXPECT_EQ(HelpText(leaf_), "A leaf\n\nUsage:\n  prog group leaf\n");
  // Without a parent the use line is just the name, and without a description the text starts at
  // Usage.
  Command bare({.name = "bare", .action = Nothing});
  EXPECT_EQ(HelpText(bare), "Usage:\n  bare\n");
}

TEST_F(HelpTest, HelpTopicShowsOnlyItsDescription) {
  // There is nothing to run, so no usage follows, but the blank line after the description stays.
  EXPECT_EQ(HelpText(topic_), "All about topics.\n\n");
}

TEST(BackQuotedListTest, QuotesEachWord) {
  const std::vector<std::string> words = {"nosuch", "two words", "a`b", "tab\there", "nl\n"};
  // A word that holds a back quote or a line break gets double quotes and escapes instead; a tab
  // or a space may stay inside back quotes unchanged.
  EXPECT_EQ(BackQuotedList(words), "[`nosuch` `two words` \"a`b\" `tab\there` \"nl\\n\"]");
  EXPECT_EQ(BackQuotedList({}), "[]");
}

}  // namespace
}  // namespace binkeeper::cli
