/*
 * Starts real programs, mostly short sh scripts, and compares what comes back with exact text:
 * captured output, exit status, signal and error wording. Output and RunProgram give a result that
 * holds either the output or an error, and the tests look up the kind of error with as<...>(); Run
 * gives the error alone, which is false on success. The tests share no state. They need a POSIX
 * shell, and those about process groups and leftover children read Linux's /proc.
 */
#include "lib/sys/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <string>
#include <vector>

namespace binkeeper::sys {
namespace {

// The text of a run's error, or "ok".
template <class R>
std::string ErrorText(const R& result) {
  // The error is read only when the result holds no value.
  return result ? "ok" : result.error().message();
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  // No shell sees them: substitutions, globs, separators and leading dashes stay text.
  auto out = Output("printf", {"[%s]", "$(echo x) ; *", "-n", "--", "a b", ""});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // printf repeats its format until its arguments run out, so the brackets show where one argument
  // ends and the next begins. The last pair shows that an empty argument is passed on, not
  // dropped.
  EXPECT_EQ(*out, "[$(echo x) ; *][-n][--][a b][]");
}

TEST(ProcessTest, StandardInputIsTheNullDevice) {
  auto out = Output("cat", {});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // Without arguments cat copies standard input to its end, so an empty result means the end came
  // at once. An inherited terminal could block here.
  EXPECT_EQ(*out, "");
}

TEST(ProcessTest, LargeOutputsOnBothStreamsAreRead) {
  // Far more than a pipe holds on each stream, so a reader of only one of them would hang.
  auto run = RunProgram(
      "sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero"}, true);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  // The length is given because the text is NUL bytes, which a C string would end at.
  EXPECT_EQ(run->out, std::string(1000000, '\0'));
  EXPECT_EQ(run->err, std::string(kStderrLimit, 'e') + " ...");
}

TEST(ProcessTest, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    std::string script;
    // Empty for the one case whose expected text is built in the loop.
    std::string text;
    // -1 when a signal ended the program; signal is 0 when it exited by itself.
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
    // Fatal, because the pointer is null for another kind of error and is dereferenced next.
    ASSERT_NE(exit, nullptr) << run.error().message();
    EXPECT_EQ(exit->status(), c.status);
    EXPECT_EQ(exit->signal(), c.signal);
    if (c.text.empty()) {
      std::string e_acute_2047;
      // The script writes 1 + 3000 * 2 = 6001 bytes. The x puts the two-byte characters at odd
      // offsets, so a cut at 4096 would keep half of the 2048th; 1 + 2047 * 2 = 4095 bytes stay.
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
  // Standard error is kept even when standard output is not captured, and loses its final line
  // feed.
  EXPECT_EQ(quiet->err, "shown");
  // The sys:: is needed: in a test body a plain Run names a member of ::testing::Test.
  EXPECT_FALSE(sys::Run("true", {}));
  EXPECT_EQ(sys::Run("false", {}).message(), "exit status 1");
}

TEST(ProcessTest, ProgramsThatCannotStart) {
  auto missing = Output("binkeeper-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().as<StartError>(), nullptr);
  EXPECT_EQ(missing.error().message(),
            "exec: \"binkeeper-no-such-program\": executable file not found in $PATH");

  // A path with a slash is not searched for in PATH, so the message gives the system's own reason.
  EXPECT_EQ(sys::Run("/nonexistent/prog", {}).message(),
            "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, OptionsSetTheDirectoryEnvironmentAndGroupOfTheChild) {
  ProgramOptions options;
  options.capture_stdout = true;
  options.dir = "/";
  // Replaces the environment instead of adding to it. The shell sets PWD itself, so the script
  // filters that out.
  options.env = std::vector<std::string>{"ONLY=this"};
  const auto cwd = std::filesystem::current_path();
  // pid and process group (fields 1 and 5 of stat): its own group.
  auto run = RunProgram(
      "sh", {"-c", "pwd; env | grep -v '^PWD=' | sort; set -- $(cat /proc/$$/stat); [ $1 = $5 ]"},
      options);
  // Also the check of the process group: the script's last command compares the two fields, and
  // its status decides whether the run succeeded.
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->out, "/\nONLY=this\n");
  // The directory changes in the child only.
  EXPECT_EQ(std::filesystem::current_path(), cwd);

  options.dir = "/nonexistent/dir";
  EXPECT_EQ(ErrorText(RunProgram("true", {}, options)),
            "chdir /nonexistent/dir: no such file or directory");
}

TEST(ProcessTest, MergedOutputKeepsTheOrderAndTheEnd) {
  ProgramOptions options;
  options.merge_output = true;
  auto run = RunProgram("sh", {"-c", "echo 1; echo 2 >&2; echo 3"}, options);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->out, "1\n2\n3\n");

  // The last 11 bytes of "é" x 100 and "end": the cut falls inside a character, which goes.
  options.output_limit = 11;
  run = RunProgram(
      "sh", {"-c", "i=0; while [ $i -lt 100 ]; do printf '\\303\\251'; i=$((i+1)); done; echo end"},
      options);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  // The output is 100 * 2 + 4 = 204 bytes. Keeping 11 would cut 193 and start on the second byte
  // of a character, so 194 go and 10 stay.
  EXPECT_EQ(run->out,
            "[the first 194 bytes of the output were cut]\n\xC3\xA9\xC3\xA9\xC3\xA9"
            "end\n");

  // A failure shows the merged text, trimmed.
  options.output_limit = 0;
  // With a limit of 0 the text comes whole, with no notice of a cut.
  EXPECT_EQ(ErrorText(RunProgram("sh", {"-c", "echo out; echo err >&2; exit 4"}, options)),
            "exit status 4: out\nerr");
}

TEST(ProcessTest, ATimeLimitKillsTheWholeGroup) {
  ProgramOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.capture_stdout = true;
  // The child's own child would keep the pipe open if it were left alive.
  auto run = RunProgram("sh", {"-c", "sleep 300 & echo $!; sleep 300"}, options);
  ASSERT_FALSE(run.has_value());
  ASSERT_NE(run.error().as<TimeoutError>(), nullptr) << run.error().message();
  // The text names the limit, not the time that passed.
  EXPECT_EQ(run.error().message(), "killed after 500ms");

  // Ended in time, with something left behind in its group: that goes too.
  options.timeout = std::chrono::nanoseconds(0);
  // The sleep writes to /dev/null so that it does not hold the captured pipe open; its process id
  // is all that sh prints.
  auto quick = RunProgram("sh", {"-c", "sleep 300 > /dev/null & echo $!"}, options);
  ASSERT_TRUE(quick.has_value()) << quick.error().message();
  const std::string left = "/proc/" + quick->out.substr(0, quick->out.find('\n'));
  std::string state;
  // A killed process can stay visible for a moment, so this polls for up to 50 * 100 ms = 5 s.
  for (int i = 0; i < 50; ++i) {
    std::ifstream stat(left + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the program name in parentheses. The name may contain a parenthesis
    // itself, so the search is for the last one; a file that cannot be read leaves the text empty.
    state = text.empty() ? "gone" : text.substr(text.rfind(')') + 2, 1);
    // Z is a process that has ended but has not been reaped by its parent yet.
    if (state == "gone" || state == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

TEST(ProcessTest, CredentialsAreThoseOfTheChild) {
  ProgramOptions options;
  options.capture_stdout = true;
  options.credentials = Credentials{.uid = 65534, .gid = 65534, .groups = {65534}};
  // Setting the groups needs privilege, so an ordinary user sees that step fail and the rest is
  // left out.
  if (::geteuid() != 0) {
    EXPECT_EQ(ErrorText(RunProgram("true", {}, options)),
              "fork/exec true: setgroups: operation not permitted");
    return;
  }
  auto run = RunProgram("sh", {"-c", "echo $(id -u) $(id -g) $(id -G)"}, options);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  // The third number is the whole group list: none of the caller's other groups remain.
  EXPECT_EQ(run->out, "65534 65534 65534\n");
}

}  // namespace
}  // namespace binkeeper::sys
