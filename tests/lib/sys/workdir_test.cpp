/*
 * Changes the working directory of the test process itself and reads it back, then checks the
 * error for a missing directory.
 */
#include "lib/sys/workdir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/sys/fs.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sys {
namespace {

TEST(WorkdirTest, ChdirThenGetwd) {
  testing::TempDir dir("binkeeper-workdir");
  auto before = Getwd();
  ASSERT_TRUE(before.has_value()) << before.error().message();
  ASSERT_FALSE(Chdir(dir.str()));
  auto now = Getwd();
  ASSERT_TRUE(now.has_value());
  // Getwd gives the path without symbolic links, and the temporary directory may lie behind one.
  EXPECT_EQ(*now, std::filesystem::canonical(dir.path()).string());
  // The directory belongs to the whole process, so later tests would inherit it.
  ASSERT_FALSE(Chdir(*before));
  EXPECT_EQ(Getwd().value_or(""), *before);
}

TEST(WorkdirTest, ChdirNamesThePathThatFailed) {
  testing::TempDir dir("binkeeper-workdir");
  const Error err = Chdir(dir.File("missing"));
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_EQ(err.message(), "chdir " + dir.File("missing") + ": no such file or directory");
}

}  // namespace
}  // namespace binkeeper::sys
