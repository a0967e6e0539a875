// A project's group is its program's, never its user's: what the pass runs for a project runs
// with the user's own groups, and root alone gives the built file the project's group, through
// the file it checked, so that nothing the user puts in its place meanwhile changes hands.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/sys/workdir.hpp"
#include "runner/fake_tools.hpp"
#include "runner/runner_fixture.hpp"
#include "testing/system_user.hpp"

namespace binkeeper::runner {
namespace {

using ::binkeeper::testing::SystemGroup;
using ::binkeeper::testing::SystemUser;
using testing::FakeTools;
using testing::kStaleProbe;
using testing::Names;
using testing::ReadLines;

// The numbers in a text of ids separated by spaces, sorted.
std::vector<std::string> Sorted(const std::string& ids) {
  std::istringstream in(ids);
  std::vector<std::string> out;
  for (std::string id; in >> id;) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool regular;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777, S_ISREG(st.st_mode)};
}

// Projects of a throw-away user whose project's group is another throw-away user's, which
// the owner is not in; the owner is in a group of their own besides.
class GroupsTest : public testing::RunnerTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running programs as other users needs root";
    RunnerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    owner_.emplace();
    keeper_.emplace();
    member_of_.emplace(std::vector<std::string>{owner_->name()});
    ASSERT_TRUE(owner_->made() && keeper_->made() && member_of_->made());
    ASSERT_FALSE(sys::Chdir(dir_.str()));
  }

  void WriteTools(const FakeTools& tools) {
    testing::WriteFakeTools(bin_dir_, log_, tools, dir_.str());
  }

  Error Pass() { return NewRunner(*client_, TestOptions()).Run(); }

  // Made once the test is known to run as root; the group goes before its member.
  std::optional<SystemUser> owner_;
  std::optional<SystemUser> keeper_;  // whose group the projects are given
  std::optional<SystemGroup> member_of_;
  std::string log_ = dir_.File("calls.log");
};

TEST_F(GroupsTest, ProgramsRunWithTheUsersOwnGroupsAndTheProgramGetsTheProjectsGroup) {
  const std::string secret_file = dir_.File("for-the-group");
  const std::string secret = "binkeeper-group-secret-" + std::to_string(::getpid());
  std::ofstream(secret_file) << secret << "\n";
  ASSERT_EQ(::chown(secret_file.c_str(), 0, keeper_->gid()), 0);
  ASSERT_EQ(::chmod(secret_file.c_str(), 0640), 0);
  const std::string facts = MakeDir("facts");
  ASSERT_EQ(::chmod(facts.c_str(), 0777), 0);

  testing::MakeProgramTree(dir_.File("a"), "app", owner_->name(), owner_->name());
  ASSERT_EQ(::chmod(dir_.File("a/app").c_str(), 0750), 0);
  InsertProject("a", "app", owner_->name(), keeper_->name());
  // Each kind of program writes down its groups, and the build tries the group's file.
  const std::string note = "echo \"$(id -u) $(id -g) $(id -G)\" > '" + facts + "/";
  // Without the package in its build information, so that "go list" runs too.
  WriteTools({.probe = note + "probe'; echo \"$3: go1.20.1\"",
              .built_probe = note + "built'; read -r p < \"$3\"; "
                                    "printf '%s: go1.21.4\\n\\tpath\\t%s\\n' \"$3\" \"$p\"",
              .build = note + "build'; cat '" + secret_file + "' || echo 'not for me'",
              .list = note + "list'; echo 'main example.com/app'"});

  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  const std::vector<std::string> own =
      Sorted(std::to_string(owner_->gid()) + " " + std::to_string(member_of_->gid()));
  for (const char* program : {"probe", "list", "build", "built"}) {
    SCOPED_TRACE(program);
    const std::vector<std::string> ids = ReadLines(facts + "/" + program);
    ASSERT_EQ(ids.size(), 1u);
    std::istringstream in(ids[0]);
    std::string uid, gid, groups;
    in >> uid >> gid;
    std::getline(in, groups);
    EXPECT_EQ(uid, std::to_string(owner_->uid()));
    EXPECT_EQ(gid, std::to_string(owner_->gid()));
    EXPECT_EQ(Sorted(groups), own);
  }
  const std::vector<std::string> entries = Logentries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].find(secret), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find("not for me"), std::string::npos) << entries[0];

  // The rebuild is the owner's, in the project's group, with the program's mode.
  EXPECT_EQ(ReadLines(dir_.File("a/app")), std::vector<std::string>{"example.com/app"});
  const Owner program = OwnerOf(dir_.File("a/app"));
  EXPECT_EQ(program.uid, owner_->uid());
  EXPECT_EQ(program.gid, keeper_->gid());
  EXPECT_EQ(program.mode, 0750u);
  EXPECT_EQ(Names(dir_.File("a")), std::vector<std::string>{"app"});
}

// What the user can put in the built file's place between its check and root's giving it the
// project's group. Whatever it is, root's files keep their owner, group and mode.
TEST_F(GroupsTest, NothingPutInPlaceOfTheCheckedFileIsGivenAway) {
  struct Case {
    const char* name;
    // What the user's probe of the built file does after answering, in the program's folder
    // ("$3" is the built file); "$V" stands for root's file.
    std::string swap;
    // Run as root before the pass, in the program's folder.
    std::function<void(const std::string& folder, const std::string& victim)> arrange;
    std::string error;  // after "project 1 (<program>): "; "$T" stands for the built file
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const Case cases[] = {
      {"a symbolic link to root's file", "ln -sf \"$V\" \"$3\"", nothing,
       "$T changed after it was checked: it is a symbolic link now"},
      {"a hard link to root's file, which root made in the folder", "mv -f hard \"$3\"",
       [](const std::string& folder, const std::string& victim) {
         ASSERT_EQ(::link(victim.c_str(), (folder + "/hard").c_str()), 0);
       },
       "$T changed after it was checked"},
      {"a FIFO, which is never waited on", "rm -f \"$3\" && mkfifo \"$3\"", nothing,
       "$T changed after it was checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM projects");
    Exec("DELETE FROM sqlite_sequence");
    ::binkeeper::testing::TempDir scratch("binkeeper-groups");
    ::chmod(scratch.str().c_str(), 0755);
    const std::string victim = scratch.File("root-only");
    std::ofstream(victim) << "root's\n";
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string root = scratch.File("a");
    testing::MakeProgramTree(root, "app", owner_->name(), owner_->name());
    c.arrange(root, victim);
    InsertProject(root, "app", owner_->name(), keeper_->name());
    std::string swap = c.swap;
    if (const size_t at = swap.find("$V"); at != std::string::npos) swap.replace(at, 2, victim);
    WriteTools({.probe = kStaleProbe,
                .built_probe = "printf '%s: go1.21.4\\n\\tpath\\texample.com/app\\n' \"$3\"; "
                               "cd \"${3%/*}\" && " +
                               swap});

    std::string error = c.error;
    error.replace(error.find("$T"), 2, root + "/.binkeeper-1-app");
    EXPECT_EQ(Pass().message(), "project 1 (" + root + "/app): " + error);
    const Owner after = OwnerOf(victim);
    EXPECT_EQ(after.uid, 0u);
    EXPECT_EQ(after.gid, 0u);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_EQ(ReadLines(victim), std::vector<std::string>{"root's"});
    // The program as it was (never read before it is known to be a file, as a FIFO would
    // block), and what took the built file's place gone with it.
    const Owner program = OwnerOf(root + "/app");
    ASSERT_TRUE(program.regular);
    EXPECT_EQ(program.gid, owner_->gid());
    EXPECT_EQ(ReadLines(root + "/app"), std::vector<std::string>{"old program"});
    EXPECT_EQ(Names(root), std::vector<std::string>{"app"});
    EXPECT_EQ(Logentries(), std::vector<std::string>{});
    std::filesystem::remove(log_);
  }
}

// The program's folder swapped, after the check, for a link to a folder of root's that holds
// a file of the built file's name: root acts on the folder it opened, never on the path.
TEST_F(GroupsTest, AFolderSwappedForALinkAfterTheCheckHandsOverNothingOfRoots) {
  const std::string locked = MakeDir("root-only");
  for (const char* name : {"app", ".binkeeper-1-app"}) {
    std::ofstream(locked + "/" + name) << "root's\n";
    ASSERT_EQ(::chmod((locked + "/" + name).c_str(), 0600), 0);
  }
  testing::MakeProgramTree(dir_.File("a"), "sub/app", owner_->name(), owner_->name());
  InsertProject("a", "sub/app", owner_->name(), keeper_->name());
  WriteTools({.probe = kStaleProbe,
              .built_probe = "printf '%s: go1.21.4\\n\\tpath\\texample.com/app\\n' \"$3\"; "
                             "cd \"$PWD\" && mv sub moved && ln -s '" +
                             locked + "' sub"});

  const Error err = Pass();
  ASSERT_FALSE(err) << err.message();
  for (const char* name : {"app", ".binkeeper-1-app"}) {
    SCOPED_TRACE(name);
    const Owner after = OwnerOf(locked + "/" + name);
    EXPECT_EQ(after.uid, 0u);
    EXPECT_EQ(after.gid, 0u);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_EQ(ReadLines(locked + "/" + name), std::vector<std::string>{"root's"});
  }
  // The rebuild went where the folder went, and is the project's.
  EXPECT_EQ(ReadLines(dir_.File("a/moved/app")), std::vector<std::string>{"example.com/app"});
  const Owner program = OwnerOf(dir_.File("a/moved/app"));
  EXPECT_EQ(program.uid, owner_->uid());
  EXPECT_EQ(program.gid, keeper_->gid());
  EXPECT_EQ(Names(dir_.File("a/moved")), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace binkeeper::runner
