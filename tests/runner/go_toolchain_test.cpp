// The pass against the real Go toolchain: tiny modules without dependencies, built in the
// test's directory with no network, and a program made stale by rewriting the version it
// carries.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lib/sys/process.hpp"
#include "lib/sys/workdir.hpp"
#include "runner/go_module.hpp"
#include "runner/runner.hpp"
#include "runner/runner_fixture.hpp"
#include "testing/system_user.hpp"

namespace binkeeper::runner {
namespace {

using testing::Names;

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

TEST_F(GoToolchainTest, ATreeThatIsNotItsUsersIsNeverBuiltIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tree of another user's needs root";
  const std::string root = StaleModule("locked", "func main() {}\n");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::lchown(root.c_str(), 0, 0), 0);
  const std::string before = ReadFile(root + "/locked");
  InsertProject(root, "locked");
  const Error err = Pass();
  EXPECT_EQ(err.message(), "project 1 (" + root + "/locked): " + root +
                               " belongs to uid 0, not to nobody: a program is replaced only in "
                               "a folder of its project's user");
  EXPECT_TRUE(ReadFile(root + "/locked") == before);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"go.mod", "locked", "main.go"}));
}

TEST_F(GoToolchainTest, AProgramOfLooseFilesIsRebuiltOnlyWhereTheRootIsAMainPackage) {
  // A library module with a tool built from its one file in a folder of its own, and a
  // program module whose program was built from its files by name.
  const std::string library = MakeDir("library");
  std::ofstream(library + "/go.mod") << "module example.com/library\n\ngo 1.19\n";
  std::ofstream(library + "/library.go") << "package library\n\nfunc F() int { return 1 }\n";
  const std::string tools = MakeDir("library/tools");
  std::ofstream(tools + "/tool.go") << "package main\n\nfunc main() { println(\"tool\") }\n";
  Build(tools, {"-o", "tool", "tool.go"});
  MakeStale(tools + "/tool");
  GiveToOwner(library);
  const std::string program = Module("loose", "func main() { println(\"loose\") }\n");
  Build(program, {"-o", "loose", "main.go"});
  MakeStale(program + "/loose");
  GiveToOwner(program);
  ASSERT_THAT(probeProgram(tools + "/tool").value_or(ProgramInfo{}).loose_files, true);
  const std::string tool_before = ReadFile(tools + "/tool");
  InsertProject(library, "tools/tool");
  InsertProject(program, "loose");

  const Error err = Pass();
  EXPECT_EQ(err.message(), "project 1 (" + library +
                               "/tools/tool): built from loose files: binkeeper cannot tell "
                               "which; rebuild it by hand");
  EXPECT_TRUE(ReadFile(tools + "/tool") == tool_before) << "the tool was changed";
  EXPECT_EQ(Names(tools), (std::vector<std::string>{"tool", "tool.go"}));
  const auto rebuilt = probeProgram(program + "/loose");
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->version, toolchain_);
  EXPECT_EQ(rebuilt->package, "example.com/loose");
  EXPECT_EQ(Logentries(), std::vector<std::string>{"2 "});
}

TEST_F(GoToolchainTest, ABuildThatLeavesNoNewProgramFailsAndTheNextIsStillRebuilt) {
  auto real_go = sys::Output("sh", {"-c", "command -v go"});
  ASSERT_TRUE(real_go.has_value()) << real_go.error().message();
  const std::string go = real_go->substr(0, real_go->find('\n'));
  struct Case {
    const char* name;
    std::string build;  // what "go build" does in the first project; "$3" is its output
    std::string error;  // after "project 1 (<program>): "
  };
  const Case cases[] = {
      // Made executable, so that go version reads what it holds.
      {"the archive of a library", "'" + go + "' build -o \"$3\" ./lib && chmod 755 \"$3\"",
       "built file is not a Go program: \"\" ($T: could not read Go build info from $T: "
       "unrecognized file format)"},
      {"an empty file", ": > \"$3\"", "built file is empty"},
      {"nothing at all", ":", "go build wrote no file"},
      {"the old program again, as go leaves one it finds up to date",
       "cat fake > \"$3\"; chmod 755 \"$3\"", "built file still reports $V"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first project's build in a pass is fake; everything else, also the set-up here,
    // is the real go. The case is written into the script: a build gets none of this
    // process's own variables.
    testing::WriteScript(bin_dir_ + "/go", "exec '" + go + "' \"$@\"\n");
    Exec("DELETE FROM logentries");
    Exec("DELETE FROM projects");
    Exec("DELETE FROM sqlite_sequence");
    const std::string dir = "case" + std::to_string(n++);
    MakeDir(dir);
    const std::string fake = Module(dir + "/fake", "func main() {}\n");
    MakeDir(dir + "/fake/lib");
    std::ofstream(fake + "/lib/lib.go") << "package lib\n\nfunc F() int { return 1 }\n";
    Build(fake, {"-o", "fake"});
    MakeStale(fake + "/fake");
    GiveToOwner(fake);
    const std::string next = Module(dir + "/next", "func main() {}\n");
    Build(next, {"-o", "next"});
    MakeStale(next + "/next");
    GiveToOwner(next);
    const std::string before = ReadFile(fake + "/fake");
    const std::string old_version = getVersionOfFile(fake + "/fake").value_or("?");
    InsertProject(fake, "fake");
    InsertProject(next, "next");
    testing::WriteScript(bin_dir_ + "/go",
                         "if [ \"$1\" = build ] && [ \"${PWD##*/}\" = fake ]; then\n  " + c.build +
                             "\n  exit 0\nfi\nexec '" + go + "' \"$@\"\n");

    const Error err = Pass();
    std::string error = c.error;
    for (size_t at = error.find("$T"); at != std::string::npos; at = error.find("$T")) {
      error.replace(at, 2, fake + "/.binkeeper-1-fake");
    }
    if (const size_t at = error.find("$V"); at != std::string::npos) {
      error.replace(at, 2, old_version);
    }
    EXPECT_EQ(err.message(), "project 1 (" + fake + "/fake): " + error);
    EXPECT_TRUE(ReadFile(fake + "/fake") == before) << "the program was changed";
    EXPECT_EQ(Names(fake), (std::vector<std::string>{"fake", "go.mod", "lib", "main.go"}));
    EXPECT_EQ(getVersionOfFile(next + "/next").value_or("?"), toolchain_);
    EXPECT_EQ(Logentries(), std::vector<std::string>{"2 "});
  }
}

TEST_F(GoToolchainTest, AProgramGoWouldFindUpToDateIsRebuiltForRealAndOnlyOnce) {
  // Its version is rewritten but its build id is not: built over itself, go would take it as
  // up to date and write nothing, and the program would stay stale pass after pass.
  const std::string root = Module("same", "func main() {}\n");
  Build(root);
  std::string bytes = ReadFile(root + "/same");
  std::string old_version = toolchain_;
  old_version.back() = old_version.back() == '0' ? '1' : '0';
  for (size_t at = bytes.find(toolchain_); at != std::string::npos;
       at = bytes.find(toolchain_, at + 1)) {
    bytes.replace(at, toolchain_.size(), old_version);
  }
  std::ofstream(root + "/same", std::ios::binary | std::ios::trunc) << bytes;
  GiveToOwner(root);
  ASSERT_EQ(getVersionOfFile(root + "/same").value_or("?"), old_version);
  InsertProject(root, "same");

  for (int pass = 0; pass < 2; ++pass) {
    const Error err = Pass();
    ASSERT_FALSE(err) << err.message();
  }
  EXPECT_EQ(getVersionOfFile(root + "/same").value_or("?"), toolchain_);
  EXPECT_EQ(Logentries(), std::vector<std::string>{"1 "});
}

TEST_F(GoToolchainTest, ARunningProgramKeepsRunningWhileItsRebuildTakesItsPlace) {
  const std::string root =
      StaleModule("server", "import \"time\"\n\nfunc main() { time.Sleep(time.Hour) }\n");
  const std::string program = root + "/server";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  // Until it runs the program, not the test.
  std::error_code ec;
  for (int i = 0; i < 100 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) !=
                                 fs::path(program);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  InsertProject(root, "server");

  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(getVersionOfFile(program).value_or("?"), toolchain_);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the running program ended";
  // It still runs the old file, which is no longer in the tree.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(),
            program + " (deleted)");
  EXPECT_EQ(Names(root), (std::vector<std::string>{"go.mod", "main.go", "server"}));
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

  /// Makes the program in `root` include `file` in its data, through the assembler, and gives
  /// the tree to the projects' user.
  void IncludeInAssembly(const std::string& root, const std::string& file) {
    std::ofstream(root + "/main.go") << "package main\n\n"
                                     << "// extern char secret_blob[];\n"
                                     << "// static char first(void) { return secret_blob[0]; }\n"
                                     << "import \"C\"\n\nfunc main() { println(C.first()) }\n";
    std::ofstream(root + "/blob.S") << ".section .rodata\n.global secret_blob\nsecret_blob:\n"
                                    << ".incbin \"" << file << "\"\n.byte 0\n"
                                    << ".section .note.GNU-stack,\"\",@progbits\n";
    GiveToOwner(root);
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
  EXPECT_EQ(err.message(), "project 1 (" + root + "/app): " + root +
                               "/app is a symbolic link: binkeeper replaces only a regular file");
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
  IncludeInAssembly(root, secret_file);
  InsertProject(root, "leak");

  const Error err = Pass();
  EXPECT_EQ(err.message().find(secret), std::string::npos) << err.message();
  EXPECT_EQ(ReadFile(root + "/leak").find(secret), std::string::npos) << "the secret is in it";
  for (const std::string& entry : Logentries()) {
    EXPECT_EQ(entry.find(secret), std::string::npos) << entry;
  }
  EXPECT_TRUE(err) << "the build read the file";
}

// A project's group that its user is not in: the user's build never reads with it, whether
// through a file of the group's in the tree or outside it, and the program still ends up the
// user's, in that group, with its mode.
TEST_F(AttackTest, AProjectsGroupNeverReachesItsUsersBuild) {
  binkeeper::testing::SystemUser owner;
  binkeeper::testing::SystemUser keeper;  // whose group the projects are given
  ASSERT_TRUE(owner.made() && keeper.made());
  owner_uid_ = owner.uid();
  owner_gid_ = owner.gid();
  const std::string secret = "binkeeper-group-secret-" + std::to_string(::getpid());
  auto for_the_group = [&](const std::string& file) {
    std::ofstream(file, std::ios::trunc) << secret << "\n";
    ASSERT_EQ(::chown(file.c_str(), 0, keeper.gid()), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  };

  // A file the administrator left in the tree for the group, which the program embeds; its
  // text was another when the program was first built.
  const std::string embedded =
      Module("embedded",
             "import _ \"embed\"\n\n//go:embed conf.txt\nvar conf string\n\n"
             "func main() { println(len(conf)) }\n");
  std::ofstream(embedded + "/conf.txt") << "public\n";
  Build(embedded);
  MakeStale(embedded + "/embedded");
  GiveToOwner(embedded);
  for_the_group(embedded + "/conf.txt");
  std::vector<std::string> leaks = {embedded + "/embedded"};
  InsertProject(embedded, "embedded", owner.name(), keeper.name());

  // A file of the group's outside the tree, which the assembler would include.
  if (::system("command -v gcc > /dev/null") == 0) {
    const std::string outside = dir_.File("group-only");
    for_the_group(outside);
    const std::string root = StaleModule("included", "func main() {}\n");
    IncludeInAssembly(root, outside);
    leaks.push_back(root + "/included");
    InsertProject(root, "included", owner.name(), keeper.name());
  }

  const std::string plain = StaleModule("grouped", "func main() { println(\"grouped\") }\n");
  ASSERT_EQ(::chmod((plain + "/grouped").c_str(), 0750), 0);
  const int64_t plain_id = InsertProject(plain, "grouped", owner.name(), keeper.name());

  const Error err = Pass();
  EXPECT_EQ(err.message().find(secret), std::string::npos) << err.message();
  for (size_t i = 0; i < leaks.size(); ++i) {
    EXPECT_NE(err.message().find("project " + std::to_string(i + 1) + " (" + leaks[i] + "): "),
              std::string::npos)
        << "the build read the group's file: " << err.message();
    EXPECT_EQ(ReadFile(leaks[i]).find(secret), std::string::npos) << leaks[i];
  }
  EXPECT_EQ(err.message().find("project " + std::to_string(plain_id) + " "), std::string::npos)
      << err.message();
  const auto entries = Logentries();
  EXPECT_EQ(entries, std::vector<std::string>{std::to_string(plain_id) + " "});
  for (const std::string& entry : entries) {
    EXPECT_EQ(entry.find(secret), std::string::npos) << entry;
  }

  EXPECT_EQ(getVersionOfFile(plain + "/grouped").value_or("?"), toolchain_);
  struct stat st {};
  ASSERT_EQ(::stat((plain + "/grouped").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner.uid());
  EXPECT_EQ(st.st_gid, keeper.gid());
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace binkeeper::runner
