// The rebuild pass of the built executable against what happens beside it: a second pass
// started while one runs, and a termination signal in the middle of a build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fixed_path_fixture.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::testing {
namespace {

namespace fs = std::filesystem;

// Processes whose working directory is `dir`, as "pid (command)"; zombies left out.
std::vector<std::string> ProcessesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "cwd", ec).string() != dir || ec) continue;
    const std::string stat = ReadFile((entry.path() / "stat").string());
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.substr(close + 2, 1) == "Z") continue;
    found.push_back(stat.substr(0, close + 1));
  }
  return found;
}

class PassTest : public FixedPathTest {
 protected:
  void SetUp() override {
    FixedPathTest::SetUp();
    if (IsSkipped()) return;
    SetUpStore();
    fs::create_directories(bin_);
  }

  /// A project directory with its program that nobody owns, registered for nobody:nogroup.
  std::string AddProject(const std::string& name) {
    const std::string root = work_ + "/" + name;
    fs::create_directories(work_);
    runner::testing::MakeProgramTree(root, "app", "nobody", "nogroup");
    const ProcessResult add = Run({BINKEEPER_EXE, "add", "-r", root, "-b", "app", "-s",
                                   name + ".service", "-u", "nobody", "-g", "nogroup"});
    EXPECT_EQ(add.status, 0) << add.err;
    return root;
  }

  std::map<std::string, std::string> PathEnv() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  std::string bin_ = work_ + "/bin";
  std::string log_ = work_ + "/calls.log";
};

TEST_F(PassTest, TwoPassesAtOnceBuildEachStaleProgramOnce) {
  for (const char* name : {"a", "b", "c"}) AddProject(name);
  // A program is stale until its build has left a mark beside it; each build takes a moment,
  // so that two passes that did not wait for each other would both find all three stale.
  runner::testing::WriteFakeTools(
      bin_, log_,
      {.probe = "if [ -e \"$3.built\" ]; then v=go1.21.4; else v=go1.20.1; fi; echo \"$3: $v\"",
       .build = "sleep 1; touch \"$PWD/app.built\"; echo \"built ${PWD##*/}\""},
      work_);
  const ProcessResult both = Run({BINKEEPER_EXE}, PathEnv(),
                                 "\"$1\" cron > \"$0.1\" 2>&1 & \"$1\" cron > \"$0.2\" 2>&1 & "
                                 "wait %1; a=$?; wait %2; b=$?; echo \"$a $b\"",
                                 std::chrono::seconds(120));
  EXPECT_EQ(both.out, "0 0\n") << both.err;
  int builds = 0;
  for (const std::string& line : runner::testing::ReadLines(log_)) {
    if (line.starts_with("go build")) ++builds;
  }
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(Query(DbFile(), "SELECT project_logentries, content FROM logentries ORDER BY id"),
            (std::vector<std::string>{"1|built a\n", "2|built b\n", "3|built c\n"}));
}

TEST_F(PassTest, TerminatingAPassEndsTheBuildItRunsAndRemovesItsFile) {
  const std::string root = AddProject("a");
  runner::testing::WriteFakeTools(
      bin_, log_,
      {.probe = "echo \"$3: go1.20.1\"",
       .build = "[ -s \"$3\" ] || exit 1; sleep 300 & echo $! > started.tmp; mv started.tmp "
                "started; wait"},
      work_);

  // binkeeper cron in the private namespace: unshare and sh both exec, so this process is
  // binkeeper itself by the time the build starts.
  std::vector<std::string> argv = {"unshare",
                                   "--mount",
                                   "--propagation",
                                   "private",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$0\" /var/lib && "
                                   "mount -t tmpfs -o mode=0755 tmpfs /var/cache && "
                                   "exec \"$1\" cron",
                                   varlib_,
                                   BINKEEPER_EXE};
  const std::vector<std::string> env = EnvironmentWith(PathEnv());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Until the build has started, or 60 s.
  for (int i = 0; i < 600 && !fs::exists(root + "/started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(root + "/started")) << "the build never started";
  ASSERT_FALSE(ProcessesIn(root).empty());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The signal reached the build's whole group; give the dying a moment to be gone.
  std::vector<std::string> left = ProcessesIn(root);
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = ProcessesIn(root);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  const std::string sleeper = ReadFile(root + "/started");
  EXPECT_FALSE(fs::exists("/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/cwd"));
  // The build had written its file; it went with the pass, and the program stayed.
  EXPECT_EQ(runner::testing::Names(root), (std::vector<std::string>{"app", "started"}));
  EXPECT_EQ(ReadFile(root + "/app"), "old program\n");
}

}  // namespace
}  // namespace binkeeper::testing
