#include "lib/cli/find.hpp"

#include <gtest/gtest.h>

#include "lib/cli/errors.hpp"

namespace binkeeper::cli {
namespace {

Error Nothing(Invocation&) {
  return {};
}

// prog [--config FILE] [-q]  with  run (alias "go") > fast, and stop.
class FindTest : public ::testing::Test {
 protected:
  FindTest() {
    root_.AddCommand(run_);
    root_.AddCommand(stop_);
    run_.AddCommand(fast_);
  }

  Command root_{{.name = "prog"}, [](FlagSet& flags) {
                  flags.String(nullptr, "config", 'c', "", "");
                  flags.Bool(nullptr, "quiet", 'q', false, "");
                }};
  Command run_{{.name = "run", .aliases = {"go"}, .action = Nothing}};
  Command fast_{{.name = "fast", .action = Nothing}};
  Command stop_{{.name = "stop", .action = Nothing}};
};

TEST_F(FindTest, WalksExactNamesPastFlagsAndTheirValues) {
  struct Case {
    std::vector<std::string> words;
    const Command* command;
    std::vector<std::string> rest;
    std::string called_as;
    bool unknown = false;
  };
  const Case cases[] = {
      {{}, &root_, {}, "prog"},
      {{"run"}, &run_, {}, "run"},
      {{"go"}, &run_, {}, "go"},
      {{"run", "fast", "x", "stop"}, &fast_, {"x", "stop"}, "fast"},
      {{"-q", "stop", "-q"}, &stop_, {"-q", "-q"}, "stop"},
      {{"--config=a", "run"}, &run_, {"--config=a"}, "run"},
      // The value of a flag that takes one is no command name.
      {{"--config", "run", "stop"}, &stop_, {"--config", "run"}, "stop"},
      {{"-c", "run"}, &root_, {"-c", "run"}, "prog"},
      {{"-qc", "run"}, &root_, {"-qc", "run"}, "prog"},
      // No prefix matching and no case folding.
      {{"ru"}, &root_, {"ru"}, "prog", true},
      {{"RUN"}, &root_, {"RUN"}, "prog", true},
      // Only the first positional word of a level is looked at.
      {{"x", "run"}, &root_, {"x", "run"}, "prog", true},
      // Nothing after "--" is a command.
      {{"--", "run"}, &root_, {"--", "run"}, "prog"},
      {{"run", "--", "fast"}, &run_, {"--", "fast"}, "run"},
      // Below the root, a word that selects nothing is a positional word.
      {{"run", "slow"}, &run_, {"slow"}, "run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Found found = FindCommand(root_, c.words);
    EXPECT_EQ(found.command, c.command);
    EXPECT_EQ(found.rest, c.rest);
    EXPECT_EQ(found.called_as, c.called_as);
    EXPECT_EQ(static_cast<bool>(CheckUnknownCommand(found)), c.unknown);
  }
}

TEST_F(FindTest, UnknownCommandSuggestsCloseNames) {
  const Error err = CheckUnknownCommand(FindCommand(root_, std::vector<std::string>{"stp"}));
  ASSERT_TRUE(err.is<UnknownCommandError>());
  EXPECT_EQ(err.message(), "unknown command \"stp\" for \"prog\"\n\nDid you mean this?\n\tstop\n");
  const Error none = CheckUnknownCommand(FindCommand(root_, std::vector<std::string>{"x\"y"}));
  EXPECT_EQ(none.message(), "unknown command \"x\\\"y\" for \"prog\"");
}

}  // namespace
}  // namespace binkeeper::cli
