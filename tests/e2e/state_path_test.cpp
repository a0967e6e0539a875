// setup and clean against the real, compiled-in state directory. Each run happens in a
// private mount namespace where a temporary directory is mounted on /var/lib, so the host's
// /var/lib/binkeeper is never touched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/private_state.hpp"
#include "runner/fake_tools.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper {
namespace {

namespace fs = std::filesystem;

class StatePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Probe once: can this machine give us a private mount namespace?
    if (const std::string why = testing::PrivateVarLibUnavailable(varlib_); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  // Runs `argv` with `varlib_` mounted on /var/lib in a namespace of its own.
  testing::ProcessResult InNamespace(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env = {}) {
    return testing::InPrivateVarLib(varlib_, argv, env);
  }

  testing::TempDir dir_{"binkeeper-varlib"};
  std::string varlib_ = dir_.str();
};

int CountTables(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('projects', 'logentries', 'sqlite_sequence')",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

TEST_F(StatePathTest, SetupTwiceThenCleanOnTheFixedPath) {
  if (geteuid() != 0) GTEST_SKIP() << "setup must run as root";
  auto setup = InNamespace({BINKEEPER_EXE, "setup"});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(setup.out, "");
  EXPECT_EQ(setup.err, "");
  EXPECT_TRUE(fs::is_directory(varlib_ + "/binkeeper"));
  EXPECT_EQ(CountTables(varlib_ + "/binkeeper/binkeeper.dat"), 3);

  auto again = InNamespace({BINKEEPER_EXE, "setup"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(CountTables(varlib_ + "/binkeeper/binkeeper.dat"), 3);

  auto clean = InNamespace({BINKEEPER_EXE, "clean"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_FALSE(fs::exists(varlib_ + "/binkeeper"));

  auto clean_again = InNamespace({BINKEEPER_EXE, "clean"});
  EXPECT_EQ(clean_again.status, 1);
  EXPECT_EQ(clean_again.err.substr(0, clean_again.err.find('\n')),
            "Error: remove /var/lib/binkeeper/binkeeper.dat: no such file or directory");
}

// The main job: register a project whose program is stale, list it, and let one pass rebuild
// it (a stand-in "go" writes the program) and give it to nobody:nogroup.
TEST_F(StatePathTest, AddListAndCronOnTheFixedPath) {
  if (geteuid() != 0) GTEST_SKIP() << "setup must run as root";
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";
  testing::TempDir work("binkeeper-e2e");
  fs::permissions(work.path(), fs::perms(0755));
  const std::string bin = work.File("bin");
  const std::string app = work.File("app");
  fs::create_directories(bin);
  // A deployed tree belongs to its project's user, who builds in it.
  runner::testing::MakeProgramTree(app, "app", "nobody", "nogroup");
  runner::testing::WriteFakeTools(
      bin, work.File("calls.log"),
      {.probe = "echo \"$3: go1.20.1\"", .build = "echo '# built app'"});
  const std::map<std::string, std::string> env = {
      {"PATH", bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};

  ASSERT_EQ(InNamespace({BINKEEPER_EXE, "setup"}).status, 0);
  auto add = InNamespace({BINKEEPER_EXE, "add", "-r", app, "-b", "app", "-s", "app.service", "-u",
                          "nobody", "-g", "nogroup"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Saved project with ID: 1\n");

  auto list = InNamespace({BINKEEPER_EXE, "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string row =
      "|  1 | " + app + " | app    | app.service  | nobody | nogroup |        |";
  EXPECT_NE(list.out.find("\n" + row + "\n"), std::string::npos) << list.out;

  auto cron = InNamespace({BINKEEPER_EXE, "cron"}, env);
  ASSERT_EQ(cron.status, 0) << cron.err;
  EXPECT_EQ(cron.out, "");
  EXPECT_EQ(cron.err, "");
  struct stat st {};
  ASSERT_EQ(stat((app + "/app").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nogroup->gr_gid);
  // What the stand-in built took the program's place.
  EXPECT_EQ(runner::testing::ReadLines(app + "/app"), std::vector<std::string>{"example.com/app"});
  EXPECT_EQ(testing::Query(varlib_ + "/binkeeper/binkeeper.dat",
                           "SELECT id, project_logentries, content FROM logentries"),
            std::vector<std::string>{"1|1|# built app\n"});
}

// The directory without its file (removed by hand, or a clean that could not remove the
// directory), or with an empty file: every command but setup reports it, names the file and
// setup, and leaves the directory as it found it.
TEST_F(StatePathTest, AStateWithoutItsFileIsReportedAndNeverFilledIn) {
  if (geteuid() != 0) GTEST_SKIP() << "setup must run as root";
  ASSERT_EQ(InNamespace({BINKEEPER_EXE, "setup"}).status, 0);
  const std::string state = varlib_ + "/binkeeper";
  const std::string file = "/var/lib/binkeeper/binkeeper.dat";
  const std::string hint = ": " + file + " (binkeeper setup creates it)";
  struct Case {
    const char* name;
    bool empty_file;  // else no file at all
    std::string pass_reason;
    std::string store_reason;
  };
  const Case cases[] = {
      {"no file", false, "unable to open database file", "unable to open database file"},
      {"an empty file", true, "no such table: projects", "no such table: projects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state + "/binkeeper.dat");
    if (c.empty_file) std::ofstream(state + "/binkeeper.dat").flush();
    struct Run {
      std::vector<std::string> args;
      std::string first_line;
    };
    const Run runs[] = {
        {{"cron"}, "Error: failed opening connection to sqlite: " + c.pass_reason + hint},
        {{"start"}, "Error: failed opening connection to sqlite: " + c.pass_reason + hint},
        {{"list"}, "Error: " + c.store_reason + hint},
        {{"add", "-r", "/srv/a", "-b", "a", "-s", "a.service"}, "Error: " + c.store_reason + hint},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.args[0]);
      std::vector<std::string> argv = {BINKEEPER_EXE};
      argv.insert(argv.end(), run.args.begin(), run.args.end());
      // start would wait a day for a first pass; it has to fail at once instead.
      const auto result = InNamespace(argv);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.substr(0, result.err.find('\n')), run.first_line);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(state)) {
        names.push_back(entry.path().filename().string() + " " +
                        std::to_string(fs::file_size(entry.path())));
      }
      EXPECT_EQ(names, c.empty_file ? std::vector<std::string>{"binkeeper.dat 0"}
                                    : std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace binkeeper
