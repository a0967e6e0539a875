/*
 * Passes argument lists to Execute and compares the exit status and both output streams with fixed
 * texts: help, parser errors, the remove command and shell completion. Add's flags land in
 * variables outside the command, which one test reads after a run to see how the words were
 * parsed. No store exists here, so that test ignores the status of its add runs.
 */
#include "cmd/cmd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "cmd/commands.hpp"
#include "cmd/help_texts.hpp"
#include "lib/cli/help.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::cmd {
namespace {

namespace texts = binkeeper::testing;

// Runs binkeeper in process with string streams, as main would with the real ones.
class CmdTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Each call has its own streams, and Env holds just pointers to them, so their texts are copied
  // into the Outcome before they go out of scope.
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    // Never the host's state: a directory of this test that holds no store.
    Env env{.out = &out,
            .err = &err,
            .state_dir = dir_.File("binkeeper"),
            .db_file = dir_.File("binkeeper/binkeeper.dat"),
            .real_uid = [] { return 1000u; }};
    const int status = Execute(args, env);
    return {status, out.str(), err.str()};
  }

  ::binkeeper::testing::TempDir dir_{"binkeeper-cmd"};
};

TEST_F(CmdTest, HelpTextsAreExact) {
  struct Case {
    std::vector<std::string> args;
    const std::string& help;
  };
  // Root has nothing to run, so an empty line or a lone -t prints its help. With --help --user ""
  // the help wins over the empty user, which add would otherwise refuse.
  const Case cases[] = {
      {{}, texts::kRootHelp},
      {{"--help"}, texts::kRootHelp},
      {{"-t"}, texts::kRootHelp},
      {{"help"}, texts::kRootHelp},
      {{"add", "-h"}, texts::kAddHelp},
      {{"add", "--help", "--user", ""}, texts::kAddHelp},
      {{"help", "add"}, texts::kAddHelp},
      {{"list", "--help"}, texts::kListHelp},
      {{"help", "list"}, texts::kListHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.help);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(CmdTest, CommandRecordsCarryTheirTexts) {
  struct Case {
    // A reference, because the check for rootCmd below compares addresses; a copy would not match
    // it.
    const cli::Command& command;
    std::string name;
    std::string short_description;
    bool has_long;
  };
  const Case cases[] = {
      {rootCmd, "binkeeper", "A brief description of your application", true},
      {addCmd, "add", "add a project for watching", true},
      {cleanCmd, "clean", "Cleans the binkeeper database", false},
      {cronCmd, "cron", "this command is meant to be ran via cron", false},
      {listCmd, "list", "Lists all watched projects", false},
      {removeCmd, "remove", "A brief description of your command", true},
      {setupCmd, "setup", "A brief description of your command", false},
      {startCmd, "start", "A brief description of your command", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command.Name(), c.name);
    EXPECT_EQ(c.command.Short(), c.short_description);
    EXPECT_EQ(!c.command.Long().empty(), c.has_long);
    EXPECT_EQ(c.command.Runnable(), &c.command != &rootCmd);
    // Add's long text is left out since it ends in two line breaks, as checked after the loop;
    // has_long keeps back() off the entries without a long text.
    if (&c.command != &addCmd && c.has_long) {
      EXPECT_NE(c.command.Long().back(), '\n');
    }
  }
  EXPECT_TRUE(addCmd.Long().ends_with("-t=\"/usr/local/bin/project\"\n\n"));
  EXPECT_EQ(std::ranges::count(addCmd.Long(), '\n'), 29);
}

TEST_F(CmdTest, RemoveReportsAndIgnoresExtraWords) {
  for (const auto& args :
       {std::vector<std::string>{"remove"}, std::vector<std::string>{"remove", "a", "b"}}) {
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "remove called\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(CmdTest, ParserFailuresGoToStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Root accepts the toggle flag, but list rejects it with the same text on either side of its
  // name. In -tx the t is root's flag and takes no value, so the parser goes on to x and names
  // that one.
  const Case cases[] = {
      {{"nosuch"}, texts::kUnknownNosuch},
      {{"ad"}, texts::kUnknownAd},
      {{"list", "--toggle"}, texts::kListToggle},
      {{"--toggle", "list"}, texts::kListToggle},
      {{"add", "--toggle"}, "Error: unknown flag: --toggle\n" + texts::kAddUsage + "\n"},
      {{"add", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n" + texts::kAddUsage + "\n"},
      {{"add", "--user"}, "Error: flag needs an argument: --user\n" + texts::kAddUsage + "\n"},
      {{"add", "-r"}, "Error: flag needs an argument: 'r' in -r\n" + texts::kAddUsage + "\n"},
      {{"add", "-u"}, "Error: flag needs an argument: 'u' in -u\n" + texts::kAddUsage + "\n"},
      {{"-tx"}, "Error: unknown shorthand flag: 'x' in -x\n" + texts::kRootUsage + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(CmdTest, UnknownHelpTopicIsNoFailure) {
  const Outcome outcome = Run({"help", "nosuch"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  // The message goes to standard error although the status is 0, and the usage text lacks the
  // extra line break that add's failures end with.
  EXPECT_EQ(outcome.err, "Unknown help topic [`nosuch`]\n" + texts::kRootUsage);
}

TEST_F(CmdTest, AddFlagsFillTheirVariablesAndEachRunStartsFromTheDefaults) {
  // The words cover several ways to give a value: as the next word, after --name=, glued to the
  // letter, and after -t= with the sign dropped. Parsing fills the variables before add checks
  // them, so they can be read although the empty user fails the run.
  Run({"add", "-r", "/srv/app", "--service-name=app.service", "-bbin/app", "-t=/usr/bin/app",
       "--user", "", "-g="});
  EXPECT_EQ(addRootPath, "/srv/app");
  EXPECT_EQ(addServiceName, "app.service");
  EXPECT_EQ(addBinaryPath, "bin/app");
  EXPECT_EQ(addBinaryTargetPath, "/usr/bin/app");
  EXPECT_EQ(addUser, "");
  EXPECT_EQ(addGroup, "");

  Run({"add"});
  EXPECT_EQ(addRootPath, "");
  EXPECT_EQ(addServiceName, "");
  EXPECT_EQ(addBinaryPath, "");
  EXPECT_EQ(addBinaryTargetPath, "");
  EXPECT_EQ(addUser, "nginx");
  EXPECT_EQ(addGroup, "nginx");

  // In a group, a text flag takes the rest of the word; the next word stays positional.
  Run({"add", "-tu", "x"});
  EXPECT_EQ(addBinaryTargetPath, "u");
  EXPECT_EQ(addUser, "nginx");

  // A run of another command resets add's flags too.
  Run({"add", "-u", "bob"});
  Run({"remove"});
  EXPECT_EQ(addUser, "nginx");
}

TEST_F(CmdTest, CompletionCallsBackIntoTheTree) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The last word is the one being completed. Candidates are printed as name, tab and description,
  // without the description for __completeNoDesc. The closing line depends on the flag: :8 for the
  // values of --root-path and -t, :4 for that of --user.
  const Case cases[] = {
      {{"__complete", "a"}, "add\tadd a project for watching\n:4\n"},
      {{"__completeNoDesc", "add", "--ro"}, "--root-path\n:4\n"},
      {{"__complete", "add", "--root-path", ""}, ":8\n"},
      {{"__complete", "add", "-t", "/usr/"}, ":8\n"},
      {{"__complete", "add", "--user", ""}, ":4\n"},
      {{"__complete", "help", "re"}, "remove\tA brief description of your command\n:4\n"},
      {{"__complete", "--to"}, "--toggle\tHelp message for toggle\n:4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(CmdTest, ExecuteNeedsStreams) {
  // A default Env has no streams, and that is reported by an exception, not by a status.
  Env env;
  EXPECT_THROW(Execute({}, env), std::invalid_argument);
}

}  // namespace
}  // namespace binkeeper::cmd
