// The pass against what a project's user can do with the programs it runs for them, with the
// real Go toolchain and trees of throw-away users: stop a program before its exec, read what
// root's environment holds, and leave a daemon behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/sys/process.hpp"
#include "lib/sys/process_testing.hpp"
#include "runner/fake_tools.hpp"
#include "runner/go_module.hpp"
#include "runner/runner.hpp"
#include "runner/runner_fixture.hpp"
#include "testing/system_user.hpp"

namespace binkeeper::runner {
namespace {

namespace fs = std::filesystem;
using binkeeper::testing::SystemUser;
using testing::WriteScript;

constexpr const char* kCgoMain =
    "package main\n\n"
    "// static int one(void) { return 1; }\n"
    "import \"C\"\n\n"
    "func main() { println(C.one()) }\n";

class IsolationTest : public testing::RunnerTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "trees and builds of other users need root";
    RunnerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    go_env_.emplace(dir_.str());
    auto version = getCurrentGoVersion();
    if (!version) GTEST_SKIP() << "no Go toolchain here: " << version.error().message();
    toolchain_ = *version;
  }

  void TearDown() override {
    sys::StopBeforeExecForTesting({});
    go_env_.reset();
    RunnerTest::TearDown();
  }

  /// Sets a variable of this process's environment for the rest of the test.
  void SetEnv(const std::string& name, const std::string& value) { go_env_->Set(name, value); }

  /// A user with a home of their own under the test's directory whose ~/.config/go/env names
  /// `cc_script` (written into their home) as the C compiler.
  void GiveCompiler(const SystemUser& user, const std::string& home, const std::string& cc_script) {
    fs::create_directories(home + "/.config/go");
    WriteScript(home + "/cc", cc_script);
    std::ofstream(home + "/.config/go/env") << "CC=" << home << "/cc\n";
    testing::GiveTree(home, user.uid(), user.gid());
  }

  std::optional<testing::FixtureGoEnv> go_env_;
  std::string toolchain_;
};

TEST_F(IsolationTest, ACgoBuildSeesNoneOfRootsSecretsAndReadsTheUsersOwnGoEnv) {
  if (::system("command -v gcc > /dev/null") != 0) GTEST_SKIP() << "no gcc here";
  const std::string home = dir_.File("home-cgo");
  SystemUser user(home);
  ASSERT_TRUE(user.made());
  // The compiler wrapper of the user's own settings notes what it was given.
  GiveCompiler(user, home, "env > \"$HOME/cc.env\"\nexec gcc \"$@\"\n");
  // Root's: an agent, a cloud key, a proxy with its password, and settings of its own whose
  // compiler would fail the build if the user's go read them.
  const std::string root_config = MakeDir("root-config");
  fs::create_directories(root_config + "/go");
  std::ofstream(root_config + "/go/env") << "CC=/bin/false\n";
  const std::string root = dir_.File("cgo");
  testing::StaleProgram(root, "cgo", kCgoMain, toolchain_, user.uid(), user.gid());
  // Set after root's own build, which they would fail. The proxy is never asked: a module
  // without requirements needs none.
  SetEnv("SSH_AUTH_SOCK", "/tmp/binkeeper-agent.sock");
  SetEnv("AWS_SECRET_ACCESS_KEY", "binkeeper-aws-secret");
  SetEnv("XDG_CONFIG_HOME", root_config);
  SetEnv("XDG_RUNTIME_DIR", "/run/user/0");
  SetEnv("GOENV", root_config + "/go/env");
  SetEnv("CGO_ENABLED", "1");
  SetEnv("GOPROXY", "https://bob:binkeeper-proxy-secret@proxy.invalid,off");
  InsertProject(root, "cgo", user.name(), user.name());

  const Error err = NewRunner(*client_, TestOptions()).Run();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(getVersionOfFile(root + "/cgo").value_or("?"), toolchain_);

  const std::string seen = testing::FileText(home + "/cc.env");
  ASSERT_FALSE(seen.empty()) << "the compiler of the user's own go env never ran";
  for (const char* leaked :
       {"SSH_AUTH_SOCK", "AWS_SECRET_ACCESS_KEY", "binkeeper-aws-secret", "XDG_CONFIG_HOME",
        "XDG_RUNTIME_DIR", "root-config", "binkeeper-proxy-secret", "bob"}) {
    EXPECT_EQ(seen.find(leaked), std::string::npos) << leaked << " reached the build:\n" << seen;
  }
  // go names the settings file it read to the tools it runs: the user's own.
  EXPECT_THAT(seen, ::testing::HasSubstr("\nGOENV=" + home + "/.config/go/env\n"));
  EXPECT_THAT(seen, ::testing::HasSubstr("\nHOME=" + home + "\n"));
  EXPECT_THAT(seen, ::testing::HasSubstr("GOPROXY=https://proxy.invalid,off\n"));
  EXPECT_THAT(seen, ::testing::HasSubstr("GOFLAGS=-buildvcs=false\n"));
}

TEST_F(IsolationTest, ABuildStoppedBeforeItsExecIsKilledAtTheLimitAndTheNextProjectIsRebuilt) {
  SystemUser stopper(dir_.File("home-stopper"));
  SystemUser other(dir_.File("home-other"));
  ASSERT_TRUE(stopper.made() && other.made());
  const std::string stuck = dir_.File("stuck");
  const std::string next = dir_.File("next");
  const std::string main_go = "package main\n\nfunc main() {}\n";
  testing::StaleProgram(stuck, "stuck", main_go, toolchain_, stopper.uid(), stopper.gid());
  testing::StaleProgram(next, "next", main_go, toolchain_, other.uid(), other.gid());
  const std::string stuck_before = testing::FileText(stuck + "/stuck");
  InsertProject(stuck, "stuck", stopper.name(), stopper.name());
  InsertProject(next, "next", other.name(), other.name());
  // The first project's build stops between its setuid and its exec, where its user can
  // stop it; before the mend the pass waited for it for ever, holding the pass lock.
  sys::StopBeforeExecForTesting([&stuck](std::string_view, const std::vector<std::string>& args,
                                         const sys::ProgramOptions& options) {
    return !args.empty() && args[0] == "build" && options.dir == stuck;
  });
  Options options = TestOptions();
  options.build_timeout = std::chrono::seconds(3);

  const auto started = std::chrono::steady_clock::now();
  const Error err = NewRunner(*client_, options).Run();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(err.message(), "project 1 (" + stuck + "/stuck): go build: killed after 3s");
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_TRUE(testing::FileText(stuck + "/stuck") == stuck_before);
  EXPECT_EQ(getVersionOfFile(next + "/next").value_or("?"), toolchain_);
  EXPECT_EQ(Logentries(), std::vector<std::string>{"2 "});
}

TEST_F(IsolationTest, ADaemonThatABuildStartsIsGoneWhenThePassEnds) {
  if (::system("command -v gcc > /dev/null") != 0) GTEST_SKIP() << "no gcc here";
  const std::string home = dir_.File("home-daemon");
  SystemUser user(home);
  ASSERT_TRUE(user.made());
  // Once per build: a daemon in a session of its own (setsid, then a double fork), its
  // descriptors on /dev/null so that go does not wait for it.
  GiveCompiler(user, home,
               "if mkdir \"$HOME/daemon.started\" 2>/dev/null; then\n"
               "  (setsid sh -c 'echo $$ > \"$HOME/daemon.pid\"; exec sleep 300' "
               "< /dev/null > /dev/null 2>&1 &)\n"
               "fi\n"
               "exec gcc \"$@\"\n");
  const std::string root = dir_.File("withdaemon");
  testing::StaleProgram(root, "withdaemon", kCgoMain, toolchain_, user.uid(), user.gid());
  InsertProject(root, "withdaemon", user.name(), user.name());

  const Error err = NewRunner(*client_, TestOptions()).Run();
  ASSERT_FALSE(err) << err.message();
  const std::string pid_text = testing::FileText(home + "/daemon.pid");
  ASSERT_FALSE(pid_text.empty()) << "the build started no daemon";
  const pid_t daemon = static_cast<pid_t>(std::stoi(pid_text));
  EXPECT_TRUE(::kill(daemon, 0) != 0 && errno == ESRCH) << "the daemon is still there";
  // Nothing of the user's is left running anywhere.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && fs::is_directory(entry.path()) &&
        std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) {
      EXPECT_NE(st.st_uid, user.uid()) << "left running: " << entry.path();
    }
  }
  EXPECT_EQ(Logentries().size(), 1u);
}

}  // namespace
}  // namespace binkeeper::runner
