// Test helpers around a database file in a temporary directory, read and prepared through the
// sqlite3 C API directly, so that what the migration wrote is checked independently of the
// driver it ran on.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/context.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/open.hpp"

namespace binkeeper::testing {

/// A temporary directory with a database file name in it; removed with everything inside.
class TempDb {
 public:
  TempDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bk_migrate_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    path_ = dir_ + "/test.db";
  }
  ~TempDb() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  /// The data source name the store uses, with `params` after the "?".
  std::string Dsn(const std::string& params = "mode=rwc&cache=private&_fk=1") const {
    return "file:" + path_ + "?" + params;
  }
  /// A pool on the file.
  std::shared_ptr<sql::Driver> Open(
      const std::string& params = "mode=rwc&cache=private&_fk=1") const {
    auto driver = sql::Open("sqlite3", Dsn(params));
    EXPECT_TRUE(driver.has_value()) << driver.error().message();
    return driver ? *driver : nullptr;
  }

  /// Runs `script` (one or more statements) on a fresh connection; fails the test on error.
  void Exec(const std::string& script) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << script;
    sqlite3_free(err);
    sqlite3_close(db);
  }

  /// The rows of `query`, each value as text ("NULL" for NULL, values joined by "|").
  std::vector<std::string> Rows(const std::string& query) const {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << ": " << query;
      sqlite3_close(db);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  /// Everything in the file: the schema table, then every table's rows in row-id order.
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> out =
        Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    for (const std::string& name :
         Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out.push_back("-- " + name);
      for (std::string& row : Rows("SELECT * FROM `" + name + "` ORDER BY rowid")) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }

 private:
  std::string dir_;
  std::string path_;
};

/// The value of "PRAGMA foreign_keys" as `driver` reports it: 1 on, 0 off, -1 on error.
inline int ForeignKeysPragma(sql::Driver& driver) {
  auto rows = driver.Query(Context::Background(), "PRAGMA foreign_keys", {});
  if (!rows) return -1;
  int value = -1;
  std::vector<sql::Holder> holders(1, sql::NullInt64{});
  auto next = (*rows)->Next();
  if (next && *next && !(*rows)->Scan(holders)) {
    value = static_cast<int>(std::get<sql::NullInt64>(holders[0]).Int64);
  }
  (void)(*rows)->Close();
  return value;
}

}  // namespace binkeeper::testing
