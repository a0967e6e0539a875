/*
 * Exercises the file system helpers on real files in a temporary directory made for each test. The
 * exact messages matter, since they name the operation and the path, and IsNotExist must recognise
 * a missing path from the returned error.
 */
#include "lib/sys/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.hpp"

namespace binkeeper::sys {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // Declared before dir_, whose initialiser reads it; members are initialised in order of
  // declaration.
  testing::TempDir tmp_{"binkeeper-fs"};
  std::string dir_ = tmp_.str();
};

TEST_F(FsTest, StatReportsMissingPathsAsNotExist) {
  auto missing = Stat(dir_ + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().message(), "stat " + dir_ + "/nope: no such file or directory");
  EXPECT_TRUE(Stat(dir_)->is_dir);
}

TEST_F(FsTest, MkdirAllMakesParentsAndHonoursTheMask) {
  // The mask belongs to the whole process, so it is put back before any assertion can leave the
  // test. With 022 masked out, 0777 becomes 0755.
  const mode_t old = umask(022);
  Error err = MkdirAll(dir_ + "/a/b/c/", 0777);
  umask(old);
  ASSERT_FALSE(err) << err.message();
  auto info = Stat(dir_ + "/a/b/c");
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->is_dir);
  EXPECT_EQ(info->mode & 0777, 0755u);
  EXPECT_FALSE(MkdirAll(dir_ + "/a/b", 0700));  // exists: nothing to do

  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(MkdirAll(dir_ + "/file", 0777).message(), "mkdir " + dir_ + "/file: not a directory");
  // The error names the parent that is in the way.
  EXPECT_EQ(MkdirAll(dir_ + "/file/sub", 0777).message(),
            "mkdir " + dir_ + "/file: not a directory");
}

TEST_F(FsTest, RemoveTakesFilesAndEmptyDirectories) {
  std::filesystem::create_directories(dir_ + "/full");
  std::ofstream(dir_ + "/full/f") << "x";
  EXPECT_EQ(Remove(dir_ + "/full").message(), "remove " + dir_ + "/full: directory not empty");
  EXPECT_FALSE(Remove(dir_ + "/full/f"));
  EXPECT_FALSE(Remove(dir_ + "/full"));
  Error gone = Remove(dir_ + "/full");
  EXPECT_EQ(gone.message(), "remove " + dir_ + "/full: no such file or directory");
  EXPECT_TRUE(IsNotExist(gone));
  // The same wording in a plain error is not enough: IsNotExist does not go by the message.
  EXPECT_FALSE(IsNotExist(NewError("no such file or directory")));
}

}  // namespace
}  // namespace binkeeper::sys
