// setup and clean against the real, compiled-in state directory. Each run happens in a
// private mount namespace where a temporary directory is mounted on /var/lib, so the host's
// /var/lib/binkeeper is never touched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper {
namespace {

namespace fs = std::filesystem;

class StatePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Probe once: can this machine give us a private mount namespace?
    auto probe = InNamespace({"true"});
    if (probe.status != 0) {
      GTEST_SKIP() << "no private mount namespace here (unshare --mount needs root and "
                      "CAP_SYS_ADMIN): "
                   << probe.err;
    }
  }

  // Runs `argv` with `varlib_` mounted on /var/lib in a namespace of its own.
  testing::ProcessResult InNamespace(const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"unshare",
                                        "--mount",
                                        "--propagation",
                                        "private",
                                        "sh",
                                        "-c",
                                        "mount --bind \"$0\" /var/lib && exec \"$@\"",
                                        varlib_};
    command.insert(command.end(), argv.begin(), argv.end());
    return testing::RunProcess(command, testing::EnvironmentWith({}));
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

}  // namespace
}  // namespace binkeeper
