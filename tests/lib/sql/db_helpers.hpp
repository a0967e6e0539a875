// Shared pieces of the tests that run against real SQLite files: a pool on a file in a
// temporary directory and short ways to read query results.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sql/driver.hpp"
#include "lib/sql/pool.hpp"
#include "lib/sql/value.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sql {

// Lets failing comparisons of values print them readably.
inline void PrintTo(const Value& value, std::ostream* os) {
  *os << "(" << value.index() << ") " << FormatValue(value);
}

namespace testing {

using ::binkeeper::testing::TempDir;

/// The data source name the program uses, for a file in `dir`.
inline std::string Dsn(const TempDir& dir,
                       const std::string& params = "mode=rwc&cache=private&_fk=1") {
  return "file:" + dir.File("test.db") + "?" + params;
}

/// Every row of `query`, each column read as the driver hands it.
inline std::vector<std::vector<Value>> All(ExecQuerier& db, std::string_view query,
                                           std::vector<Value> args = {}) {
  auto rows = db.Query(Context::Background(), query, args);
  EXPECT_TRUE(rows) << query << ": " << rows.error().message();
  if (!rows) return {};
  std::vector<std::vector<Value>> out;
  for (;;) {
    auto next = (*rows)->Next();
    EXPECT_TRUE(next) << query << ": " << next.error().message();
    if (!next || !*next) break;
    std::vector<Holder> holders((*rows)->Columns().size(), AnyValue{});
    Error err = (*rows)->Scan(holders);
    EXPECT_FALSE(err) << err.message();
    std::vector<Value> row;
    for (const Holder& h : holders) row.push_back(std::get<AnyValue>(h).value);
    out.push_back(std::move(row));
  }
  return out;
}

/// The first column of the first row of `query`; NULL when there is no row.
inline Value One(ExecQuerier& db, std::string_view query, std::vector<Value> args = {}) {
  auto rows = All(db, query, std::move(args));
  EXPECT_FALSE(rows.empty()) << query;
  if (rows.empty() || rows[0].empty()) return Null{};
  return rows[0][0];
}

/// Runs a statement that must succeed.
inline ExecResult MustExec(ExecQuerier& db, std::string_view query, std::vector<Value> args = {}) {
  auto r = db.Exec(Context::Background(), query, args);
  EXPECT_TRUE(r) << query << ": " << r.error().message();
  return r.value_or(ExecResult{});
}

/// The error text of a statement that must fail.
inline std::string ExecError(ExecQuerier& db, std::string_view query,
                             std::vector<Value> args = {}) {
  auto r = db.Exec(Context::Background(), query, args);
  EXPECT_FALSE(r) << query << " succeeded";
  return r ? std::string() : r.error().message();
}

}  // namespace testing
}  // namespace binkeeper::sql
