// Runs binkeeper's commands in process against a state directory in a temporary directory,
// with string streams, and reads or writes the database file with SQLite itself.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/cmd.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::cmd::testing {

/// One statement on the file at `path`; the rows come back as texts ("" for NULL).
inline std::vector<std::vector<std::string>> Sql(const std::string& path, const std::string& text,
                                                 const std::vector<std::string>& args = {}) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  // A command may be using the file at the same moment (start in another thread).
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* t = sqlite3_column_text(stmt, c);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    env_.out = &out_;
    env_.err = &err_;
    env_.state_dir = dir_.File("binkeeper");
    env_.db_file = env_.state_dir + "/binkeeper.dat";
    env_.real_uid = [] { return 0u; };
    env_.cache_dir = dir_.File("cache");
  }

  /// Runs one command line; the streams hold only this run's output afterwards.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return Execute(args, env_);
  }

  /// Sets the store up as `setup` does.
  void SetUpStore() { ASSERT_EQ(Run({"setup"}), 0) << err_.str(); }

  /// The first line of standard error.
  std::string ErrorLine() const {
    const std::string text = err_.str();
    return text.substr(0, text.find('\n'));
  }

  /// Inserts a project row with plain SQL, with the given id.
  void InsertProject(const std::string& id, const std::string& root, const std::string& binary,
                     const std::string& service, const std::string& user, const std::string& group,
                     const std::string& target = "") {
    Sql(env_.db_file,
        "INSERT INTO projects (id, create_time, user, `group`, root_path, service_name, "
        "binary_path, move_to_target, binary_target_path) VALUES (?, '2024-03-05 "
        "14:07:09+00:00', ?, ?, ?, ?, ?, ?, NULLIF(?, ''))",
        {id, user, group, root, service, binary, target.empty() ? "0" : "1", target});
  }

  ::binkeeper::testing::TempDir dir_{"binkeeper-cmd"};
  std::ostringstream out_;
  std::ostringstream err_;
  Env env_;
};

}  // namespace binkeeper::cmd::testing
