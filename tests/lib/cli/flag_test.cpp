/*
 * Feeds lists of words to a FlagSet and checks the bound variables, the positional words left over
 * and the error messages. Declaring a flag writes its default into the bound variable, and Parse
 * restores the defaults before reading, so one set can serve many cases in a row. A malformed word
 * ends the parse with a FlagError in the Result, whereas a bad declaration throws. ClassifyWord
 * judges a single word and tells whether the next one is its value.
 */
#include "lib/cli/flag.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/cli/errors.hpp"

namespace binkeeper::cli {
namespace {

using ::testing::ElementsAreArray;

// A flag set with every kind the parser distinguishes: text flags with and without a
// default, bool flags defaulting to false and to true, and a flag without a shorthand.
class FlagSetTest : public ::testing::Test {
 protected:
  // Binding waits for the constructor body, when the variables below exist, because a declaration
  // writes through the pointer at once.
  FlagSetTest() {
    flags_.String(&user_, "user", 'u', "nginx", "the owner");
    flags_.String(&root_, "root-path", 'r', "", "the root");
    flags_.Bool(&all_, "all", 'a', false, "everything");
    flags_.Bool(&verbose_, "verbose", 'v', true, "talk");
    flags_.Bool(&force_, "force", '\0', false, "no questions");
  }

  FlagSet flags_;
  std::string user_;
  std::string root_;
  bool all_ = false;
  // Starts opposite to its declared default, so finding true before a parse shows that declaring
  // the flag wrote it.
  bool verbose_ = false;
  bool force_ = false;
};

TEST_F(FlagSetTest, EverySyntaxFillsTheBoundVariables) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    // These initial values mirror the declared flag defaults, so a case names just what its words
    // change.
    std::string user = "nginx";
    std::string root = "";
    bool all = false;
    bool verbose = true;
    std::vector<std::string> positional = {};
  };
  // A group is read letter by letter: in -aubob, a takes no value, so reading goes on, and u takes
  // the rest, bob. In -au nothing is left, so the next word is used. A value is taken as it
  // stands, even --all after --user, and the first = splits the word, so --root-path=a=b gives
  // a=b. The -- itself is not among the positional words.
  const Case cases[] = {
      {.name = "nothing given keeps the defaults", .words = {}},
      {.name = "--name value", .words = {"--user", "bob"}, .user = "bob"},
      {.name = "--name=value", .words = {"--user=bob"}, .user = "bob"},
      {.name = "-n value", .words = {"-u", "bob"}, .user = "bob"},
      {.name = "-n=value", .words = {"-u=bob"}, .user = "bob"},
      {.name = "-nvalue", .words = {"-ubob"}, .user = "bob"},
      {.name = "--bool", .words = {"--all"}, .all = true},
      {.name = "-b", .words = {"-a"}, .all = true},
      {.name = "--bool=false", .words = {"--verbose=false"}, .verbose = false},
      {.name = "-b=false", .words = {"-v=false"}, .verbose = false},
      {.name = "bool spellings",
       .words = {"--all=T", "--verbose=0"},
       .all = true,
       .verbose = false},
      {.name = "grouped bools", .words = {"-av"}, .all = true},
      {.name = "group ending in a text flag takes the next word",
       .words = {"-au", "bob"},
       .user = "bob",
       .all = true},
      {.name = "group ending in a text flag with its value",
       .words = {"-aubob"},
       .user = "bob",
       .all = true},
      {.name = "-- ends the flags",
       .words = {"x", "--", "--all", "-u"},
       .positional = {"x", "--all", "-u"}},
      {.name = "--name= is an empty value", .words = {"--user="}, .user = ""},
      {.name = "-n= is an empty value", .words = {"-u="}, .user = ""},
      {.name = "-n \"\" is an empty value", .words = {"-u", ""}, .user = ""},
      {.name = "--name \"\" is an empty value", .words = {"--user", ""}, .user = ""},
      {.name = "a value may contain =", .words = {"--root-path=a=b"}, .root = "a=b"},
      {.name = "a value may look like a flag", .words = {"--user", "--all"}, .user = "--all"},
      {.name = "the last of repeated flags wins", .words = {"-u", "a", "--user=b"}, .user = "b"},
      {.name = "positional words between flags keep their order",
       .words = {"one", "--all", "two", "-r", "/srv", "three"},
       .root = "/srv",
       .all = true,
       .positional = {"one", "two", "three"}},
      {.name = "a lone dash and an empty word are positional",
       .words = {"-", ""},
       .positional = {"-", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::vector<std::string>> positional = flags_.Parse(c.words);
    ASSERT_TRUE(positional.has_value()) << positional.error().message();
    EXPECT_EQ(user_, c.user);
    EXPECT_EQ(root_, c.root);
    EXPECT_EQ(all_, c.all);
    EXPECT_EQ(verbose_, c.verbose);
    EXPECT_THAT(*positional, ElementsAreArray(c.positional));
  }
}

TEST_F(FlagSetTest, MalformedWordsGiveTheParsersMessages) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // An explicit empty value differs from none: --force alone means true, but --force= is refused.
  // In -avxa, a and v are used up before x fails, so the message starts at x, while -xa fails on
  // its first letter and is shown whole. A long name that starts with a dash or = is a syntax
  // error, not an unknown flag.
  const Case cases[] = {
      {{"--nosuch"}, "unknown flag: --nosuch"},
      {{"--nosuch=1"}, "unknown flag: --nosuch"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      // Inside a group the message shows the letters from the failing one on.
      {{"-ax"}, "unknown shorthand flag: 'x' in -x"},
      {{"-xa"}, "unknown shorthand flag: 'x' in -xa"},
      {{"-avxa"}, "unknown shorthand flag: 'x' in -xa"},
      {{"--user"}, "flag needs an argument: --user"},
      {{"-u"}, "flag needs an argument: 'u' in -u"},
      {{"-avu"}, "flag needs an argument: 'u' in -u"},
      {{"--all=maybe"}, "invalid argument \"maybe\" for \"-a, --all\" flag: want true or false"},
      {{"--force="}, "invalid argument \"\" for \"--force\" flag: want true or false"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      // The first bad word ends the parse, even with good words after it.
      {{"--all", "--nope", "--user"}, "unknown flag: --nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result<std::vector<std::string>> result = flags_.Parse(c.words);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(result.error().is<FlagError>());
  }
}

TEST_F(FlagSetTest, EachParseStartsFromTheDefaults) {
  // Moves three values off their defaults, so the next parse has something to restore.
  ASSERT_TRUE(flags_.Parse(std::vector<std::string>{"-u", "bob", "-a", "--verbose=false"}));
  // `changed` tells a flag that was given from one resting at its default, and Parse resets it
  // too.
  EXPECT_TRUE(flags_.Lookup("user")->changed);
  ASSERT_TRUE(flags_.Parse(std::vector<std::string>{"--force"}));
  EXPECT_EQ(user_, "nginx");
  EXPECT_FALSE(all_);
  EXPECT_TRUE(verbose_);
  EXPECT_TRUE(force_);
  EXPECT_FALSE(flags_.Lookup("user")->changed);
  EXPECT_TRUE(flags_.Lookup("force")->changed);
}

TEST_F(FlagSetTest, DeclaringSetsTheDefaultAndLookupsFindBothNames) {
  EXPECT_EQ(user_, "nginx");
  EXPECT_TRUE(verbose_);
  EXPECT_EQ(flags_.LookupShorthand('r'), flags_.Lookup("root-path"));
  // force was declared with '\0', and its first letter does not become a shorthand by itself.
  EXPECT_EQ(flags_.LookupShorthand('f'), nullptr);
  EXPECT_EQ(flags_.GetString("user").value_or(""), "nginx");
  EXPECT_EQ(flags_.GetBool("verbose").value_or(false), true);
  // Asking for a text flag as a bool gives an empty result, just as an unknown name does.
  EXPECT_FALSE(flags_.GetBool("user").has_value());
  EXPECT_FALSE(flags_.GetString("nosuch").has_value());
}

TEST_F(FlagSetTest, ClashingDeclarationsAreProgrammingErrors) {
  std::string other;
  // The first two calls reuse a long name and a shorthand. The other names could not be read back
  // from a command line: an empty one would look like --, and a=b like flag a with the value b.
  EXPECT_THROW(flags_.String(&other, "user", 'x', "", ""), std::logic_error);
  EXPECT_THROW(flags_.String(&other, "owner", 'u', "", ""), std::logic_error);
  EXPECT_THROW(flags_.String(&other, "", 'x', "", ""), std::logic_error);
  EXPECT_THROW(flags_.String(&other, "-x", 'x', "", ""), std::logic_error);
  EXPECT_THROW(flags_.String(&other, "a=b", 'x', "", ""), std::logic_error);
}

TEST_F(FlagSetTest, FlagsWithoutAVariableKeepTheirOwnValue) {
  // With a null pointer the value lives in the flag itself and is read through GetBool and
  // GetString.
  flags_.Bool(nullptr, "dry-run", 'n', false, "");
  flags_.String(nullptr, "label", 'l', "none", "");
  ASSERT_TRUE(flags_.Parse(std::vector<std::string>{"-n", "--label", "x"}));
  EXPECT_EQ(flags_.GetBool("dry-run").value_or(false), true);
  EXPECT_EQ(flags_.GetString("label").value_or(""), "x");
}

TEST_F(FlagSetTest, ClassifyWordTellsWhichWordsAreFlagValues) {
  struct Case {
    const char* word;
    WordKind kind;
  };
  // kFlagAndValue means that the next word belongs to this one. -u and -au end in a text flag with
  // nothing behind it, whereas -ux and -u= carry their value, empty or not. Unknown flags count as
  // taking no value, so the word after them is not skipped.
  const Case cases[] = {
      {"--", WordKind::kEndOfFlags},
      {"add", WordKind::kPositional},
      {"-", WordKind::kPositional},
      {"", WordKind::kPositional},
      {"--user", WordKind::kFlagAndValue},
      {"--user=x", WordKind::kFlag},
      {"--all", WordKind::kFlag},
      {"--nosuch", WordKind::kFlag},
      {"-u", WordKind::kFlagAndValue},
      {"-ux", WordKind::kFlag},
      {"-au", WordKind::kFlagAndValue},
      {"-av", WordKind::kFlag},
      {"-u=", WordKind::kFlag},
      {"-x", WordKind::kFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ClassifyWord(flags_, c.word), c.kind);
  }
}

}  // namespace
}  // namespace binkeeper::cli
