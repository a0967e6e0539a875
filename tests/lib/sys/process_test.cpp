#include "lib/sys/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

namespace binkeeper::sys {
namespace {

// The text of a run's error, or "ok".
template <class R>
std::string ErrorText(const R& result) {
  return result ? "ok" : result.error().message();
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // No shell sees them: substitutions, globs, separators and leading dashes stay text.
  auto out = Output("printf", {"[%s]", "$(echo x) ; *", "-n", "--", "a b", ""});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "[$(echo x) ; *][-n][--][a b][]");
}

TEST(ProcessTest, StandardInputIsTheNullDevice) {
  auto out = Output("cat", {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "");
}

TEST(ProcessTest, LargeOutputsOnBothStreamsAreRead) {
  // Far more than a pipe holds on each stream, so a reader of only one of them would hang.
  auto run = RunProgram(
      "sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero"}, true);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->out, std::string(1000000, '\0'));
  EXPECT_EQ(run->err, std::string(kStderrLimit, 'e') + " ...");
}

TEST(ProcessTest, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    std::string script;
    std::string text;
    int status;
    int signal;
  };
  const Case cases[] = {
      {"a non-zero exit", "exit 3", "exit status 3", 3, 0},
      {"standard error follows, trimmed",
       "echo out; printf '\\n  # pkg\\n  bad line \\n\\n' >&2; exit 2",
       "exit status 2: # pkg\n  bad line", 2, 0},
      {"a signal", "kill -KILL $$", "signal: killed", -1, 9},
      {"a cut inside a character drops it",
       "printf x >&2; i=0; while [ $i -lt 3000 ]; do printf '\\303\\251' >&2; i=$((i+1)); done; "
       "exit 1",
       "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Output("sh", {"-c", c.script});
    ASSERT_FALSE(run.has_value());
    const auto* exit = run.error().as<ExitError>();
    ASSERT_NE(exit, nullptr) << run.error().message();
    EXPECT_EQ(exit->status(), c.status);
    EXPECT_EQ(exit->signal(), c.signal);
    if (c.text.empty()) {
      std::string e_acute_2047;
      for (int i = 0; i < 2047; ++i) e_acute_2047 += "\xC3\xA9";
      EXPECT_EQ(run.error().message(), "exit status 1: x" + e_acute_2047 + " ...");
    } else {
      EXPECT_EQ(run.error().message(), c.text);
    }
  }
}

TEST(ProcessTest, RunDiscardsOutputAndReportsFailure) {
  EXPECT_EQ(ErrorText(RunProgram("sh", {"-c", "echo hidden"}, false)), "ok");
  auto quiet = RunProgram("sh", {"-c", "echo hidden; echo shown >&2"}, false);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->out, "");
  EXPECT_EQ(quiet->err, "shown");
  EXPECT_FALSE(sys::Run("true", {}));
  EXPECT_EQ(sys::Run("false", {}).message(), "exit status 1");
}

TEST(ProcessTest, ProgramsThatCannotStart) {
  auto missing = Output("binkeeper-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().as<StartError>(), nullptr);
  EXPECT_EQ(missing.error().message(),
            "exec: \"binkeeper-no-such-program\": executable file not found in $PATH");

  EXPECT_EQ(sys::Run("/nonexistent/prog", {}).message(),
            "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, OptionsSetTheDirectoryEnvironmentAndGroupOfTheChild) {
  ProgramOptions options;
  options.capture_stdout = true;
  options.dir = "/";
  options.env = std::vector<std::string>{"ONLY=this"};
  const auto cwd = std::filesystem::current_path();
  // pid and process group (fields 1 and 5 of stat): its own group.
  auto run = RunProgram(
      "sh", {"-c", "pwd; env | grep -v '^PWD=' | sort; set -- $(cat /proc/$$/stat); [ $1 = $5 ]"},
      options);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->out, "/\nONLY=this\n");
  EXPECT_EQ(std::filesystem::current_path(), cwd);

  options.dir = "/nonexistent/dir";
  EXPECT_EQ(ErrorText(RunProgram("true", {}, options)),
            "chdir /nonexistent/dir: no such file or directory");
}

TEST(ProcessTest, CredentialsAreThoseOfTheChild) {
  ProgramOptions options;
  options.capture_stdout = true;
  options.credentials = Credentials{.uid = 65534, .gid = 65534, .groups = {65534}};
  if (::geteuid() != 0) {
    EXPECT_EQ(ErrorText(RunProgram("true", {}, options)),
              "fork/exec true: setgroups: operation not permitted");
    return;
  }
  auto run = RunProgram("sh", {"-c", "echo $(id -u) $(id -g) $(id -G)"}, options);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->out, "65534 65534 65534\n");
}

}  // namespace
}  // namespace binkeeper::sys
