/*
 * Runs cron and start in process against a real SQLite file, with scripts standing in for the Go
 * tools. A typical test sets the store up, adds a project, writes scripts that give the wanted
 * answers and runs a command. Beside the status and the streams, the calls log is the main
 * evidence: it shows which tools a pass started and in what order, and stays empty when a command
 * stopped before using them. Start loops until a pass fails, so its tests arrange a failure to
 * make it return.
 */
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/command_fixture.hpp"
#include "cmd/commands.hpp"
#include "lib/cli/help.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::cmd {
namespace {

using runner::testing::FakeTools;
using runner::testing::ReadLines;
using Rows = std::vector<std::vector<std::string>>;

// cron and start with a stand-in for "go" first on PATH. The projects belong to
// nobody:nogroup as root, else to this process's user, and the test's directory is open to
// them.
class CronStartTest : public testing::CommandTest {
 protected:
  // Giving files to another user needs root, so without it the project has to belong to this
  // process's own user and group. Both names must be settled before MakeProgramTree uses them. The
  // default scripts serve the tests that write none of their own.
  void SetUp() override {
    if (::geteuid() != 0) {
      user_ = ::getpwuid(::geteuid())->pw_name;
      group_ = ::getgrgid(::getegid())->gr_name;
    }
    ::chmod(dir_.str().c_str(), 0755);
    ::mkdir(bin_dir_.c_str(), 0755);
    runner::testing::MakeProgramTree(dir_.File("app"), "app", user_, group_);
    WriteTools({});
  }

  void WriteTools(const FakeTools& tools) {
    runner::testing::WriteFakeTools(bin_dir_, log_, tools);
  }

  // The project is added by the command itself, so the store must be set up first. A failed ASSERT
  // leaves this helper, not the calling test.
  void AddProject() {
    ASSERT_EQ(Run({"add", "-r", dir_.File("app"), "-b", "app", "-s", "app.service", "-u", user_,
                   "-g", group_}),
              0)
        << err_.str();
  }

  std::string user_ = "nobody";
  std::string group_ = "nogroup";

  // Members are initialised in the order declared, and path_ reads bin_dir_, so bin_dir_ has to
  // come before it.
  std::string bin_dir_ = dir_.File("bin");
  std::string log_ = dir_.File("calls.log");
  runner::testing::FirstOnPath path_{bin_dir_};
};

TEST_F(CronStartTest, CronOnAnEmptyStoreRunsNothing) {
  SetUpStore();
  // With no projects not even the toolchain's version is asked for, and the extra word is ignored.
  EXPECT_EQ(Run({"cron", "extra"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(CronStartTest, CronRebuildsAStaleProgramSilently) {
  SetUpStore();
  AddProject();
  // The probe reports go1.20.1, which the pass treats as out of date, so the build script runs.
  // Its output goes to the logentries table under project 1 and not to cron's streams.
  WriteTools({.probe = "echo \"$3: go1.20.1\"", .build = "echo ok"});
  EXPECT_EQ(Run({"cron"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(testing::Sql(env_.db_file, "SELECT project_logentries, content FROM logentries"),
            (Rows{{"1", "ok\n"}}));
}

TEST_F(CronStartTest, CronReportsAFailingProbeWithItsUsage) {
  SetUpStore();
  AddProject();
  WriteTools({.probe = "echo \"could not read Go build info from $3\" >&2; exit 1"});
  EXPECT_EQ(Run({"cron"}), 1);
  EXPECT_EQ(out_.str(), "");
  const std::string program = dir_.File("app") + "/app";
  EXPECT_EQ(err_.str(), "Error: project 1 (" + program +
                            "): exit status 1: could not read Go build info from " + program +
                            "\n" + cli::UsageText(cronCmd) + "\n");
}

TEST_F(CronStartTest, APassRefusesAStateOthersMayWrite) {
  struct Case {
    const char* name;
    bool dir;  // else the database file
    mode_t mode;
  };
  const Case cases[] = {{"a directory all may write", true, 0777},
                        {"a directory its group may write", true, 0775},
                        {"a file all may write", false, 0666},
                        {"a file its group may write", false, 0664}};
  SetUpStore();
  AddProject();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.dir ? env_.state_dir : env_.db_file;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    for (const char* command : {"cron", "start"}) {
      // Start waits one period before its first pass, so a short one keeps the refusal quick.
      env_.pass_period = std::chrono::milliseconds(1);
      EXPECT_EQ(Run({command}), 1) << command;
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
      EXPECT_EQ(ErrorLine(), "Error: refusing to run: " + path + " is owned by uid " +
                                 std::to_string(::geteuid()) + " with mode " + mode +
                                 ", so others could change what is built as whom; make it "
                                 "root's and writable by root alone: chown root:root " +
                                 path + " && chmod " + (c.dir ? "755 " : "600 ") + path);
    }
    // Each case is undone before the next, so one path at a time is wrong. The file goes back to
    // 0644, readable by others, which the run after the loop has to tighten to 0600.
    ASSERT_EQ(::chmod(path.c_str(), c.dir ? 0755 : 0644), 0);
  }
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
  // Put right, the pass runs; a file that others may read, as earlier versions left it,
  // becomes root's alone, since whoever opens it can lock it against the pass's writes.
  EXPECT_EQ(Run({"cron"}), 0) << err_.str();
  EXPECT_EQ(ReadLines(log_).size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(env_.db_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CronStartTest, APassRefusesAStateOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "a state of another user's needs root to make";
  SetUpStore();
  AddProject();
  // The owner alone is wrong here: the mode stays 0600, which no pass objects to.
  ASSERT_EQ(::chown(env_.db_file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Run({"cron"}), 1);
  EXPECT_THAT(ErrorLine(), ::testing::StartsWith("Error: refusing to run: " + env_.db_file +
                                                 " is owned by uid 65534 with mode 0600"));
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

// The toolchain script counts the plain go version lines in the log, its own call included; the
// anchors in the pattern keep the go version -m probes out of the count. So n is 1 and 2 in the
// passes that succeed and 3 in the one that fails.
TEST_F(CronStartTest, StartRunsAPassOnEveryTickUntilOneFails) {
  SetUpStore();
  AddProject();
  // The third toolchain probe fails; the two passes before it succeed without a rebuild.
  WriteTools({.toolchain = "n=$(grep -c '^go version$' \"$log\"); "
                           "if [ \"$n\" -ge 3 ]; then echo \"pass $n fails\" >&2; exit 1; fi; "
                           "echo 'go version go1.21.4 linux/amd64'"});
  env_.pass_period = std::chrono::milliseconds(30);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"start"}), 1);
  // No pass at the start: three ticks came first.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 3 * env_.pass_period);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Error: exit status 1: pass 3 fails\n" + cli::UsageText(startCmd) + "\n");
  const std::string probe = "go version -m -- " + dir_.File("app") + "/app";
  // Two passes of two calls each, then a third that ends at the version call. That failure belongs
  // to no project, so the error above has no project prefix.
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", probe, "go version", probe, "go version"}));
}

TEST_F(CronStartTest, StartTakesUpAProjectAddedWhileItRuns) {
  SetUpStore();
  WriteTools({.probe = "echo \"no build info in $3\" >&2; exit 1"});
  env_.pass_period = std::chrono::milliseconds(10);
  // Passes over the empty store run no program; the project added meanwhile ends the loop
  // at the first pass that sees it.
  std::thread adder([this] {
    // The pause leaves time for several 10 ms ticks over the empty store. InsertProject then
    // writes over its own connection; Run would clear the streams that start is using.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    InsertProject("5", dir_.File("app"), "app", "app.service", user_, group_);
  });
  EXPECT_EQ(Run({"start"}), 1);
  adder.join();
  const std::string program = dir_.File("app") + "/app";
  EXPECT_EQ(ErrorLine(),
            "Error: project 5 (" + program + "): exit status 1: no build info in " + program);
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{
                                 "go version", "go version -m -- " + dir_.File("app") + "/app"}));
}

// The names in a folder, sorted, each with its size; none when it does not exist.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a missing folder yields no entries instead of an exception. The sizes reveal a
  // file that grew, and the sort is needed because the iterator's order is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string() + " " +
                    std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CronStartTest, WithoutASetUpStateEveryCommandNamesTheFileAndMakesNothing) {
  struct Case {
    const char* name;
    std::function<void(const Env&)> arrange;
    std::string reason;         // what SQLite says of the file
    bool store_says_so = true;  // list and add meet the same reason in the store
  };
  const Case cases[] = {
      {"no state directory", [](const Env&) {}, "unable to open database file"},
      {"the directory without the file",
       [](const Env& env) { ASSERT_EQ(::mkdir(env.state_dir.c_str(), 0755), 0); },
       "unable to open database file"},
      {"an empty file",
       [](const Env& env) {
         ASSERT_EQ(::mkdir(env.state_dir.c_str(), 0755), 0);
         // This leaves a file of zero bytes, which SQLite opens as an empty database, so the error
         // is about a table and not the file.
         std::ofstream(env.db_file).flush();
       },
       "no such table: projects"},
      {"a database without the log entries",
       [](const Env& env) {
         ASSERT_EQ(::mkdir(env.state_dir.c_str(), 0755), 0);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(env.db_file.c_str(), &db), SQLITE_OK);
         // Projects has just an id column here, so list and add are not expected to name
         // logentries, and store_says_so is false.
         ASSERT_EQ(
             sqlite3_exec(db, "CREATE TABLE projects (id INTEGER)", nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(db);
       },
       "no such table: logentries", false},
  };
  // A day would pass before a first pass; start must not wait for it to fail.
  env_.pass_period = std::chrono::hours(24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(env_.state_dir);
    c.arrange(env_);
    const auto before = Listing(env_.state_dir);
    for (const char* command : {"cron", "start"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(Run({command}), 1);
      EXPECT_EQ(ErrorLine(), "Error: failed opening connection to sqlite: " + c.reason + ": " +
                                 env_.db_file + " (binkeeper setup creates it)");
      EXPECT_EQ(Listing(env_.state_dir), before) << "the state was changed";
    }
    // list and add give the store's own error, with the file and the same hint.
    if (!c.store_says_so) continue;
    // Add gets complete flags, since an empty one would be refused before the store is used.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"},
          std::vector<std::string>{"add", "-r", "/srv/a", "-b", "a", "-s", "a.service"}}) {
      SCOPED_TRACE(command[0]);
      EXPECT_EQ(Run(command), 1);
      EXPECT_EQ(ErrorLine(),
                "Error: " + c.reason + ": " + env_.db_file + " (binkeeper setup creates it)");
      EXPECT_EQ(Listing(env_.state_dir), before) << "the state was changed";
    }
  }
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(CronStartTest, TheBuildTimeLimitComesFromTheEnvironment) {
  SetUpStore();
  AddProject();
  WriteTools({.probe = "echo \"$3: go1.20.1\"", .build = "sleep 30"});
  // In turn: no duration at all, a number without a unit, a negative one and zero. The empty log
  // below shows that they are refused before a tool runs.
  for (const char* bad : {"soon", "10", "-1m", "0"}) {
    SCOPED_TRACE(bad);
    env_.build_timeout = bad;
    EXPECT_EQ(Run({"cron"}), 1);
    EXPECT_THAT(ErrorLine(), ::testing::StartsWith("Error: BINKEEPER_BUILD_TIMEOUT=\"" +
                                                   std::string(bad) + "\": "));
  }
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
  // The build script sleeps for 30 seconds, far past this limit, so the pass has to kill it, and
  // the error repeats the limit.
  env_.build_timeout = "1.5s";
  EXPECT_EQ(Run({"cron"}), 1);
  EXPECT_EQ(ErrorLine(),
            "Error: project 1 (" + dir_.File("app") + "/app): go build: killed after 1.5s");
}

}  // namespace
}  // namespace binkeeper::cmd
