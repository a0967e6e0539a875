#include "runner/runner.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "lib/sys/workdir.hpp"
#include "runner/fake_tools.hpp"
#include "runner/runner_fixture.hpp"

namespace binkeeper::runner {
namespace {

using testing::FakeTools;
using testing::ReadLines;
using testing::WriteFakeTools;

// The projects live in directories named after them under the test's directory, which is
// the working directory, so their relative roots keep the expected texts short.
class PassTest : public testing::RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ASSERT_FALSE(sys::Chdir(dir_.str()));
  }

  std::string log_ = dir_.File("calls.log");
};

TEST_F(PassTest, EmptyStoreStartsNoProgram) {
  WriteFakeTools(bin_dir_, log_, {});
  EXPECT_FALSE(NewRunner(*client_).Run());
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(PassTest, PassesThatDoNotRebuild) {
  struct Case {
    const char* name;
    FakeTools tools;
    std::vector<std::string> roots;
    std::string error;  // empty: the pass succeeds
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"every program up to date, though the probe ends its line with a line feed",
       {},
       {"a", "b"},
       "",
       {"go version", "go version -- a/app", "go version -- b/app"}},
      {"a root with a space and a colon in it",
       {},
       {"my app: v2"},
       "",
       {"go version", "go version -- my app: v2/app"}},
      {"a root that begins with a dash is no option",
       {},
       {"-m"},
       "",
       {"go version", "go version -- -m/app"}},
      {"a toolchain version without a platform after it",
       {.toolchain = "echo 'go version go1.21.4'"},
       {"a"},
       "",
       {"go version", "go version -- a/app"}},
      {"the toolchain probe fails",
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
      {"the first probe fails: the second project is never probed",
       {.probe = "echo \"could not read Go build info from $3\" >&2; exit 1"},
       {"a", "b"},
       "exit status 1: could not read Go build info from a/app",
       {"go version", "go version -- a/app"}},
      {"the probe prints nothing, as for a file that is no program",
       {.probe = "echo \"$3: not executable file\" >&2"},
       {"a", "b"},
       "\"go version\" printed no version for a/app: \"\" (a/app: not executable file)",
       {"go version", "go version -- a/app"}},
      {"the probe speaks of another file",
       {.probe = "echo 'b/app: go1.21.4'"},
       {"a"},
       "\"go version\" printed no version for a/app: \"b/app: go1.21.4\\n\"",
       {"go version", "go version -- a/app"}},
      {"the build fails with the compiler's message",
       {.probe = "printf '%s: go1.20.1\\n' \"$3\"",
        .build = "echo building; printf '# example.com/app\\n./main.go:3:15: undefined: thing\\n' "
                 ">&2; exit 1"},
       {"a", "b"},
       "exit status 1: # example.com/app\n./main.go:3:15: undefined: thing",
       {"go version", "go version -- a/app", "go build @ a"}},
      {"chown fails after the build",
       {.probe = "printf '%s: go1.20.1\\n' \"$3\"",
        .chown = "echo \"chown: invalid user: '$3'\" >&2; exit 1"},
       {"a", "b"},
       "exit status 1: chown: invalid user: 'www:www'",
       {"go version", "go version -- a/app", "go build @ a", "chown -h -- www:www a/app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir scratch("binkeeper-pass");
    ASSERT_FALSE(sys::Chdir(scratch.str()));
    Exec("DELETE FROM projects");
    for (const std::string& root : c.roots) {
      ::mkdir(scratch.File(root).c_str(), 0755);
      InsertProject(root, "app");
    }
    WriteFakeTools(bin_dir_, scratch.File("calls.log"), c.tools);

    const Error err = NewRunner(*client_).Run();
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(ReadLines(scratch.File("calls.log")), c.calls);
    EXPECT_EQ(Logentries(), std::vector<std::string>{});
  }
}

TEST_F(PassTest, RebuiltProjectsAreLoggedWithTheirProject) {
  for (const char* root : {"a", "b", "c"}) MakeDir(root);
  const int64_t a = InsertProject("a", "app", "alice", "staff");
  InsertProject("b", "app");
  const int64_t c = InsertProject("c", "app");
  // a and c are stale; c's build prints nothing.
  WriteFakeTools(bin_dir_, log_,
                 {.probe = "case \"$3\" in b/*) v=go1.21.4 ;; *) v=go1.20.1 ;; esac; "
                           "echo \"$3: $v\"",
                  .build = "[ \"${PWD##*/}\" = a ] && printf 'built a\\n\\tdone\\n'; :"});
  EXPECT_FALSE(NewRunner(*client_).Run());
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{
                                 "go version",
                                 "go version -- a/app",
                                 "go build @ a",
                                 "chown -h -- alice:staff a/app",
                                 "go version -- b/app",
                                 "go version -- c/app",
                                 "go build @ c",
                                 "chown -h -- www:www c/app",
                             }));
  EXPECT_EQ(Logentries(), (std::vector<std::string>{std::to_string(a) + " built a\n\tdone\n",
                                                    std::to_string(c) + " "}));
  // The working directory is the one the pass began in.
  EXPECT_EQ(sys::Getwd().value_or(""), dir_.str());
}

TEST_F(PassTest, WorkDoneBeforeAFailureStays) {
  for (const char* root : {"a", "b"}) MakeDir(root);
  const int64_t a = InsertProject("a", "app");
  InsertProject("b", "app");
  WriteFakeTools(bin_dir_, log_,
                 {.probe = "echo \"$3: go1.20.1\"",
                  .build = "echo \"out of ${PWD##*/}\"; [ \"${PWD##*/}\" = a ]"});
  EXPECT_EQ(NewRunner(*client_).Run().message(), "exit status 1");
  EXPECT_EQ(Logentries(), std::vector<std::string>{std::to_string(a) + " out of a\n"});
}

TEST_F(PassTest, ABinaryPathFromTheRootIsJoinedAsText) {
  MakeDir("a");
  InsertProject("a", "/cmd/app");
  WriteFakeTools(bin_dir_, log_, {.probe = "echo \"$3: go1.20.1\""});
  EXPECT_FALSE(NewRunner(*client_).Run());
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", "go version -- a//cmd/app", "go build @ a",
                                      "chown -h -- www:www a//cmd/app"}));
}

// The project's user owns the tree, so between the build and the change of owner the program
// may have become a symbolic link to a file of root's; the real chown must change the link
// alone.
TEST_F(PassTest, ChownNeverFollowsALinkPutInPlaceOfTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to nobody:nogroup needs root";
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";

  MakeDir("a");
  const std::string victim = dir_.File("shadow");
  std::ofstream(victim) << "secret\n";
  InsertProject("a", "app", "nobody", "nogroup");
  WriteFakeTools(bin_dir_, log_,
                 {.probe = "echo \"$3: go1.20.1\"", .build = "ln -sf '" + victim + "' app"});
  ASSERT_EQ(::unlink((bin_dir_ + "/chown").c_str()), 0);  // the system's chown, then

  const Error err = NewRunner(*client_).Run();
  ASSERT_FALSE(err) << err.message();
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::lstat(dir_.File("a/app").c_str(), &st), 0);
  ASSERT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nogroup->gr_gid);
}

TEST_F(PassTest, AFailedBuildLeavesTheWorkingDirectoryAtTheRoot) {
  MakeDir("a");
  InsertProject("a", "app");
  WriteFakeTools(bin_dir_, log_, {.probe = "echo \"$3: go1.1\"", .build = "exit 1"});
  EXPECT_EQ(NewRunner(*client_).Run().message(), "exit status 1");
  EXPECT_EQ(sys::Getwd().value_or(""), dir_.File("a"));
}

TEST_F(PassTest, ARootThatCannotBeEnteredEndsThePass) {
  InsertProject("missing", "app");
  WriteFakeTools(bin_dir_, log_, {.probe = "echo \"$3: go1.1\""});
  EXPECT_EQ(NewRunner(*client_).Run().message(), "chdir missing: no such file or directory");
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{"go version", "go version -- missing/app"}));
}

TEST_F(PassTest, GoMissingFromThePath) {
  InsertProject("a", "app");
  ::setenv("PATH", bin_dir_.c_str(), 1);  // holds no "go"
  EXPECT_EQ(NewRunner(*client_).Run().message(),
            "exec: \"go\": executable file not found in $PATH");
}

TEST_F(PassTest, ReadingTheProjectsFailsFirst) {
  WriteFakeTools(bin_dir_, log_, {});
  Exec("DROP TABLE logentries");
  Exec("DROP TABLE projects");
  const Error err = NewRunner(*client_).Run();
  EXPECT_NE(err.message().find("no such table: projects"), std::string::npos) << err.message();
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

}  // namespace
}  // namespace binkeeper::runner
