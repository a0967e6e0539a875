/*
 * Drives setup, clean and cron through Execute on a state directory inside a temporary one, then
 * inspects what is left on disk. The fixture's Env carries the paths, the output streams and the
 * user id that the commands see, so a test poses as root or as another user by setting uid_.
 * Tables reads the database back through SQLite directly, so the schema is checked apart from the
 * program's own store code.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cmd.hpp"
#include "store/schema_texts.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::cmd {
namespace {

namespace fs = std::filesystem;

// SQLite keeps the text of a CREATE TABLE statement nearly as written, so even a change of spacing
// in the schema shows up in the comparison.
constexpr const char* kLogentriesStatement = store::testing::kLogentriesTableSql;
constexpr const char* kProjectsStatement = store::testing::kProjectsTableSql;

// The name and stored statement of every table in the file, read with SQLite itself.
std::vector<std::pair<std::string, std::string>> Tables(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::pair<std::string, std::string>> tables;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed;
    // closing a null one does nothing.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return tables;
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto text = [&](int i) {
      // A null pointer here means an SQL NULL, from which a std::string must not be built.
      const auto* t = sqlite3_column_text(stmt, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    tables.emplace_back(text(0), text(1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return tables;
}

class SetupCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.str();
    env_.out = &out_;
    env_.err = &err_;
    env_.state_dir = root_ + "/var/lib/binkeeper";
    env_.db_file = env_.state_dir + "/binkeeper.dat";
    // Reads uid_ at each call, so a test can change the user between two runs.
    env_.real_uid = [this] { return uid_; };
  }

  int Run(std::vector<std::string> args) {
    // Cleared first, so that the streams hold the output of the latest run alone.
    out_.str("");
    err_.str("");
    return Execute(args, env_);
  }

  testing::TempDir dir_{"binkeeper-cmd"};
  std::string root_;
  unsigned uid_ = 0;
  // Env points to both streams, so they are declared before env_ and outlive it.
  std::ostringstream out_;
  std::ostringstream err_;
  Env env_;
};

TEST_F(SetupCleanTest, SetupCreatesTheDirectoryAndTheTwoTables) {
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(fs::is_directory(env_.state_dir));
  auto tables = Tables(env_.db_file);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0], (std::pair<std::string, std::string>{"logentries", kLogentriesStatement}));
  EXPECT_EQ(tables[1], (std::pair<std::string, std::string>{"projects", kProjectsStatement}));
  // SQLite makes this table itself once a table uses AUTOINCREMENT, which is why a schema of two
  // tables shows three.
  EXPECT_EQ(tables[2].first, "sqlite_sequence");
}

TEST_F(SetupCleanTest, SetupTwiceChangesNothing) {
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  auto before = Tables(env_.db_file);
  std::ifstream first(env_.db_file, std::ios::binary);
  // Comparing the raw bytes also catches a write that leaves the table definitions alike.
  std::string bytes_before((std::istreambuf_iterator<char>(first)), {});
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  std::ifstream second(env_.db_file, std::ios::binary);
  std::string bytes_after((std::istreambuf_iterator<char>(second)), {});
  EXPECT_EQ(Tables(env_.db_file), before);
  EXPECT_EQ(bytes_after, bytes_before);
}

TEST_F(SetupCleanTest, SetupMakesAStateOnlyRootMayWriteOrOpenWhateverTheUmask) {
  // If setup left the modes to the umask, 0000 could leave more access open than wanted, and 0077
  // would cut the directory's 0755 down to 0700.
  for (const mode_t mask : {0000, 0077}) {
    SCOPED_TRACE(mask);
    // The previous round's state has to go, because setup keeps the mode of a directory that
    // already exists.
    fs::remove_all(root_ + "/var");
    const mode_t previous = ::umask(mask);
    // The umask belongs to the whole process, so the status is checked after the old mask is back;
    // an assertion failing earlier would carry the test's mask into later tests.
    const int status = Run({"setup"});
    ::umask(previous);
    ASSERT_EQ(status, 0) << err_.str();
    struct stat st {};
    ASSERT_EQ(::stat(env_.state_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(env_.db_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // A database that an earlier version left readable by all becomes root's alone too.
  ASSERT_EQ(::chmod(env_.db_file.c_str(), 0644), 0);
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  struct stat st {};
  ASSERT_EQ(::stat(env_.db_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SetupCleanTest, SetupKeepsAnExistingDirectorysMode) {
  fs::create_directories(env_.state_dir);
  // Unlike the mode given to mkdir, that of chmod is not cut by the umask, so the directory really
  // starts at 0710.
  ASSERT_EQ(chmod(env_.state_dir.c_str(), 0710), 0);
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  struct stat st {};
  ASSERT_EQ(stat(env_.state_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0710u);
  EXPECT_EQ(Tables(env_.db_file).size(), 3u);
}

TEST_F(SetupCleanTest, SetupAsAnotherUserFailsAndTouchesNothing) {
  uid_ = 1000;
  // The round without a directory has to come first, since the second one creates it and nothing
  // removes it in between.
  for (bool dir_exists : {false, true}) {
    SCOPED_TRACE(dir_exists);
    if (dir_exists) fs::create_directories(env_.state_dir);
    EXPECT_EQ(Run({"setup"}), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')),
              "Error: this program must be ran as root");
    EXPECT_NE(err_.str().find("Usage:\n  binkeeper setup [flags]\n"), std::string::npos);
    EXPECT_EQ(fs::exists(env_.state_dir), dir_exists);
    EXPECT_FALSE(fs::exists(env_.db_file));
  }
}

TEST_F(SetupCleanTest, SetupReportsADirectoryThatCannotBeMade) {
  // A dangling link: the lookup says "missing", and the creation then fails on the link.
  fs::create_directories(root_ + "/var");
  fs::create_symlink(root_ + "/nowhere", root_ + "/var/dangling");
  env_.state_dir = root_ + "/var/dangling/binkeeper";
  env_.db_file = env_.state_dir + "/binkeeper.dat";
  EXPECT_EQ(Run({"setup"}), 1);
  EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')),
            "Error: mkdir " + root_ + "/var/dangling: file exists");
  EXPECT_FALSE(fs::exists(root_ + "/nowhere"));
}

TEST_F(SetupCleanTest, SetupGoesOnWhenTheLookupFailsOtherwise) {
  // A file where a parent directory should be: the lookup fails with "not a directory", so
  // nothing is created and the store reports what it meets.
  fs::create_directories(root_ + "/var");
  std::ofstream(root_ + "/var/lib") << "a file in the way";
  EXPECT_EQ(Run({"setup"}), 1);
  EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')),
            "Error: failed creating schema resources: sqlite: check foreign_keys pragma: "
            "reading schema information unable to open database file");
  EXPECT_TRUE(fs::is_regular_file(root_ + "/var/lib"));
}

TEST_F(SetupCleanTest, CleanRemovesTheFileAndTheDirectory) {
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  uid_ = 1000;  // clean checks no user
  ASSERT_EQ(Run({"clean"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(env_.state_dir));
  // Clean takes away the innermost directory and leaves the parents that setup had made.
  EXPECT_TRUE(fs::exists(root_ + "/var/lib"));
}

TEST_F(SetupCleanTest, CleanRemovesTheLockOfAPassThatRan) {
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  ASSERT_EQ(Run({"cron"}), 0) << err_.str();
  ASSERT_TRUE(fs::exists(env_.state_dir + "/pass.lock"));
  struct stat st {};
  ASSERT_EQ(::stat((env_.state_dir + "/pass.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "others could hold the lock";
  // Clean fails on a directory that still holds another file, as the notes.txt test shows, so
  // success here means the lock went too.
  ASSERT_EQ(Run({"clean"}), 0) << err_.str();
  EXPECT_FALSE(fs::exists(env_.state_dir));
}

TEST_F(SetupCleanTest, CleanWithoutAFileFailsAndLeavesTheDirectory) {
  // Nothing is set up yet, so the directory is missing as well. The second half supplies the
  // directory without the file, and clean then fails before removing it.
  EXPECT_EQ(Run({"clean"}), 1);
  EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')),
            "Error: remove " + env_.db_file + ": no such file or directory");
  EXPECT_NE(err_.str().find("Usage:\n  binkeeper clean [flags]\n"), std::string::npos);

  fs::create_directories(env_.state_dir);
  EXPECT_EQ(Run({"clean"}), 1);
  EXPECT_TRUE(fs::is_directory(env_.state_dir));
}

TEST_F(SetupCleanTest, CleanWithOtherFilesRemovesOnlyTheDatabase) {
  ASSERT_EQ(Run({"setup"}), 0) << err_.str();
  std::ofstream(env_.state_dir + "/notes.txt") << "keep";
  // The database goes before the directory is tried, so this failure comes halfway: the status is
  // 1 although the data is gone.
  EXPECT_EQ(Run({"clean"}), 1);
  EXPECT_EQ(err_.str().substr(0, err_.str().find('\n')),
            "Error: remove " + env_.state_dir + ": directory not empty");
  EXPECT_FALSE(fs::exists(env_.db_file));
  EXPECT_TRUE(fs::exists(env_.state_dir + "/notes.txt"));
}

}  // namespace
}  // namespace binkeeper::cmd
