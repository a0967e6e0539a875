/*
 * Sends completion requests through Execute on a small command tree and compares the whole answer
 * with the expected text. Complete puts the hidden command's name before the typed words, and the
 * reply comes back as candidate lines followed by a colon and a directive number. The last test
 * calls WriteCompletions without a tree to check the text format alone.
 */
#include "lib/cli/complete.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/cli/execute.hpp"

namespace binkeeper::cli {
namespace {

Error Nothing(Invocation&) {
  return {};
}

// Drives the hidden completion command as the shell scripts do, through Execute.
class CompleteTest : public ::testing::Test {
 protected:
  CompleteTest() {
    for (Command* sub : {&add_, &list_, &db_, &secret_}) root_.AddCommand(*sub);
    db_.AddCommand(init_);
    db_.AddCommand(drop_);
  }

  // The last word is the one being completed, so an empty last word asks for whatever may come
  // next. `descriptions` chooses between the command's main name and the alias that prints bare
  // candidates.
  std::string Complete(std::vector<std::string> words, bool descriptions = true) {
    words.insert(words.begin(), descriptions ? "__complete" : "__completeNoDesc");
    std::ostringstream out;
    std::ostringstream err;
    // An Error converts to true on failure, so this expects success, even for words that match
    // nothing.
    EXPECT_FALSE(Execute(root_, words, {.out = out, .err = err}));
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  // Declaring the flag in add_ writes the default through a pointer to this string, so it is
  // declared before add_.
  std::string user_;
  Command root_{{.name = "prog"},
                [](FlagSet& flags) { flags.Bool(nullptr, "toggle", 't', false, "toggle it"); }};
  Command add_{
      {.name = "add", .short_description = "Add one", .action = Nothing}, [this](FlagSet& flags) {
        // A line break or tab in a description would upset the line format, so the answers carry
        // `where` for this flag and `List all` for list_.
        flags.String(nullptr, "root-path", 'r', "", "where\nit is").CompleteFilenames();
        flags.String(nullptr, "config", 'c', "", "settings").CompleteFilenames({"yaml", "yml"});
        flags.String(nullptr, "dir", 'd', "", "a directory").CompleteDirectories();
        flags.String(&user_, "user", 'u', "nginx", "owner");
        flags.Bool(nullptr, "verbose", 'v', false, "talk");
        flags.Bool(nullptr, "secret-flag", '\0', false, "hidden").Hide();
      }};
  Command list_{{.name = "list", .short_description = "List\tall", .action = Nothing}};
  Command db_{{.name = "db", .short_description = "Database commands"}};
  Command init_{{.name = "init", .short_description = "Create it", .action = Nothing}};
  Command drop_{{.name = "drop", .short_description = "Drop it", .action = Nothing}};
  Command secret_{{.name = "secret", .hidden = true, .action = Nothing}};
};

TEST_F(CompleteTest, AnswersEachKindOfWord) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string output;
  };
  // Directive 0 leaves the shell its file fallback, 4 forbids it, 8 asks for file names, narrowed
  // to the printed extensions if there are some, and 16 asks for directories. In `-vr /tm`, v
  // takes no value, so r claims /tm and the answer is 8. After `--user bob` the empty word is
  // positional, which gives 0.
  const Case cases[] = {
      {"subcommands by prefix", {"a"}, "add\tAdd one\n:4\n"},
      {"every listed subcommand, none hidden",
       {""},
       "add\tAdd one\ncompletion\tGenerate the autocompletion script for the specified shell\n"
       "db\tDatabase commands\nhelp\tHelp about any command\nlist\tList all\n:4\n"},
      {"no words at all is an empty word at the root",
       {},
       "add\tAdd one\ncompletion\tGenerate the autocompletion script for the specified shell\n"
       "db\tDatabase commands\nhelp\tHelp about any command\nlist\tList all\n:4\n"},
      {"nested subcommands", {"db", ""}, "drop\tDrop it\ninit\tCreate it\n:4\n"},
      {"nothing matches", {"x"}, ":4\n"},
      {"after an unknown command", {"nosuch", ""}, ":4\n"},
      {"long flag names", {"add", "--ro"}, "--root-path\twhere\n:4\n"},
      {"all flags after a dash, given ones left out, hidden ones too",
       {"add", "-v", "--user=x", "-"},
       "--config\tsettings\n-c\tsettings\n--dir\ta directory\n-d\ta directory\n"
       "--help\thelp for add\n-h\thelp for add\n--root-path\twhere\n-r\twhere\n:4\n"},
      {"root flags", {"--t"}, "--toggle\ttoggle it\n:4\n"},
      {"a file name value", {"add", "--root-path", ""}, ":8\n"},
      {"a file name value after a shorthand", {"add", "-vr", "/tm"}, ":8\n"},
      {"a file name value after =", {"add", "--root-path=/tm"}, ":8\n"},
      {"file extensions", {"add", "-c", ""}, "yaml\nyml\n:8\n"},
      {"a directory value", {"add", "--dir", "s"}, ":16\n"},
      {"a value without completion", {"add", "--user", ""}, ":4\n"},
      {"a given value is not completed again", {"add", "--user", "bob", ""}, ":0\n"},
      {"positional words of a leaf fall back to files", {"list", "x"}, ":0\n"},
      {"after -- nothing is a flag", {"add", "--", "--ro"}, ":0\n"},
      {"help topics", {"help", "d"}, "db\tDatabase commands\n:4\n"},
      {"nested help topics", {"help", "db", "i"}, "init\tCreate it\n:4\n"},
      {"unknown help topic", {"help", "nosuch", ""}, ":4\n"},
      {"shells", {"completion", "f"}, "fish\tGenerate the autocompletion script for fish\n:4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Complete(c.words), c.output);
  }
}

TEST_F(CompleteTest, AliasLeavesOutDescriptions) {
  EXPECT_EQ(Complete({"db", ""}, false), "drop\ninit\n:4\n");
  EXPECT_EQ(Complete({"add", "--us"}, false), "--user\n:4\n");
}

TEST_F(CompleteTest, CompletingSetsNoFlagOfTheTree) {
  // Typing --user takes it off the list, yet bob never reaches the bound variable, which keeps its
  // declared default.
  EXPECT_EQ(Complete({"add", "--user", "bob", "-"}).find("--user"), std::string::npos);
  EXPECT_EQ(user_, "nginx");
}

TEST(WriteCompletionsTest, OneCandidatePerLineThenTheDirective) {
  std::ostringstream out;
  // A description is cut at its line break, its tab becomes a space, and an empty one drops the
  // separator too. The two directives are bits, 2 and 4, hence 6.
  WriteCompletions(out,
                   {.candidates = {{"a", "first\nsecond"}, {"b", ""}, {"c", "x\ty"}},
                    .directive = kDirectiveNoSpace | kDirectiveNoFileFallback},
                   true);
  EXPECT_EQ(out.str(), "a\tfirst\nb\nc\tx y\n:6\n");
}

}  // namespace
}  // namespace binkeeper::cli
