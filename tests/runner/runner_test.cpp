/*
 * Runs whole rebuild passes against a temporary store and judges them by what they leave behind. A
 * test inserts project rows, makes their program trees and writes fake tools into the directory
 * that comes first on PATH, and then runs a runner on the store's client. The pass asks for the
 * toolchain's version once, then takes the projects in id order: it probes the program, lists the
 * root's package if the probe names no usable one, builds beside the program and probes the
 * result. Assertions compare the returned error, the calls the fakes logged, the log entries and
 * the files. The working directory and PATH belong to the whole process, so a test's setup has to
 * be complete before its pass starts.
 */
#include "runner/runner.hpp"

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
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/sys/workdir.hpp"
#include "runner/fake_tools.hpp"
#include "runner/runner_fixture.hpp"
#include "testing/system_user.hpp"

namespace binkeeper::runner {
namespace {

using testing::Names;

using testing::FakeTools;
using testing::kStaleProbe;
using testing::ReadLines;
using testing::WriteFakeTools;

// Every "$S" in `text` replaced by `dir`.
std::string Expand(std::string text, const std::string& dir) {
  // The search resumes behind the inserted text, so a directory that itself held "$S" would not be
  // expanded again and the loop ends. With dir "/tmp/x", "$S/a" becomes "/tmp/x/a" and the next
  // search starts at 6, the slash before "a".
  for (size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S", at)) {
    text.replace(at, 2, dir);
    at += dir.size();
  }
  return text;
}

// The projects live in directories named after them under the test's directory, which is
// the working directory, so their relative roots keep the expected texts short; the fakes log
// paths without the test's directory in front.
class PassTest : public testing::RunnerTest {
 protected:
  // A skip or a fatal assertion in the base SetUp returns only from that function, so both are
  // checked here before going on. The directory is changed after the base has saved the old one,
  // which TearDown goes back to.
  void SetUp() override {
    RunnerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(sys::Chdir(dir_.str()));
  }

  // The last argument is the directory that the fakes leave off the paths they log. A test whose
  // roots lie elsewhere calls WriteFakeTools itself with that directory.
  void WriteTools(const FakeTools& tools) { WriteFakeTools(bin_dir_, log_, tools, dir_.str()); }

  // Makes a new runner for each call. The result converts to true on failure, and its message then
  // carries the text of every project that failed.
  Error Pass() { return NewRunner(*client_, TestOptions()).Run(); }

  // Can be initialised from dir_ because base class members are constructed before those of the
  // derived class.
  std::string log_ = dir_.File("calls.log");
};

// With no project rows even the toolchain probe is left out, so a machine without go could run
// this pass.
TEST_F(PassTest, EmptyStoreStartsNoProgram) {
  WriteTools({});
  EXPECT_FALSE(Pass());
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

// Each case has a program that is current or a failure at one stage, and in each the old program
// must survive, no build file may stay beside it and no log entry may be written.
TEST_F(PassTest, PassesThatLeaveEveryProgramAsItWas) {
  // A tool that a case leaves unset keeps the default from FakeTools, which reports a current
  // program. In the scripts $3 is the full path of the file being probed or written. `probe`
  // answers for the project's program and `built_probe` for the file just built, so a stale probe
  // alone still leads to a good build.
  struct Case {
    const char* name;
    FakeTools tools;
    std::vector<std::string> roots;
    std::string error;  // empty: the pass succeeds; "$S" stands for the test's directory
    std::vector<std::string> calls;
  };
  // Expected log lines. The number in the build's file name is the project's id, here 1 for the
  // first row, and the text after "@" is the directory the program ran in.
  const std::string built = "go version -m -- a/.binkeeper-1-app";
  // The package after "--" comes from the path line of the probe. Where the probe gives no usable
  // path, `list` is expected first instead.
  const std::string build = "go build -o a/.binkeeper-1-app -- example.com/app @ a";
  const std::string list = "go list -find -f {{.Name}} {{.ImportPath}} . @ a";
  // The calls stop at the stage that refused, which shows how early a fault is caught. An empty
  // built file, for instance, ends the list at `build` with no `built` after it, so that file is
  // never probed.
  const Case cases[] = {
      {"every program up to date, though the probe ends its line with a line feed",
       {},
       {"a", "b"},
       "",
       {"go version", "go version -m -- a/app", "go version -m -- b/app"}},
      {"a root with a space and a colon in it",
       {},
       {"my app: v2"},
       "",
       {"go version", "go version -m -- my app: v2/app"}},
      {"a root that begins with a dash is no option",
       {},
       {"-m"},
       "",
       {"go version", "go version -m -- -m/app"}},
      {"a toolchain version without a platform after it",
       {.toolchain = "echo 'go version go1.21.4'"},
       {"a"},
       "",
       {"go version", "go version -m -- a/app"}},
      {"the toolchain probe fails: no project is looked at",
       {.toolchain = "echo 'go: cannot find GOROOT directory: /usr/lib/go' >&2; exit 2"},
       {"a"},
       "exit status 2: go: cannot find GOROOT directory: /usr/lib/go",
       {"go version"}},
      {"the toolchain prints nothing",
       {.toolchain = ":"},
       {"a"},
       "\"go version\" printed no version: \"\"",
       {"go version"}},
      {"the toolchain prints too few words",
       {.toolchain = "echo 'go version'"},
       {"a"},
       "\"go version\" printed no version: \"go version\\n\"",
       {"go version"}},
      {"every failing probe fails its own project, and the others are still probed",
       {.probe = "echo \"could not read Go build info from $3\" >&2; exit 1"},
       {"a", "b"},
       "project 1 (a/app): exit status 1: could not read Go build info from $S/a/app\n"
       "project 2 (b/app): exit status 1: could not read Go build info from $S/b/app",
       {"go version", "go version -m -- a/app", "go version -m -- b/app"}},
      {"the probe prints nothing, as for a file that is no program",
       {.probe = "[ \"${3##*/}\" = app ] && echo \"$3: not executable file\" >&2"},
       {"a"},
       "project 1 (a/app): \"go version\" printed no version for $S/a/app: \"\" ($S/a/app: not "
       "executable file)",
       {"go version", "go version -m -- a/app"}},
      {"the probe speaks of another file",
       {.probe = "echo 'b/app: go1.21.4'"},
       {"a"},
       "project 1 (a/app): \"go version\" printed no version for $S/a/app: \"b/app: "
       "go1.21.4\\n\"",
       {"go version", "go version -m -- a/app"}},
      {"built from loose files in a root whose package is a library: refused before a build",
       {.probe = "printf '%s: go1.20.1\\n\\tpath\\tcommand-line-arguments\\n' \"$3\"",
        .list = "echo 'lib example.com/app'"},
       {"a"},
       "project 1 (a/app): built from loose files: binkeeper cannot tell which; rebuild it by "
       "hand",
       {"go version", "go version -m -- a/app", list}},
      {"no build information and a library in the root: refused before a build",
       {.probe = "echo \"$3: go1.20.1\"", .list = "echo 'lib example.com/app'"},
       {"a"},
       "project 1 (a/app): built without build information, and the root's package "
       "example.com/app is no main package: binkeeper cannot tell what to build; rebuild it by "
       "hand",
       {"go version", "go version -m -- a/app", list}},
      {"go list fails for the root's package",
       {.probe = "echo \"$3: go1.20.1\"", .list = "echo \"no Go files in $PWD\" >&2; exit 1"},
       {"a"},
       "project 1 (a/app): exit status 1: no Go files in $S/a",
       {"go version", "go version -m -- a/app", list}},
      {"the build fails with the compiler's message",
       {.probe = kStaleProbe,
        .build = "echo building; printf '# example.com/app\\n./main.go:3:15: undefined: thing\\n' "
                 ">&2; exit 1"},
       {"a"},
       "project 1 (a/app): exit status 1: building\n# example.com/app\n./main.go:3:15: undefined: "
       "thing",
       {"go version", "go version -m -- a/app", build}},
      {"the build writes nothing",
       {.probe = kStaleProbe, .build = "rm -f \"$3\""},
       {"a"},
       "project 1 (a/app): go build wrote no file",
       {"go version", "go version -m -- a/app", build}},
      {"the build writes an empty file",
       {.probe = kStaleProbe, .build = ": > \"$3\""},
       {"a"},
       "project 1 (a/app): built file is empty",
       {"go version", "go version -m -- a/app", build}},
      {"the build leaves a symbolic link, which is removed and not followed",
       {.probe = kStaleProbe, .build = "ln -sf \"$PWD/app\" \"$3\""},
       {"a"},
       "project 1 (a/app): built file is not a regular file",
       {"go version", "go version -m -- a/app", build}},
      {"the build writes an archive, which go version cannot read",
       {.probe = kStaleProbe,
        .built_probe = "echo \"$3: not executable file\" >&2",
        .build = "printf '!<arch>\\n' > \"$3\""},
       {"a"},
       "project 1 (a/app): built file is not a Go program: \"\" ($S/a/.binkeeper-1-app: not "
       "executable file)",
       {"go version", "go version -m -- a/app", build, built}},
      {"the probe of the built file fails",
       {.probe = kStaleProbe, .built_probe = "echo 'unrecognized file' >&2; exit 1"},
       {"a"},
       "project 1 (a/app): built file is not a Go program: exit status 1: unrecognized file",
       {"go version", "go version -m -- a/app", build, built}},
      {"the build found the program up to date and left the old release",
       {.probe = kStaleProbe, .built_probe = kStaleProbe},
       {"a"},
       "project 1 (a/app): built file still reports go1.20.1",
       {"go version", "go version -m -- a/app", build, built}},
      {"the build was made by another release than the toolchain's",
       {.probe = kStaleProbe,
        .built_probe = "printf '%s: go1.22.0\\n\\tpath\\texample.com/app\\n' \"$3\""},
       {"a"},
       "project 1 (a/app): built file reports go1.22.0, not the toolchain's go1.21.4",
       {"go version", "go version -m -- a/app", build, built}},
      {"the build is of another package",
       {.probe = kStaleProbe,
        .built_probe = "printf '%s: go1.21.4\\n\\tpath\\texample.com/other\\n' \"$3\""},
       {"a"},
       "project 1 (a/app): built file is of example.com/other, not example.com/app",
       {"go version", "go version -m -- a/app", build, built}},
      {"the built file becomes a link once it has been checked: it is not given away",
       {.probe = kStaleProbe,
        .built_probe = "printf '%s: go1.21.4\\n\\tpath\\texample.com/app\\n' \"$3\"; "
                       "ln -sf \"$PWD/app\" \"$3\""},
       {"a"},
       "project 1 (a/app): $S/a/.binkeeper-1-app changed after it was checked: it is a symbolic "
       "link now",
       {"go version", "go version -m -- a/app", build, built}},
  };
  // All cases share one store and one tool directory, so the loop resets the rows and rewrites the
  // tools every time, while the trees and the call log are new for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir scratch("binkeeper-pass");
    ::chmod(scratch.str().c_str(), 0755);
    // The stored roots are relative, such as "a", and resolve against the working directory, so it
    // has to be the one that holds this case's trees.
    ASSERT_FALSE(sys::Chdir(scratch.str()));
    Exec("DELETE FROM projects");
    // SQLite keeps the last automatic id in this table. Without clearing it, the second case would
    // start at a higher id, and the "project 1" and ".binkeeper-1-app" in the expected texts would
    // no longer match.
    Exec("DELETE FROM sqlite_sequence");
    for (const std::string& root : c.roots) {
      // The tree belongs to the user and group that InsertProject stores by default, so ownership
      // gives no reason to refuse these projects.
      testing::MakeProgramTree(scratch.File(root), "app", user_, group_);
      InsertProject(root, "app");
    }
    WriteFakeTools(bin_dir_, scratch.File("calls.log"), c.tools, scratch.str());

    const Error err = Pass();
    // Expands with this case's directory and not dir_, because the tools are given full paths
    // under scratch.
    auto expand = [&](const std::string& text) { return Expand(text, scratch.str()); };
    // A successful pass has an empty message, so this one comparison covers the successes and the
    // failures.
    EXPECT_EQ(err.message(), expand(c.error));
    std::vector<std::string> calls;
    for (const std::string& call : c.calls) calls.push_back(expand(call));
    EXPECT_EQ(ReadLines(scratch.File("calls.log")), calls);
    // Output of a failed build goes into the error message instead of a log entry, as with
    // "building" in the case of the compiler's message.
    EXPECT_EQ(Logentries(), std::vector<std::string>{});
    // The program as it was, and nothing of a build beside it.
    for (const std::string& root : c.roots) {
      EXPECT_EQ(ReadLines(scratch.File(root + "/app")), std::vector<std::string>{"old program"});
      // The listing also catches links, so the case in which the build leaves a symbolic link
      // proves that the link itself was removed.
      EXPECT_EQ(Names(scratch.File(root)), std::vector<std::string>{"app"}) << root;
    }
  }
}

// Two stale programs around a current one show that a rebuild affects only its own project, and
// that the file name and the log entry carry the right id.
TEST_F(PassTest, RebuiltProjectsAreReplacedAndLoggedWithTheirProject) {
  for (const char* root : {"a", "b", "c"}) MakeProject(root);
  // A mode other than the 0755 expected of a's program, so that a replacement with a fixed mode
  // would be noticed on c.
  ASSERT_EQ(::chmod(dir_.File("c/app").c_str(), 0710), 0);
  const int64_t a = InsertProject("a", "app");
  InsertProject("b", "app");
  const int64_t c = InsertProject("c", "app");
  // a and c are stale; c's build prints nothing.
  WriteTools({.probe = "case \"$3\" in */b/*) v=go1.21.4 ;; *) v=go1.20.1 ;; esac; "
                       "printf '%s: %s\\n\\tpath\\texample.com/app\\n' \"$3\" $v",
              .build = "[ \"${PWD##*/}\" = a ] && printf 'built a\\n\\tdone\\n'; :"});
  EXPECT_FALSE(Pass());
  // Each project is finished, up to the probe of its built file, before the next one is probed.
  // The program in b already reports go1.21.4, the toolchain's release, and so gets a probe and
  // nothing more.
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{
                                 "go version",
                                 "go version -m -- a/app",
                                 "go build -o a/.binkeeper-1-app -- example.com/app @ a",
                                 "go version -m -- a/.binkeeper-1-app",
                                 "go version -m -- b/app",
                                 "go version -m -- c/app",
                                 "go build -o c/.binkeeper-3-app -- example.com/app @ c",
                                 "go version -m -- c/.binkeeper-3-app",
                             }));
  // A rebuild that printed nothing still gets its entry, which reads as the id and a space here
  // because its content is empty. The untouched b has none.
  EXPECT_EQ(Logentries(), (std::vector<std::string>{std::to_string(a) + " built a\n\tdone\n",
                                                    std::to_string(c) + " "}));
  // The built files took the stale programs' places, with their modes; b's stayed.
  EXPECT_EQ(ReadLines(dir_.File("a/app")), std::vector<std::string>{"example.com/app"});
  EXPECT_EQ(ReadLines(dir_.File("b/app")), std::vector<std::string>{"old program"});
  EXPECT_EQ(ReadLines(dir_.File("c/app")), std::vector<std::string>{"example.com/app"});
  // And the projects' user and group.
  const passwd* owner = ::getpwnam(user_.c_str());
  // Both records are looked up after the pass, since getpwnam and getgrnam return storage that a
  // later call may overwrite.
  const group* owner_group = ::getgrnam(group_.c_str());
  ASSERT_TRUE(owner != nullptr && owner_group != nullptr);
  for (const char* program : {"a/app", "c/app"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir_.File(program).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner->pw_uid) << program;
    EXPECT_EQ(st.st_gid, owner_group->gr_gid) << program;
    // The mask drops the file type and keeps the permission bits together with the setuid, setgid
    // and sticky bits, so one of those left on by mistake would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, program[0] == 'c' ? 0710u : 0755u) << program;
  }
  for (const char* root : {"a", "b", "c"}) {
    EXPECT_EQ(Names(dir_.File(root)), std::vector<std::string>{"app"}) << root;
  }
  // The working directory is the one the pass began in.
  EXPECT_EQ(sys::Getwd().value_or(""), dir_.str());
}

// Puts a file where the build for project 1 will write, then makes the fake build fail if that
// file is still there.
TEST_F(PassTest, WhatAKilledPassLeftIsRemovedBeforeTheBuild) {
  MakeProject("a");
  InsertProject("a", "app");
  // Has to be the exact name the pass uses for id 1 and the program "app". With any other name the
  // check added below would never meet the leftover.
  std::ofstream(dir_.File("a/.binkeeper-1-app")) << "half a program";
  // The build writes only where nothing is in its way.
  WriteTools({.probe = kStaleProbe});
  const std::string fake_go = bin_dir_ + "/go";
  std::string script;
  {
    std::ifstream in(fake_go);
    script.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string check = "build)\n";
  // The new line goes directly after the case label in the fake's script, so it runs before
  // anything the build does. The position is computed from that label, so the script has to
  // contain it spelled exactly like this. A leftover then ends the build with status 7, and the
  // pass fails.
  script.insert(script.find(check) + check.size(), "  [ -e \"$3\" ] && exit 7\n");
  // Hands over the script without its first line, everything up to and including the first line
  // feed.
  testing::WriteScript(fake_go, script.substr(script.find('\n') + 1));
  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Names(dir_.File("a")), std::vector<std::string>{"app"});
  EXPECT_EQ(ReadLines(dir_.File("a/app")), std::vector<std::string>{"example.com/app"});
}

// The failures lie on both sides of the one success, so stopping at the first failure and
// forgetting an earlier one would both show.
TEST_F(PassTest, AFailingProjectStopsNoOtherAndThePassFailsAtTheEnd) {
  for (const char* root : {"a", "b", "c"}) MakeProject(root);
  InsertProject("a", "app");
  const int64_t b = InsertProject("b", "app");
  InsertProject("c", "app");
  WriteTools({.probe = "echo \"$3: go1.20.1\"",
              .build = "echo \"out of ${PWD##*/}\"; [ \"${PWD##*/}\" = b ] || "
                       "{ echo \"${PWD##*/} failed\" >&2; exit 1; }"});
  // Messages are joined with one line feed, in id order. Each holds standard output and then
  // standard error as they were printed, without the final line feed.
  EXPECT_EQ(Pass().message(),
            "project 1 (a/app): exit status 1: out of a\na failed\nproject 3 (c/app): exit status "
            "1: out of c\nc failed");
  // Unlike an error message, a log entry keeps the output's last line feed.
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(b) + " out of b\n"});
  // Not even a failed build moves this process's working directory.
  EXPECT_EQ(sys::Getwd().value_or(""), dir_.str());
}

// The account is looked up per project, so a bad user or group costs only its own row. The two bad
// rows leave no call in the log, not even a probe.
TEST_F(PassTest, AnUnknownUserOrGroupFailsItsProjectBeforeAnythingRunsForIt) {
  for (const char* root : {"a", "b", "c"}) MakeProject(root);
  InsertProject("a", "app", "binkeeper-no-such-user", group_);
  InsertProject("b", "app", user_, "binkeeper-no-such-group");
  const int64_t c = InsertProject("c", "app");
  WriteTools({.probe = "echo \"$3: go1.20.1\""});
  EXPECT_EQ(Pass().message(),
            "project 1 (a/app): user \"binkeeper-no-such-user\" does not exist\n"
            "project 2 (b/app): group \"binkeeper-no-such-group\" does not exist");
  // This probe names no package path, so the root's package is listed first, and the build then
  // names no package and takes the one in its working directory.
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", "go version -m -- c/app",
                                      "go list -find -f {{.Name}} {{.ImportPath}} . @ c",
                                      "go build -o c/.binkeeper-3-app @ c",
                                      "go version -m -- c/.binkeeper-3-app"}));
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(c) + " "});
}

// The root and the binary path are joined with a slash whatever the second starts with, so "a" and
// "/cmd/app" give "a//cmd/app" and not the absolute "/cmd/app". The build's file goes into the
// program's own folder, not into the root.
TEST_F(PassTest, ABinaryPathFromTheRootIsJoinedAsText) {
  MakeProject("a", "/cmd/app");
  InsertProject("a", "/cmd/app");
  WriteTools({.probe = kStaleProbe});
  EXPECT_FALSE(Pass());
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", "go version -m -- a//cmd/app",
                                      "go build -o a//cmd/.binkeeper-1-app -- example.com/app @ a",
                                      "go version -m -- a//cmd/.binkeeper-1-app"}));
  EXPECT_EQ(ReadLines(dir_.File("a/cmd/app")), std::vector<std::string>{"example.com/app"});
}

// Covers places where the pass refuses to replace a stale program. The refusal has to come before
// the build, since the build already writes into the program's folder.
TEST_F(PassTest, WhereNoProgramIsReplacedNothingIsBuilt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's needs root";
  struct Case {
    const char* name;
    std::string binary;
    // Changes the finished tree before the pass. It returns void because the ASSERT macros used
    // inside can stand only in a function that does.
    std::function<void(const std::string& root)> arrange;
    std::string error;  // after "project 1 (<root>/<binary>): "; "$R" stands for the root
  };
  // The last case's message names nobody, which is what the fixture leaves in user_ when the
  // process is root.
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const Case cases[] = {
      {"the program is a symbolic link", "app",
       [](const std::string& root) {
         // The link leads to the real program, so the path still works when opened. It is refused
         // for being a link and not for being broken.
         ASSERT_EQ(::rename((root + "/app").c_str(), (root + "/real").c_str()), 0);
         ASSERT_EQ(::symlink("real", (root + "/app").c_str()), 0);
       },
       "$R/app is a symbolic link: binkeeper replaces only a regular file"},
      {"a folder on the way is a symbolic link", "sub/app",
       [](const std::string& root) {
         // Here the program is a regular file and only the folder above it is a link, so checking
         // the last part of the path alone would let it through.
         ASSERT_EQ(::rename((root + "/sub").c_str(), (root + "/real").c_str()), 0);
         ASSERT_EQ(::symlink("real", (root + "/sub").c_str()), 0);
       },
       "$R/sub is a symbolic link: the program's folder is reached without following links"},
      {"the program lies outside the root", "../a/app", [](const std::string&) {},
       "$R/../a/app lies outside the project's root: binkeeper replaces only a program inside "
       "it"},
      {"the program's folder is root's", "bin/app",
       [](const std::string& root) { ASSERT_EQ(::chown((root + "/bin").c_str(), 0, 0), 0); },
       "$R/bin belongs to uid 0, not to nobody: a program is replaced only in a folder of its "
       "project's user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM projects");
    Exec("DELETE FROM sqlite_sequence");
    testing::TempDir scratch("binkeeper-pass");
    ::chmod(scratch.str().c_str(), 0755);
    const std::string root = scratch.File("a");
    // The path with ".." points at the plain "app" of the same root, so that is the tree to make
    // for it.
    testing::MakeProgramTree(root, c.binary.starts_with("..") ? "app" : c.binary, user_, group_);
    c.arrange(root);
    InsertProject(root, c.binary);
    WriteTools({.probe = kStaleProbe});
    std::string error = c.error;
    // Replaces one "$R", which is enough because each error text holds it once, at its start.
    error.replace(error.find("$R"), 2, root);
    // The root is stored as an absolute path here, so the project's label shows it in full, unlike
    // the short "a/app" of other tests.
    EXPECT_EQ(Pass().message(), "project 1 (" + root + "/" + c.binary + "): " + error);
    // The two calls are "go version" and the probe of the program. The refusal therefore comes
    // after the program was found stale.
    EXPECT_EQ(ReadLines(log_).size(), 2u) << "more than the probes ran";
    // The cases share log_, and without this the second would count the first one's two calls as
    // well.
    std::filesystem::remove(log_);
  }
}

// The project is stored as "missing", but the error shows the full path of the directory that
// could not be entered. The program's probe is not started.
TEST_F(PassTest, ARootThatCannotBeEnteredFailsItsProject) {
  InsertProject("missing", "app");
  WriteTools({.probe = "echo \"$3: go1.1\""});
  EXPECT_EQ(Pass().message(), "project 1 (missing/app): chdir " + dir_.File("missing") +
                                  ": no such file or directory");
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{"go version"});
}

// The fixture only puts its directory first, so a real go further along PATH could still be found;
// here PATH is cut to that directory, where no tools were written. The row is needed because an
// empty store would succeed without looking for go, but its tree is not, as the pass ends first.
TEST_F(PassTest, GoMissingFromThePath) {
  InsertProject("a", "app");
  ::setenv("PATH", bin_dir_.c_str(), 1);  // holds no "go"
  EXPECT_EQ(Pass().message(), "exec: \"go\": executable file not found in $PATH");
}

// The empty call log shows that the projects are read before the toolchain is asked for its
// version.
TEST_F(PassTest, ReadingTheProjectsFailsFirst) {
  WriteTools({});
  // The log entries refer to projects by id, and the connection has foreign keys switched on, so
  // they go before the table they refer to.
  Exec("DROP TABLE logentries");
  Exec("DROP TABLE projects");
  const Error err = Pass();
  EXPECT_NE(err.message().find("no such table: projects"), std::string::npos) << err.message();
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(PassTest, AFailingLogEntryEndsThePassAtOnce) {
  for (const char* root : {"a", "b"}) MakeProject(root);
  InsertProject("a", "app");
  InsertProject("b", "app");
  WriteTools({.probe = "echo \"$3: go1.20.1\""});
  // Makes SQLite refuse each insert into logentries with the message "full", while the projects
  // can still be read and built.
  Exec("CREATE TRIGGER no_logs BEFORE INSERT ON logentries BEGIN SELECT RAISE(ABORT, 'full'); END");
  const Error err = Pass();
  EXPECT_NE(err.message().find("full"), std::string::npos) << err.message();
  // b was never looked at: the store's failure is no single project's.
  EXPECT_EQ(ReadLines(log_).size(), 5u);
}

// The three programs report a package path, the path of a build from loose files, and no path at
// all. Only the first decides what is built; the others fall back to the root's package.
TEST_F(PassTest, TheProbedProgramIsBuiltFromThePackageItNames) {
  MakeProject("a", "cmd/run/binkeeper");
  MakeProject("b", "app");
  MakeProject("c", "-app");
  InsertProject("a", "cmd/run/binkeeper");
  InsertProject("b", "app");
  InsertProject("c", "-app");
  WriteTools({.probe = "echo \"$3: go1.20.1\"; case \"$3\" in "
                       "*/a/*) printf '\\tpath\\texample.com/server/cmd/run\\n\\tmod\\texample.com/"
                       "server\\t(devel)\\t\\n' ;; "
                       "*/b/*) printf '\\tpath\\tcommand-line-arguments\\n' ;; esac"});
  EXPECT_FALSE(Pass());
  const std::string list = "go list -find -f {{.Name}} {{.ImportPath}} . @ ";
  // The build's file is named from the id and the program's base name, so "-app" with id 3 gives
  // ".binkeeper-3--app", which no longer begins with a dash.
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{
                "go version", "go version -m -- a/cmd/run/binkeeper",
                "go build -o a/cmd/run/.binkeeper-1-binkeeper -- example.com/server/cmd/run @ a",
                "go version -m -- a/cmd/run/.binkeeper-1-binkeeper",
                // Built from loose files, or with no build information: the root's package,
                // which must be a main package.
                "go version -m -- b/app", list + "b", "go build -o b/.binkeeper-2-app @ b",
                "go version -m -- b/.binkeeper-2-app", "go version -m -- c/-app", list + "c",
                "go build -o c/.binkeeper-3--app @ c", "go version -m -- c/.binkeeper-3--app"}));
  // The content shows which package the fake was asked to build, here the one in the program's
  // subfolder and not the module's top.
  EXPECT_EQ(ReadLines(dir_.File("a/cmd/run/binkeeper")),
            std::vector<std::string>{"example.com/server/cmd/run"});
  EXPECT_EQ(ReadLines(dir_.File("b/app")), std::vector<std::string>{"example.com/app"});
  EXPECT_EQ(ReadLines(dir_.File("c/-app")), std::vector<std::string>{"example.com/app"});
}

// A line on standard error stands between two on standard output. If the streams were captured
// apart and then joined, the warning would come out first or last.
TEST_F(PassTest, ALogEntryHoldsBothStreamsInTheOrderPrinted) {
  MakeProject("a");
  const int64_t a = InsertProject("a", "app");
  WriteTools({.probe = "echo \"$3: go1.20.1\"",
              .build = "echo 'go: downloading example.com/dep v1.0.0'; echo '# cgo warning' >&2; "
                       "echo done"});
  EXPECT_FALSE(Pass());
  EXPECT_EQ(Logentries(), std::vector<std::string>{
                              std::to_string(a) +
                              " go: downloading example.com/dep v1.0.0\n# cgo warning\ndone\n"});
}

TEST_F(PassTest, ALogEntryKeepsTheEndOfALongOutput) {
  MakeProject("a");
  InsertProject("a", "app");
  // 100,000 bytes of "x", then the last line.
  WriteTools({.probe = "echo \"$3: go1.20.1\"",
              .build = "head -c 100000 /dev/zero | tr '\\0' x; echo; echo 'the end' >&2"});
  EXPECT_FALSE(Pass());
  const auto entries = Logentries();
  ASSERT_EQ(entries.size(), 1u);
  // The output is 100,000 bytes of x, a line feed and the 8 bytes of "the end" with its own,
  // 100,009 in all. The last 9 are always kept, which leaves kLogLimit - 9 for x. Were the limit
  // 1,000, then 991 would be kept and 99,009 bytes cut. The notice in front is not counted against
  // the limit.
  const std::string kept = std::string(kLogLimit - 9, 'x') + "\nthe end\n";
  EXPECT_EQ(entries[0], "1 [the first " + std::to_string(100000 + 9 - kLogLimit) +
                            " bytes of the output were cut]\n" + kept);
}

// The processes whose working directory is `dir` or below it, as "pid command"; zombies,
// which run nothing, are left out.
std::vector<std::string> ProcessesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Other entries of /proc, such as "self" and "meminfo", are not process ids.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec).string();
    // A process may end, or its link may be unreadable, while the loop runs; such entries are
    // passed over. The slash keeps "/t/ab" from counting as below "/t/a".
    if (ec || !(cwd == dir || cwd.starts_with(dir + "/"))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command stands in parentheses and may contain one itself, so the last ")" marks its end.
    // In "123 (sh) S 1" that is index 7, and the state letter follows two places on, at 9.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && text.substr(close + 2, 1) == "Z") continue;
    // The text up to the parenthesis repeats the pid, as in "123 123 (sh)". With no ")" found,
    // npos + 1 wraps to 0 and the pid is followed by nothing.
    found.push_back(pid + " " + text.substr(0, close + 1));
  }
  return found;
}

// Ending only the shell that was started would leave its two sleeps behind, so the test looks for
// processes and not just for the error.
TEST_F(PassTest, AProgramPastItsTimeLimitIsKilledWithItsGroupAndTheNextProjectIsBuilt) {
  for (const char* root : {"a", "b"}) MakeProject(root);
  InsertProject("a", "app");
  const int64_t b = InsertProject("b", "app");
  // The build of a starts a child of its own and sleeps; both must go.
  WriteTools({.probe = "echo \"$3: go1.20.1\"",
              .build = "if [ \"${PWD##*/}\" = a ]; then sleep 300 & sleep 300; fi; echo built"});
  Options options = TestOptions();
  // Has to be long enough for b's build, which runs under the same limit, and far shorter than the
  // 300 seconds a's build would take.
  options.build_timeout = std::chrono::seconds(3);
  EXPECT_EQ(NewRunner(*client_, options).Run().message(),
            "project 1 (a/app): go build: killed after 3s");
  // The children inherit the build's working directory, which is how they are found. There is no
  // waiting here: they must be gone by the time the pass returns.
  EXPECT_EQ(ProcessesIn(dir_.File("a")), std::vector<std::string>{});
  // The file the killed build had begun went with it.
  EXPECT_EQ(Names(dir_.File("a")), std::vector<std::string>{"app"});
  EXPECT_EQ(ReadLines(dir_.File("a/app")), std::vector<std::string>{"old program"});
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(b) + " built\n"});
}

// The build itself succeeds at once, so the leftover child makes neither an error nor a delay. Its
// output goes to /dev/null so that it does not hold the build's output open.
TEST_F(PassTest, WhatABuildLeavesRunningEndsWithIt) {
  MakeProject("a");
  InsertProject("a", "app");
  WriteTools(
      {.probe = "echo \"$3: go1.20.1\"", .build = "sleep 300 > /dev/null 2>&1 & echo started"});
  EXPECT_FALSE(Pass());
  EXPECT_EQ(ProcessesIn(dir_.File("a")), std::vector<std::string>{});
  EXPECT_EQ(Logentries(), std::vector<std::string>{"1 started\n"});
}

TEST_F(PassTest, ALogEntryWaitsForAStoreAnotherProcessIsWriting) {
  MakeProject("a");
  InsertProject("a", "app");
  // Another writer holds the store for longer than the connection's busy timeout (5 s).
  sqlite3* other = nullptr;
  // The lock is taken after the project row was inserted, because the fixture's own insert would
  // have to wait for it too.
  ASSERT_EQ(sqlite3_open(dir_.File("binkeeper.dat").c_str(), &other), SQLITE_OK);
  // Takes the write lock at once instead of at the first write. The pass can still read the
  // projects, and its first wait comes with the log entry.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  WriteTools({.probe = "echo \"$3: go1.20.1\"", .build = "echo built"});
  // The lock is released after 7 seconds, later than a single wait of 5 would last, so the pass
  // succeeds only if it goes on trying after the first timeout. Only this thread uses the
  // connection until it is joined.
  std::thread writer([other] {
    std::this_thread::sleep_for(std::chrono::seconds(7));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const Error err = Pass();
  // Joined before the connection is closed, since the thread may still be committing on it, and
  // because destroying a joinable thread ends the process.
  writer.join();
  sqlite3_close(other);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(Logentries(), std::vector<std::string>{"1 built\n"});
}

// What a program started for a project sees of itself, one "name=value" per line.
std::map<std::string, std::string> ReadFacts(const std::string& path) {
  // Splits at the first "=", so a value may hold more of them: "GOFLAGS=-buildvcs=false" gives the
  // name GOFLAGS and the value "-buildvcs=false". Lines without one are skipped.
  std::map<std::string, std::string> facts;
  for (const std::string& line : ReadLines(path)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// A build that writes down who and where it runs, and which descriptors it holds.
const char* const kFactsBuild =
    "f=\"$FACTS/${PWD##*/}\"; { echo uid=$(id -u); echo gid=$(id -g); echo groups=\"$(id -G)\"; "
    "echo pwd=\"$PWD\"; for v in HOME USER LOGNAME GOCACHE GOMODCACHE GOPATH XDG_CACHE_HOME "
    "GOFLAGS; do eval \"echo $v=\\${$v-unset}\"; done; "
    "echo fds=\"$(ls /proc/self/fd | sort -n | tr '\\n' ' ')\"; } > \"$f\"";

// Compares three kinds of account: one with a home directory, one made without, and nobody. Each
// build writes its facts to a file named after its project's root.
TEST_F(PassTest, ProgramsRunAsTheProjectsUserWithTheirHomeAndPrivateCaches) {
  if (::geteuid() != 0) GTEST_SKIP() << "running programs as other users needs root";
  const std::string home = dir_.File("home-of-owner");
  binkeeper::testing::SystemUser owner(home);
  binkeeper::testing::SystemUser homeless;
  ASSERT_TRUE(owner.made() && homeless.made());
  // Open to everyone because the three builds write into it as three different users.
  const std::string facts = MakeDir("facts");
  ::chmod(facts.c_str(), 0777);
  // Root's own values, which no project's program may see.
  ::setenv("GOCACHE", "/root/.cache/go-build", 1);
  ::setenv("GOMODCACHE", "/root/go/pkg/mod", 1);
  ::setenv("GOPATH", "/root/go", 1);
  ::setenv("XDG_CACHE_HOME", "/root/.cache", 1);
  ::setenv("GOFLAGS", "-buildvcs=false", 1);
  testing::MakeProgramTree(dir_.File("o"), "app", owner.name(), owner.name());
  testing::MakeProgramTree(dir_.File("h"), "app", homeless.name(), homeless.name());
  testing::MakeProgramTree(dir_.File("n"), "app", "nobody", "nogroup");
  InsertProject("o", "app", owner.name(), owner.name());
  InsertProject("h", "app", homeless.name(), homeless.name());
  InsertProject("n", "app", "nobody", "nogroup");
  // The folder is written into the fake: only a short list of this process's variables reaches
  // a project's programs, and FACTS is none of them.
  WriteTools({.probe = "echo \"$3: go1.20.1\"", .build = "FACTS=" + facts + "; " + kFactsBuild});

  // The result is kept and the variables are unset before the first assertion, so a failure here
  // cannot leave them to later tests in this process.
  const Error err = Pass();
  for (const char* v : {"GOCACHE", "GOMODCACHE", "GOPATH", "XDG_CACHE_HOME", "GOFLAGS"}) {
    ::unsetenv(v);
  }
  // Fatal, because after a failed pass the facts may be missing and the lookups with at() below
  // would throw.
  ASSERT_FALSE(err) << err.message();

  const auto o = ReadFacts(facts + "/o");
  EXPECT_EQ(o.at("uid"), std::to_string(owner.uid()));
  EXPECT_EQ(o.at("gid"), std::to_string(owner.gid()));
  // Exactly one group: none of this process's supplementary groups may be passed on to a project's
  // program.
  EXPECT_EQ(o.at("groups"), std::to_string(owner.gid()));
  EXPECT_EQ(o.at("pwd"), dir_.File("o"));
  EXPECT_EQ(o.at("HOME"), home);
  EXPECT_EQ(o.at("USER"), owner.name());
  EXPECT_EQ(o.at("LOGNAME"), owner.name());
  // A home of their own: go's defaults under it.
  for (const char* v : {"GOCACHE", "GOMODCACHE", "GOPATH", "XDG_CACHE_HOME"}) {
    // The build prints "unset" only for a variable that does not exist, so one that was passed on
    // empty would fail here.
    EXPECT_EQ(o.at(v), "unset") << v;
  }
  // Of the five variables set above, the only one this program sees, and with the same value.
  EXPECT_EQ(o.at("GOFLAGS"), "-buildvcs=false");
  // Standard input, output and error, and the one ls itself opens: none of this process's.
  EXPECT_EQ(o.at("fds"), "0 1 2 3 ");

  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::vector<std::string> cache_dirs;
  // Nobody is expected to get private caches just like the account made without a home.
  for (const auto& [root, uid, gid] : {std::tuple{"h", homeless.uid(), homeless.gid()},
                                       std::tuple{"n", nobody->pw_uid, nobody->pw_gid}}) {
    SCOPED_TRACE(root);
    const auto f = ReadFacts(facts + "/" + root);
    EXPECT_EQ(f.at("uid"), std::to_string(uid));
    // The folder is named after the uid, so projects of the same user share caches and different
    // users do not.
    const std::string cache = dir_.File("cache/users/" + std::to_string(uid));
    EXPECT_EQ(f.at("GOCACHE"), cache + "/go-build");
    EXPECT_EQ(f.at("GOMODCACHE"), cache + "/mod");
    EXPECT_EQ(f.at("GOPATH"), cache + "/go");
    EXPECT_EQ(f.at("XDG_CACHE_HOME"), "unset");
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the check below.
    ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Open to its owner alone, which keeps one project's user out of the caches of another.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    cache_dirs.push_back(f.at("GOCACHE"));
  }
  EXPECT_NE(cache_dirs[0], cache_dirs[1]);
}

// Puts a link where nobody's private cache folder would be made. The pass has to refuse it instead
// of using the directory it leads to.
TEST_F(PassTest, ACacheFolderThatIsSomeoneElsesFailsItsProject) {
  if (::geteuid() != 0) GTEST_SKIP() << "running programs as other users needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string users = MakeDir("cache");
  // MakeDir makes one level at a time, so "cache" has to exist before this.
  MakeDir("cache/users");
  const std::string planted = dir_.File("cache/users/" + std::to_string(nobody->pw_uid));
  ASSERT_EQ(::symlink("/root", planted.c_str()), 0);
  // An empty root is enough, since the project fails before its program is looked for.
  MakeDir("a");
  InsertProject("a", "app", "nobody", "nogroup");
  WriteTools({});
  const Error err = Pass();
  // Matches up to the colon only, which leaves the system's own wording of the reason open.
  EXPECT_NE(err.message().find("project 1 (a/app): open " + planted + ": "), std::string::npos)
      << err.message();
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{"go version"});
}

}  // namespace
}  // namespace binkeeper::runner
