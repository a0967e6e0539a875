// The built executable under stress on its real, compiled-in state path: a fixture that gives
// each test a /var/lib of its own in a private mount namespace, a set-up store there, and the
// file checks the reliability tests share.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/private_state.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::testing {

/// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What PRAGMA integrity_check says of the file (read-write, so that a hot journal left by a
/// killed writer is rolled back first, as the next user of the file would do).
inline std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string verdict;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    verdict = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    auto collect = [](void* out, int, char** values, char**) {
      auto& text = *static_cast<std::string*>(out);
      if (!text.empty()) text += '\n';
      text += values[0] ? values[0] : "NULL";
      return 0;
    };
    if (sqlite3_exec(db, "PRAGMA integrity_check", collect, &verdict, &err) != SQLITE_OK) {
      verdict = std::string("integrity_check failed: ") + (err ? err : "");
    }
    sqlite3_free(err);
  }
  sqlite3_close(db);
  return verdict;
}

/// A temporary /var/lib for the executable, mounted in private namespaces; the tests skip
/// where that or root (which `setup` needs) is missing.
class FixedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the fixed state path needs root (setup must run as root)";
    if (const std::string why = PrivateVarLibUnavailable(varlib_); !why.empty()) {
      GTEST_SKIP() << why;
    }
    std::filesystem::create_directories(work_);
    // The pass runs the projects' programs as nobody, who must reach the fakes and trees here.
    std::filesystem::permissions(work_, std::filesystem::perms(0755));
  }

  /// Runs `args` on the fixed path, through `script` when one is given ("$@" are the args).
  ProcessResult Run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& script = "exec \"$@\"",
                    std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return InPrivateVarLib(varlib_, args, env, script, timeout);
  }

  /// Runs `binkeeper setup`; fails the test when it does not succeed.
  void SetUpStore() {
    const ProcessResult setup = Run({BINKEEPER_EXE, "setup"});
    ASSERT_EQ(setup.status, 0) << setup.err;
  }

  /// The database file as seen from outside the namespaces.
  std::string DbFile() const { return varlib_ + "/binkeeper/binkeeper.dat"; }

  TempDir varlib_dir_{"binkeeper-varlib"};
  std::string varlib_ = varlib_dir_.str();
  TempDir scratch_{"binkeeper-reliability"};
  /// Where a test keeps its fakes, project directories and driver output.
  std::string work_ = scratch_.str();
};

}  // namespace binkeeper::testing
