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
#include "runner/go_module.hpp"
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
    if (IsSkipped() || HasFatalFailure()) return;
    // What root's environment under a scheduler lacks, and what keeps the toolchain local
    // and offline. One build cache beside the executable serves the builds these tests make
    // themselves; the pass gives each project's user caches of their own.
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
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      owner_uid_ = nobody->pw_uid;
      owner_gid_ = nogroup->gr_gid;
    } else {
      owner_uid_ = ::geteuid();
      owner_gid_ = ::getegid();
    }
  }

  void TearDown() override {
    for (const char* v :
         {"HOME", "GOPATH", "GOCACHE", "GOTOOLCHAIN", "GOFLAGS", "GOPROXY", "GO111MODULE"}) {
      ::unsetenv(v);
    }
    RunnerTest::TearDown();
  }

  Error Pass() { return NewRunner(*client_, TestOptions()).Run(); }

  /// A module "example.com/<name>" in its own directory; returns the directory.
  std::string Module(const std::string& name, const std::string& main_body) {
    const std::string root = MakeDir(name);
    std::ofstream(root + "/go.mod") << "module example.com/" << name << "\n\ngo 1.19\n";
    std::ofstream(root + "/main.go") << "package main\n\n" << main_body;
    return root;
  }

  /// Builds the module in `root` as its administrator would have, before binkeeper, with
  /// `args` after "go build".
  void Build(const std::string& root, const std::vector<std::string>& args = {}) {
    ASSERT_FALSE(sys::Chdir(root));
    std::vector<std::string> argv = {"build"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto built = sys::Output("go", argv);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    ASSERT_FALSE(sys::Chdir(cwd_));
  }

  /// Gives everything under `root` to the projects' user, as a deployed tree is.
  void GiveToOwner(const std::string& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), owner_uid_, owner_gid_), 0) << entry.path();
    }
    ASSERT_EQ(::lchown(root.c_str(), owner_uid_, owner_gid_), 0);
  }

  /// A stale program in a tree of the projects' user: built, aged and handed over.
  std::string StaleModule(const std::string& name, const std::string& main_body) {
    const std::string root = Module(name, main_body);
    Build(root);
    MakeStale(root + "/" + name);
    GiveToOwner(root);
    return root;
  }

  /// Makes `file` look built by another release: every copy of the toolchain's version is
  /// rewritten to another of the same length, so that "go version <file>" names that release,
  /// and so is the action part of its build id, which "go build" would otherwise take as
  /// proof that the file is up to date and leave it as it is.
  void MakeStale(const std::string& file) { testing::MakeStale(file, toolchain_); }

  std::string toolchain_;
  uid_t owner_uid_ = 0;  // the projects' user and group: nobody:nogroup as root, else ours
  gid_t owner_gid_ = 0;
};

TEST_F(GoToolchainTest, StaleProgramIsRebuiltAsItsUserFreshOneIsLeft) {
  const std::string fresh = Module("fresh", "func main() { println(\"fresh\") }\n");
  Build(fresh);
  GiveToOwner(fresh);
  const std::string stale = StaleModule("stale", "func main() { println(\"stale\") }\n");
  const std::string stale_before = ReadFile(stale + "/stale");
  const std::string fresh_before = ReadFile(fresh + "/fresh");

  const int64_t fresh_id = InsertProject(fresh, "fresh");
  const int64_t stale_id = InsertProject(stale, "stale");
  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(getVersionOfFile(stale + "/stale").value_or("?"), toolchain_);
  EXPECT_TRUE(ReadFile(stale + "/stale") != stale_before) << "the stale program is unchanged";
  struct stat st {};
  ASSERT_EQ(::stat((stale + "/stale").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner_uid_);
  EXPECT_EQ(st.st_gid, owner_gid_);
  EXPECT_TRUE(ReadFile(fresh + "/fresh") == fresh_before) << "the fresh program was rewritten";

  // "go build" writes nothing on standard output when all is well.
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(stale_id) + " "});
  EXPECT_NE(stale_id, fresh_id);
  EXPECT_EQ(sys::Getwd().value_or(""), cwd_);

  if (::geteuid() == 0) {
    // nobody's home does not exist: the build used caches of nobody's own.
    const std::string cache = dir_.File("cache/users/" + std::to_string(owner_uid_));
    ASSERT_EQ(::stat((cache + "/go-build").c_str(), &st), 0) << "no private build cache";
    EXPECT_EQ(st.st_uid, owner_uid_);
  }
}

TEST_F(GoToolchainTest, CgoProjectIsRebuiltAndRuns) {
  if (::system("command -v gcc > /dev/null") != 0) GTEST_SKIP() << "no gcc here";
  const std::string cgo_main =
      "// #include <stdio.h>\n"
      "// #warning binkeeper-cgo-note\n"
      "// static void hello(void) { puts(\"hello from C\"); fflush(stdout); }\n"
      "import \"C\"\n\n"
      "func main() { C.hello() }\n";
  const std::string root = StaleModule("withc", cgo_main);
  InsertProject(root, "withc");
  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(getVersionOfFile(root + "/withc").value_or("?"), toolchain_);
  EXPECT_EQ(sys::Output(root + "/withc", {}).value_or("?"), "hello from C\n");
  // The C compiler's warning went to the build's standard error, and into the log entry.
  const auto entries = Logentries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0], ::testing::HasSubstr("warning: #warning binkeeper-cgo-note"));
}

TEST_F(GoToolchainTest, ProgramsOutsideTheRootOrNamedOtherThanTheirModuleAreRebuiltOnce) {
  // The usual layout: the module's main package in cmd/site, its program beside it.
  const std::string site = Module("site", "func main() {}\n");
  fs::rename(site + "/main.go", MakeDir("site/cmd") + "/main.go");
  fs::create_directories(site + "/cmd/site");
  fs::rename(site + "/cmd/main.go", site + "/cmd/site/main.go");
  Build(site, {"-o", "cmd/site/site", "./cmd/site"});
  MakeStale(site + "/cmd/site/site");
  GiveToOwner(site);
  // A program called other than the module it is built from.
  const std::string server = Module("server", "func main() { println(\"server\") }\n");
  Build(server, {"-o", "app"});
  MakeStale(server + "/app");
  GiveToOwner(server);
  InsertProject(site, "cmd/site/site");
  InsertProject(server, "app");

  Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(getVersionOfFile(site + "/cmd/site/site").value_or("?"), toolchain_);
  EXPECT_EQ(getVersionOfFile(server + "/app").value_or("?"), toolchain_);
  EXPECT_FALSE(fs::exists(server + "/server")) << "the module's name was built instead";
  EXPECT_EQ(Logentries(), (std::vector<std::string>{"1 ", "2 "}));

  const std::string site_after = ReadFile(site + "/cmd/site/site");
  const std::string server_after = ReadFile(server + "/app");
  err = Pass();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(ReadFile(site + "/cmd/site/site") == site_after);
  EXPECT_TRUE(ReadFile(server + "/app") == server_after);
  EXPECT_EQ(Logentries().size(), 2u) << "the second pass rebuilt again";
}

TEST_F(GoToolchainTest, AFifoInATreeIsKilledAtTheTimeLimitAndTheNextProjectIsRebuilt) {
  const std::string stuck = StaleModule("stuck", "func main() {}\n");
  // go build opens every .go file of the package, and a FIFO's open waits for a writer.
  ASSERT_EQ(::mkfifo((stuck + "/x.go").c_str(), 0644), 0);
  ASSERT_EQ(::lchown((stuck + "/x.go").c_str(), owner_uid_, owner_gid_), 0);
  const std::string next = StaleModule("next", "func main() {}\n");
  InsertProject(stuck, "stuck");
  InsertProject(next, "next");
  Options options = TestOptions();
  options.build_timeout = std::chrono::seconds(3);
  const Error err = NewRunner(*client_, options).Run();
  EXPECT_EQ(err.message(), "project 1 (" + stuck + "/stuck): go build: killed after 3s");
  EXPECT_EQ(getVersionOfFile(next + "/next").value_or("?"), toolchain_);
  EXPECT_EQ(Logentries(), std::vector<std::string>{"2 "});
  // Nothing of the killed build is left, in the tree or anywhere else.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec) {
      EXPECT_NE(cwd.string(), stuck) << "left running: " << entry.path();
    }
  }
}

TEST_F(GoToolchainTest, CompileErrorFailsTheProjectWithTheCompilersMessage) {
  const std::string broken = StaleModule("broken", "func main() {}\n");
  std::ofstream(broken + "/main.go") << "package main\n\nfunc main() { missing() }\n";
  InsertProject(broken, "broken");

  const Error err = Pass();
  EXPECT_THAT(err.message(),
              ::testing::MatchesRegex("project 1 \\(.*/broken/broken\\): exit status [0-9]+: "
                                      "# example.com/broken\n.*main.go:3:15: undefined: missing"));
  EXPECT_EQ(Logentries(), std::vector<std::string>{});
}

TEST_F(GoToolchainTest, ATreeItsUserCannotWriteFailsWithGosOwnMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tree of another user's needs root";
  const std::string root = StaleModule("locked", "func main() {}\n");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::lchown(root.c_str(), 0, 0), 0);
  const std::string before = ReadFile(root + "/locked");
  InsertProject(root, "locked");
  const Error err = Pass();
  EXPECT_NE(err.message().find("permission denied"), std::string::npos) << err.message();
  EXPECT_TRUE(ReadFile(root + "/locked") == before);
}

TEST_F(GoToolchainTest, AFileThatIsNoProgramFailsItsProbe) {
  const std::string root = MakeDir("plain");
  std::ofstream(root + "/app") << "#!/bin/sh\n";
  InsertProject(root, "app");
  const Error err = Pass();
  EXPECT_THAT(err.message(), ::testing::StartsWith("project 1 (" + root +
                                                   "/app): \"go version\" printed no "
                                                   "version for " +
                                                   root + "/app: "));
}

// What a project's user could do to make root's build work for them; each must leave root's
// files as they were.
class AttackTest : public GoToolchainTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "projects of another user need root";
    GoToolchainTest::SetUp();
  }
};

TEST_F(AttackTest, ALinkInASetgidDirectoryNeverWritesRootsSetuidProgram) {
  // A setuid program of root's, built by Go and stale, so that a probe through the link
  // asks for a build.
  const std::string victim_dir = Module("victim", "func main() { println(\"root's\") }\n");
  Build(victim_dir);
  const std::string victim = victim_dir + "/victim";
  MakeStale(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 04755), 0);
  const std::string before = ReadFile(victim);

  // The user's tree: its directory setgid, so that go copies its output onto the program
  // rather than renaming it into place, and the program a link to root's.
  const std::string root = Module("app", "func main() { println(\"mine\") }\n");
  GiveToOwner(root);
  ASSERT_EQ(::chmod(root.c_str(), 02755), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/app").c_str()), 0);
  ASSERT_EQ(::lchown((root + "/app").c_str(), owner_uid_, owner_gid_), 0);
  InsertProject(root, "app");

  const Error err = Pass();
  EXPECT_TRUE(err) << "the build went through";
  EXPECT_TRUE(ReadFile(victim) == before) << "root's setuid program was rewritten";
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST_F(AttackTest, ADirectorySwappedForALinkNeverHandsOverRootsFile) {
  const std::string locked = MakeDir("root-only");
  const std::string program_dir = Module("prog", "func main() {}\n");
  Build(program_dir);
  MakeStale(program_dir + "/prog");
  fs::rename(program_dir + "/prog", locked + "/prog");
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);

  const std::string root = StaleModule("tree", "func main() {}\n");
  ASSERT_EQ(::symlink(locked.c_str(), (root + "/sub").c_str()), 0);
  ASSERT_EQ(::lchown((root + "/sub").c_str(), owner_uid_, owner_gid_), 0);
  InsertProject(root, "sub/prog");

  const Error err = Pass();
  EXPECT_TRUE(err) << "the probe read through the link";
  struct stat st {};
  ASSERT_EQ(::stat((locked + "/prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
}

TEST_F(AttackTest, AnAssemblerIncludeNeverEmbedsRootsFile) {
  if (::system("command -v gcc > /dev/null") != 0) GTEST_SKIP() << "no gcc here";
  const std::string secret_file = dir_.File("secret");
  const std::string secret = "binkeeper-secret-" + std::to_string(::getpid()) + "-only-root";
  std::ofstream(secret_file) << secret << "\n";
  ASSERT_EQ(::chmod(secret_file.c_str(), 0600), 0);

  const std::string root = StaleModule("leak", "func main() {}\n");
  std::ofstream(root + "/main.go") << "package main\n\n"
                                   << "// extern char secret_blob[];\n"
                                   << "// static char first(void) { return secret_blob[0]; }\n"
                                   << "import \"C\"\n\nfunc main() { println(C.first()) }\n";
  std::ofstream(root + "/blob.S") << ".section .rodata\n.global secret_blob\nsecret_blob:\n"
                                  << ".incbin \"" << secret_file << "\"\n.byte 0\n"
                                  << ".section .note.GNU-stack,\"\",@progbits\n";
  GiveToOwner(root);
  InsertProject(root, "leak");

  const Error err = Pass();
  EXPECT_EQ(err.message().find(secret), std::string::npos) << err.message();
  EXPECT_EQ(ReadFile(root + "/leak").find(secret), std::string::npos) << "the secret is in it";
  for (const std::string& entry : Logentries()) {
    EXPECT_EQ(entry.find(secret), std::string::npos) << entry;
  }
  EXPECT_TRUE(err) << "the build read the file";
}

}  // namespace
}  // namespace binkeeper::runner
