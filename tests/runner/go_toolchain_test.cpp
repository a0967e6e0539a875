// The pass against the real Go toolchain: tiny modules without dependencies, built in the
// test's directory with no network, and a program made stale by rewriting the version it
// carries.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/sys/process.hpp"
#include "lib/sys/workdir.hpp"
#include "runner/runner.hpp"
#include "runner/runner_fixture.hpp"

namespace binkeeper::runner {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class GoToolchainTest : public testing::RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    if (HasFatalFailure()) return;
    // What root's environment under a scheduler lacks, and what keeps the toolchain local
    // and offline. One build cache beside the executable serves every run of these tests.
    ::setenv("HOME", MakeDir("home").c_str(), 1);
    ::setenv("GOPATH", MakeDir("gopath").c_str(), 1);
    ::setenv("GOCACHE", (fs::path(BINKEEPER_EXE).parent_path() / "go-build-cache").c_str(), 1);
    ::setenv("GOTOOLCHAIN", "local", 1);
    ::setenv("GOFLAGS", "-buildvcs=false", 1);
    ::setenv("GOPROXY", "off", 1);
    ::setenv("GO111MODULE", "on", 1);
    auto version = getCurrentGoVersion();
    if (!version) GTEST_SKIP() << "no Go toolchain here: " << version.error().message();
    toolchain_ = *version;
  }

  /// A module "example.com/<name>" in its own directory; returns the directory.
  std::string Module(const std::string& name, const std::string& main_body) {
    const std::string root = MakeDir(name);
    std::ofstream(root + "/go.mod") << "module example.com/" << name << "\n\ngo 1.19\n";
    std::ofstream(root + "/main.go") << "package main\n\n" << main_body;
    return root;
  }

  /// Builds the module in `root` as its administrator would have, before binkeeper.
  void Build(const std::string& root) {
    ASSERT_FALSE(sys::Chdir(root));
    auto built = sys::Output("go", {"build"});
    ASSERT_TRUE(built.has_value()) << built.error().message();
    ASSERT_FALSE(sys::Chdir(cwd_));
  }

  /// Makes `file` look built by another release: every copy of the toolchain's version is
  /// rewritten to another of the same length, so that "go version <file>" names that release,
  /// and so is the action part of its build id, which "go build" would otherwise take as
  /// proof that the file is up to date and leave it as it is.
  void MakeStale(const std::string& file) {
    auto build_id = sys::Output("go", {"tool", "buildid", file});
    ASSERT_TRUE(build_id.has_value()) << build_id.error().message();
    const std::string old_id = build_id->substr(0, build_id->find('\n'));
    ASSERT_FALSE(old_id.empty());
    std::string new_id = old_id;
    new_id.front() = new_id.front() == 'A' ? 'B' : 'A';
    std::string old_version = toolchain_;
    old_version.back() = old_version.back() == '0' ? '1' : '0';

    std::string bytes = ReadFile(file);
    auto replace_all = [&bytes](const std::string& from, const std::string& to) {
      size_t copies = 0;
      for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
        bytes.replace(at, from.size(), to);
        ++copies;
      }
      return copies;
    };
    ASSERT_GT(replace_all(toolchain_, old_version), 0u);
    ASSERT_GT(replace_all(old_id, new_id), 0u);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    auto probed = getVersionOfFile(file);
    ASSERT_TRUE(probed.has_value()) << probed.error().message();
    ASSERT_EQ(*probed, old_version);
  }

  std::string toolchain_;
};

TEST_F(GoToolchainTest, StaleProgramIsRebuiltReownedAndLoggedFreshOneIsLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a program to nobody:nogroup needs root";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";

  const std::string fresh = Module("fresh", "func main() { println(\"fresh\") }\n");
  const std::string stale = Module("stale", "func main() { println(\"stale\") }\n");
  Build(fresh);
  Build(stale);
  MakeStale(stale + "/stale");
  const std::string stale_before = ReadFile(stale + "/stale");
  const std::string fresh_before = ReadFile(fresh + "/fresh");

  const int64_t fresh_id = InsertProject(fresh, "fresh", "nobody", "nogroup");
  const int64_t stale_id = InsertProject(stale, "stale", "nobody", "nogroup");
  const Error err = NewRunner(*client_).Run();
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(getVersionOfFile(stale + "/stale").value_or("?"), toolchain_);
  EXPECT_TRUE(ReadFile(stale + "/stale") != stale_before) << "the stale program is unchanged";
  struct stat st {};
  ASSERT_EQ(::stat((stale + "/stale").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nogroup->gr_gid);

  EXPECT_TRUE(ReadFile(fresh + "/fresh") == fresh_before) << "the fresh program was rewritten";
  ASSERT_EQ(::stat((fresh + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // "go build" writes nothing on standard output when all is well.
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(stale_id) + " "});
  EXPECT_NE(stale_id, fresh_id);
  EXPECT_EQ(sys::Getwd().value_or(""), cwd_);
}

TEST_F(GoToolchainTest, CompileErrorEndsThePassWithTheCompilersMessage) {
  const std::string good = Module("good", "func main() {}\n");
  Build(good);
  const std::string broken = Module("broken", "func main() { missing() }\n");
  fs::copy_file(good + "/good", broken + "/broken");
  MakeStale(broken + "/broken");
  InsertProject(broken, "broken");

  const Error err = NewRunner(*client_).Run();
  EXPECT_THAT(err.message(), ::testing::MatchesRegex("exit status [0-9]+: # example.com/broken\n"
                                                     ".*main.go:3:15: undefined: missing"));
  EXPECT_EQ(Logentries(), std::vector<std::string>{});
}

TEST_F(GoToolchainTest, AFileThatIsNoProgramEndsThePassAtItsProbe) {
  const std::string root = MakeDir("plain");
  std::ofstream(root + "/app") << "#!/bin/sh\n";
  InsertProject(root, "app");
  const Error err = NewRunner(*client_).Run();
  EXPECT_THAT(err.message(),
              ::testing::StartsWith("\"go version\" printed no version for " + root + "/app: "));
}

}  // namespace
}  // namespace binkeeper::runner
