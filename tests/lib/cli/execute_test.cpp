/*
 * Runs a small command tree through Execute and checks the returned Error, the two output streams,
 * the variables bound to flags and the Recorder that an action fills. Run empties the streams
 * before a call, so they show the latest run alone, while the Recorder and the tree live on
 * through a test. Default commands and help flags join the tree during a run, so usage texts that
 * should show them are taken after one.
 */
#include "lib/cli/execute.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/cli/errors.hpp"
#include "lib/cli/help.hpp"
#include "lib/cli/scripts.hpp"

namespace binkeeper::cli {
namespace {

// The caller's data that actions reach through the invocation.
struct Recorder {
  std::vector<std::string> args;
  std::string called_as;
  // Run does not reset this count, so 0 at the end of a test proves that ok_'s action ran in none
  // of its calls.
  int runs = 0;
};

// A small program: "ok" records its call, "fail" returns an error, "quiet" cannot fail,
// "group" only groups "leaf". Each test runs it in process against string streams.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() {
    for (Command* sub : {&ok_, &fail_, &quiet_, &group_}) root_.AddCommand(*sub);
    group_.AddCommand(leaf_);
  }

  // Runs `args` and keeps what was written.
  Error Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return Execute(root_, args, {.out = out_, .err = err_, .data = &recorder_});
  }

  std::string name_;
  bool loud_ = false;
  Recorder recorder_;
  std::ostringstream out_;
  std::ostringstream err_;

  Command root_{{.name = "prog", .short_description = "A test program"},
                [](FlagSet& flags) { flags.Bool(nullptr, "toggle", 't', false, "toggle it"); }};
  Command ok_{{.name = "ok",
               .short_description = "Succeeds",
               .aliases = {"fine"},
               .action =
                   [](Invocation& call) {
                     // The type named here has to match the object that Run passes as `.data`.
                     Recorder& recorder = call.Data<Recorder>();
                     recorder.args.assign(call.args.begin(), call.args.end());
                     recorder.called_as = call.called_as;
                     ++recorder.runs;
                     return Error();
                   }},
              [this](FlagSet& flags) {
                flags.String(&name_, "name", 'n', "anon", "who");
                flags.Bool(&loud_, "loud", 'l', false, "shout");
              }};
  Command fail_{{.name = "fail", .short_description = "Fails", .action = [](Invocation&) {
                   return NewError("boom");
                 }}};
  // An action may also return nothing, which counts as success.
  Command quiet_{{.name = "quiet",
                  .short_description = "Cannot fail",
                  .action = [](Invocation& call) { call.out << "quiet ran\n"; }}};
  Command group_{{.name = "group", .short_description = "Groups a leaf"}};
  Command leaf_{{.name = "leaf", .short_description = "A leaf", .action = [](Invocation& call) {
                   call.out << "leaf ran\n";
                 }}};
};

TEST_F(ExecuteTest, DispatchesByExactNameAndHandsOverTheRest) {
  // bob is used up as the value of -n, so extra and words remain, in their order, although --loud
  // stands between them.
  EXPECT_FALSE(Run({"ok", "-n", "bob", "extra", "--loud", "words"}));
  EXPECT_EQ(recorder_.runs, 1);
  EXPECT_EQ(name_, "bob");
  EXPECT_TRUE(loud_);
  EXPECT_EQ(recorder_.args, (std::vector<std::string>{"extra", "words"}));
  EXPECT_EQ(recorder_.called_as, "ok");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");

  EXPECT_FALSE(Run({"fine"}));
  EXPECT_EQ(recorder_.called_as, "fine");
  EXPECT_EQ(name_, "anon") << "a new run starts from the defaults";
  EXPECT_FALSE(loud_);

  EXPECT_FALSE(Run({"group", "leaf", "x"}));
  EXPECT_EQ(out_.str(), "leaf ran\n");
  EXPECT_FALSE(Run({"quiet"}));
  EXPECT_EQ(out_.str(), "quiet ran\n");
}

TEST_F(ExecuteTest, FlagsBeforeTheSubcommandBelongToIt) {
  // The root declares neither flag, yet both reach ok. The = form keeps x in the same word; on its
  // own, x would stand where a command name is expected.
  EXPECT_FALSE(Run({"--name=x", "-l", "ok"}));
  EXPECT_EQ(name_, "x");
  EXPECT_TRUE(loud_);
  // Flags are not inherited: the words are parsed against ok, and --toggle is declared on the
  // root.
  const Error err = Run({"--toggle", "ok"});
  EXPECT_EQ(err.message(), "unknown flag: --toggle");
}

TEST_F(ExecuteTest, HelpGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    const Command* shown;
  };
  // Below the root, a word that names no subcommand is no error, so `group nosuch` shows the help
  // of group. In the same way `help ok extra` stops at ok, the last command it can find.
  const Case cases[] = {
      {{}, &root_},
      {{"--toggle"}, &root_},
      {{"-h"}, &root_},
      {{"ok", "--help"}, &ok_},
      {{"ok", "-h", "extra"}, &ok_},
      {{"group"}, &group_},
      {{"group", "nosuch"}, &group_},
      {{"help"}, &root_},
      {{"help", "group", "leaf"}, &leaf_},
      {{"help", "ok", "extra"}, &ok_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(Run(c.args));
    // The expected text is built after Run, which has given the command its help flag by then.
    // Built before the first run, it would lack that line.
    EXPECT_EQ(out_.str(), HelpText(*c.shown));
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_EQ(recorder_.runs, 0) << "asking for help runs no action";
}

TEST_F(ExecuteTest, FailuresAreWrittenOnceToStandardError) {
  // The first run gives every command its help flag, which the usage texts show.
  ASSERT_FALSE(Run({}));
  const std::string ok_usage = UsageText(ok_);
  const std::string root_usage = UsageText(root_);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Flag and action errors are followed by the usage of the command concerned, unknown commands by
  // a hint. In -ln, l is a bool and n finds no value, so the message shows -n. In `-t nosuch ok`,
  // -t takes no value, so nosuch is the first positional word and ok is not tried. The word gr
  // begins group and is two letter changes from ok; both are suggested, in name order, though ok
  // was added first.
  const Case cases[] = {
      {{"fail"}, "Error: boom\n" + UsageText(fail_) + "\n"},
      {{"ok", "--nope"}, "Error: unknown flag: --nope\n" + ok_usage + "\n"},
      {{"ok", "-z"}, "Error: unknown shorthand flag: 'z' in -z\n" + ok_usage + "\n"},
      {{"ok", "--name"}, "Error: flag needs an argument: --name\n" + ok_usage + "\n"},
      {{"ok", "-ln"}, "Error: flag needs an argument: 'n' in -n\n" + ok_usage + "\n"},
      {{"--nope"}, "Error: unknown flag: --nope\n" + root_usage + "\n"},
      {{"nosuch"},
       "Error: unknown command \"nosuch\" for \"prog\"\n"
       "Run 'prog --help' for usage.\n"},
      {{"-t", "nosuch", "ok"},
       "Error: unknown command \"nosuch\" for \"prog\"\n"
       "Run 'prog --help' for usage.\n"},
      {{"OK"},
       "Error: unknown command \"OK\" for \"prog\"\n\nDid you mean this?\n\tok\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"fai"},
       "Error: unknown command \"fai\" for \"prog\"\n\nDid you mean this?\n\tfail\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"grou"},
       "Error: unknown command \"grou\" for \"prog\"\n\nDid you mean this?\n\tgroup\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"gr"},
       "Error: unknown command \"gr\" for \"prog\"\n\nDid you mean this?\n\tgroup\n\tok\n\n"
       "Run 'prog --help' for usage.\n"},
      {{"o"},
       "Error: unknown command \"o\" for \"prog\"\n\nDid you mean this?\n\tok\n\n"
       "Run 'prog --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Execute writes the error and also returns it, so a caller that printed the result would show
    // it twice.
    EXPECT_TRUE(Run(c.args));
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(out_.str(), "");
  }
  EXPECT_EQ(recorder_.runs, 0);
}

TEST_F(ExecuteTest, ErrorsKeepTheirKinds) {
  EXPECT_TRUE(Run({"ok", "--nope"}).is<FlagError>());
  const Error unknown = Run({"ok2"});
  ASSERT_TRUE(unknown.is<UnknownCommandError>());
  EXPECT_EQ(unknown.as<UnknownCommandError>()->suggestions(), std::vector<std::string>{"ok"});
  // The `Error: ` prefix belongs to the written output and is not part of the message.
  EXPECT_EQ(Run({"fail"}).message(), "boom");
}

TEST_F(ExecuteTest, UnknownHelpTopicListsTheWordsThenTheRootUsage) {
  // An unknown topic is reported on the error stream, yet the run still counts as a success.
  EXPECT_FALSE(Run({"help", "nosuch", "more"}));
  EXPECT_EQ(err_.str(), "Unknown help topic [`nosuch` `more`]\n" + UsageText(root_));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ExecuteTest, DefaultCommandsAreAddedOnceAndListed) {
  EXPECT_FALSE(Run({}));
  // This run must recognise the commands added by the first one; adding them again would raise the
  // count below.
  EXPECT_FALSE(Run({}));
  ASSERT_NE(root_.FindSubcommand("help"), nullptr);
  ASSERT_NE(root_.FindSubcommand("completion"), nullptr);
  ASSERT_NE(root_.FindSubcommand("__complete"), nullptr);
  EXPECT_EQ(root_.FindSubcommand("__completeNoDesc"), root_.FindSubcommand("__complete"));
  // Four commands come from the fixture, and help, completion and __complete make seven. An alias
  // adds nothing to the count, and __complete is missing from the usage text because it is hidden.
  EXPECT_EQ(root_.Commands().size(), 7u);
  EXPECT_EQ(UsageText(root_),
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  fail        Fails\n"
            "  group       Groups a leaf\n"
            "  help        Help about any command\n"
            "  ok          Succeeds\n"
            "  quiet       Cannot fail\n"
            "\n"
            "Flags:\n"
            "  -h, --help     help for prog\n"
            "  -t, --toggle   toggle it\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
}

TEST_F(ExecuteTest, CommandThatDeclaresItsOwnHelpFlagKeepsIt) {
  // Since host already owns -h, the generated help flag gets its long name alone, and six spaces
  // fill the place of the shorthand. AddCommand links this object, not a copy: HelpText(custom)
  // shows the flag added during Run.
  Command custom({.name = "custom",
                  .short_description = "Own -h",
                  .action = [](Invocation& call) { call.out << "custom ran\n"; }},
                 [](FlagSet& flags) { flags.Bool(nullptr, "host", 'h', false, "a host flag"); });
  root_.AddCommand(custom);
  EXPECT_FALSE(Run({"custom", "-h"}));
  EXPECT_EQ(out_.str(), "custom ran\n");
  EXPECT_FALSE(Run({"custom", "--help"}));
  EXPECT_EQ(out_.str(), HelpText(custom));
  EXPECT_NE(out_.str().find("      --help   help for custom\n"), std::string::npos);
}

TEST_F(ExecuteTest, CompletionCommandsWriteTheScriptOfTheirShell) {
  for (Shell shell : AllShells()) {
    const std::string name(ShellName(shell));
    SCOPED_TRACE(name);
    EXPECT_FALSE(Run({"completion", name}));
    // The script is made for the root's name, with descriptions unless the flag turns them off.
    EXPECT_EQ(out_.str(), CompletionScript(shell, "prog", true));
    EXPECT_FALSE(Run({"completion", name, "--no-descriptions"}));
    EXPECT_EQ(out_.str(), CompletionScript(shell, "prog", false));
  }
}

}  // namespace
}  // namespace binkeeper::cli
