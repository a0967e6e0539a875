// What a program's user can do to the run of it: stop the child before its exec, and leave
// processes behind that escape the program's group and session. Neither may hold the caller
// past the time limit, and nothing the program started may outlive the run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lib/sys/process.hpp"
#include "lib/sys/process_testing.hpp"
#include "testing/system_user.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sys {
namespace {

using Clock = std::chrono::steady_clock;

// The processes whose parent is this process, zombies included.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    if (std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1) == ::getpid()) {
      children.push_back(std::atoi(name.c_str()));
    }
  }
  return children;
}

// True when no process (not even a zombie) has the id any more.
bool Gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The ids a script wrote into `file`, one a line.
std::vector<pid_t> IdsIn(const std::string& file) {
  std::vector<pid_t> ids;
  std::ifstream in(file);
  for (pid_t id = 0; in >> id;) ids.push_back(id);
  return ids;
}

class StopBeforeExec {
 public:
  explicit StopBeforeExec(StopBeforeExecTest which) { StopBeforeExecForTesting(std::move(which)); }
  ~StopBeforeExec() { StopBeforeExecForTesting({}); }
};

TEST(ProcessEndTest, AChildStoppedBeforeItsExecIsKilledAtTheLimit) {
  // As the attack goes: the child runs as a user, who stops it between setuid and exec.
  std::optional<binkeeper::testing::SystemUser> user;
  ProgramOptions options;
  options.capture_stdout = true;
  options.timeout = std::chrono::milliseconds(700);
  if (::geteuid() == 0) {
    user.emplace();
    ASSERT_TRUE(user->made());
    options.credentials =
        Credentials{.uid = user->uid(), .gid = user->gid(), .groups = {user->gid()}};
  }
  const StopBeforeExec stop([](std::string_view name, const std::vector<std::string>&,
                               const ProgramOptions&) { return name == "true"; });
  const auto started = Clock::now();
  auto run = RunProgram("true", {}, options);
  const auto took = Clock::now() - started;
  ASSERT_FALSE(run.has_value()) << "the stopped child ran";
  ASSERT_NE(run.error().as<TimeoutError>(), nullptr) << run.error().message();
  EXPECT_EQ(run.error().message(), "killed after 700ms");
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(ChildrenOfThisProcess(), std::vector<pid_t>{}) << "the child was left";

  // A run that is not picked still goes through.
  EXPECT_TRUE(RunProgram("echo", {"ok"}, options).has_value());
}

TEST(ProcessEndTest, WhatLeavesTheGroupEndsWithTheProgram) {
  binkeeper::testing::TempDir dir("binkeeper-process-end");
  const std::string ids = dir.File("ids");
  // A daemon that notes its id and waits a moment before it writes, so that whatever reaches
  // the output after the program's end came from a process left running.
  const std::string daemon = dir.File("daemon");
  std::ofstream(daemon) << "echo $$ >> \"$1\"; sleep 1; while :; do echo late; sleep 0.1; done\n";
  struct Case {
    const char* name;
    std::string script;  // "$1": the daemon, "$2": the file of ids
  };
  const Case cases[] = {
      {"setsid and a double fork", "(setsid sh \"$1\" \"$2\" &); sleep 0.5; echo done"},
      {"a session leader that is still alive, with a daemon of its own",
       "setsid sh -c 'sh \"$1\" \"$2\" & echo $$ >> \"$2\"; sleep 300' sh \"$1\" \"$2\" & "
       "sleep 0.5; echo done"},
      {"a process group of its own", "set -m; sh \"$1\" \"$2\" & sleep 0.5; echo done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ids);
    ProgramOptions options;
    options.capture_stdout = true;
    options.timeout = std::chrono::seconds(30);
    const auto started = Clock::now();
    auto run = RunProgram("sh", {"-c", c.script, "sh", daemon, ids}, options);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(run->out, "done\n");
    // Not the drain's bound of five seconds for a pipe that something still holds.
    EXPECT_LT(took, std::chrono::seconds(3));
    const std::vector<pid_t> escaped = IdsIn(ids);
    EXPECT_FALSE(escaped.empty()) << "the script started nothing";
    for (pid_t pid : escaped) EXPECT_TRUE(Gone(pid)) << pid << " is still there";
    EXPECT_EQ(ChildrenOfThisProcess(), std::vector<pid_t>{});
  }
}

TEST(ProcessEndTest, AProgramKilledAtItsLimitTakesItsDaemonsAlong) {
  binkeeper::testing::TempDir dir("binkeeper-process-end");
  const std::string ids = dir.File("ids");
  ProgramOptions options;
  options.timeout = std::chrono::milliseconds(800);
  auto run = RunProgram(
      "sh",
      {"-c", "(setsid sh -c 'echo $$ >> \"$1\"; sleep 300' sh \"$1\" &); sleep 300", "sh", ids},
      options);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "killed after 800ms");
  const std::vector<pid_t> escaped = IdsIn(ids);
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_TRUE(Gone(escaped[0]));
  EXPECT_EQ(ChildrenOfThisProcess(), std::vector<pid_t>{});
}

TEST(ProcessEndTest, ChildrenThisProcessHadBeforeTheRunAreLeftAlone) {
  const pid_t mine = ::fork();
  if (mine == 0) {
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(mine, 0);
  EXPECT_TRUE(RunProgram("sh", {"-c", "(setsid sleep 30 &); true"}, false).has_value());
  EXPECT_FALSE(Gone(mine));
  int status = 0;
  EXPECT_EQ(::waitpid(mine, &status, WNOHANG), 0) << "ended or reaped by the run";
  ::kill(mine, SIGKILL);
  ::waitpid(mine, &status, 0);
  EXPECT_EQ(ChildrenOfThisProcess(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace binkeeper::sys
