// The connection's cache of prepared statements: reuse by text, the state a statement is left
// in after a use or an error, schema changes, eviction and closing.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"
#include "lib/sql/sqlite.hpp"
#include "lib/sql/time_format.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sql {
namespace {

using ::binkeeper::testing::TempDir;
using testing::Dsn;

const Context kBg = Context::Background();

// Every statement SQLite has on the connection, cached or running.
std::vector<sqlite3_stmt*> Statements(const Conn& conn) {
  std::vector<sqlite3_stmt*> out;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn.handle(), s)) {
    out.push_back(s);
  }
  return out;
}

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Open();
    ASSERT_NE(conn_, nullptr);
    Exec("CREATE TABLE t (x integer UNIQUE)");
    Exec("INSERT INTO t (x) VALUES (1), (2), (3)");
  }

  std::shared_ptr<Conn> Open() {
    auto conn = Conn::Open(Dsn(dir_));
    EXPECT_TRUE(conn) << conn.error().message();
    return conn ? std::shared_ptr<Conn>(std::move(*conn)) : nullptr;
  }

  void Exec(const std::string& text, std::vector<Value> args = {}, Conn* on = nullptr) {
    auto r = (on != nullptr ? on : conn_.get())->Exec(kBg, text, args);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
  }

  // Every row of `text` on the test's connection, each column as the driver reads it.
  std::vector<std::vector<Value>> Rows(const std::string& text, std::vector<Value> args = {},
                                       std::vector<std::string>* columns = nullptr) {
    auto rows = QueryOn(conn_, kBg, text, args);
    EXPECT_TRUE(rows) << text << ": " << rows.error().message();
    if (!rows) return {};
    std::vector<std::vector<Value>> out;
    for (;;) {
      auto next = (*rows)->Next();
      EXPECT_TRUE(next) << next.error().message();
      if (!next || !*next) break;
      std::vector<Holder> holders((*rows)->Columns().size(), AnyValue{});
      EXPECT_FALSE((*rows)->Scan(holders));
      std::vector<Value> row;
      for (const Holder& h : holders) row.push_back(std::get<AnyValue>(h).value);
      out.push_back(std::move(row));
    }
    if (columns != nullptr) *columns = (*rows)->Columns();
    return out;
  }

  TempDir dir_;
  std::shared_ptr<Conn> conn_;
};

TEST_F(StatementCacheTest, SameTextReusesOneStatement) {
  const size_t before = conn_->CachedStatements();
  const std::string text = "SELECT x FROM t WHERE x >= ? ORDER BY x";
  EXPECT_EQ(Rows(text, {int64_t{2}}).size(), 2u);
  ASSERT_EQ(conn_->CachedStatements(), before + 1);
  const std::vector<sqlite3_stmt*> statements = Statements(*conn_);
  // Other arguments, the same statement: nothing of the first binding is left.
  EXPECT_EQ(Rows(text, {int64_t{3}}), (std::vector<std::vector<Value>>{{int64_t{3}}}));
  EXPECT_EQ(Rows(text, {int64_t{1}}).size(), 3u);
  EXPECT_EQ(conn_->CachedStatements(), before + 1);
  EXPECT_EQ(Statements(*conn_), statements);

  // Exec keeps single statements too, and the insert ids and changes are the current ones.
  auto first = conn_->Exec(kBg, "INSERT INTO t (x) VALUES (?)", std::vector<Value>{int64_t{10}});
  auto second = conn_->Exec(kBg, "INSERT INTO t (x) VALUES (?)", std::vector<Value>{int64_t{11}});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->last_insert_id, first->last_insert_id + 1);
  EXPECT_EQ(second->rows_affected, 1);
  EXPECT_EQ(conn_->CachedStatements(), before + 2);

  // A text of several statements is prepared afresh each time and not kept.
  Exec("INSERT INTO t (x) VALUES (20); INSERT INTO t (x) VALUES (21)");
  EXPECT_EQ(conn_->CachedStatements(), before + 2);
  EXPECT_EQ(Statements(*conn_).size(), conn_->CachedStatements());
}

TEST_F(StatementCacheTest, EveryWayOutLeavesTheStatementReset) {
  struct Case {
    const char* name;
    int rows_read;  // then Close; -1: read to the end
  };
  const Case cases[] = {
      {"closed before the first row", 0}, {"closed after one row", 1}, {"read to the end", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = QueryOn(conn_, kBg, "SELECT x FROM t ORDER BY x", {});
    ASSERT_TRUE(rows);
    if (c.rows_read < 0) {
      while ((*rows)->Next().value_or(false)) {
      }
    }
    for (int i = 0; i < c.rows_read; ++i) ASSERT_TRUE((*rows)->Next().value_or(false));
    EXPECT_FALSE((*rows)->Close());
    for (sqlite3_stmt* s : Statements(*conn_)) EXPECT_EQ(sqlite3_stmt_busy(s), 0);
    // No read transaction is left behind: another connection can take the write lock at once.
    auto other = Conn::Open(Dsn(dir_, "mode=rwc&_busy_timeout=0"));
    ASSERT_TRUE(other);
    Exec("BEGIN EXCLUSIVE; COMMIT", {}, other->get());
  }
}

TEST_F(StatementCacheTest, AStatementThatFailedIsResetForTheNextUse) {
  const std::string insert = "INSERT INTO t (x) VALUES (?)";
  auto dup = conn_->Exec(kBg, insert, std::vector<Value>{int64_t{1}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.x");
  ASSERT_NE(dup.error().as<SqliteError>(), nullptr);
  EXPECT_EQ(dup.error().as<SqliteError>()->extended_code(), SQLITE_CONSTRAINT_UNIQUE);
  const std::vector<sqlite3_stmt*> statements = Statements(*conn_);

  // The same cached statement: a wrong argument count and a failed bind leave it usable.
  auto count = conn_->Exec(kBg, insert, std::vector<Value>{int64_t{7}, int64_t{8}});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "sql: expected 1 arguments, got 2");
  auto ok = conn_->Exec(kBg, insert, std::vector<Value>{int64_t{4}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->rows_affected, 1);
  EXPECT_EQ(Statements(*conn_), statements);
  EXPECT_EQ(Rows("SELECT count(*) FROM t"), (std::vector<std::vector<Value>>{{int64_t{4}}}));

  // Query's failures: the statement goes back to the cache and serves the next query.
  auto bad = QueryOn(conn_, kBg, "SELECT x FROM t WHERE x = ?", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "sql: expected 1 arguments, got 0");
  EXPECT_EQ(Rows("SELECT x FROM t WHERE x = ?", {int64_t{4}}),
            (std::vector<std::vector<Value>>{{int64_t{4}}}));
}

TEST_F(StatementCacheTest, SchemaChangesReachCachedStatements) {
  struct Case {
    const char* name;
    bool other_connection;  // the change is made on another connection to the file
  };
  for (const Case& c : {Case{"same connection", false}, Case{"other connection", true}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Conn> other = Open();
    ASSERT_NE(other, nullptr);
    Conn* changer = c.other_connection ? other.get() : conn_.get();
    Exec("DROP TABLE IF EXISTS s", {}, changer);
    Exec("CREATE TABLE s (a integer)", {}, changer);
    Exec("INSERT INTO s (a) VALUES (1)", {}, changer);
    std::vector<std::string> columns;
    EXPECT_EQ(Rows("SELECT * FROM s", {}, &columns),
              (std::vector<std::vector<Value>>{{int64_t{1}}}));
    EXPECT_EQ(columns, (std::vector<std::string>{"a"}));

    // SQLite prepares the cached statement again; its new columns are read with it.
    Exec("ALTER TABLE s ADD COLUMN b datetime", {}, changer);
    Exec("UPDATE s SET b = '2024-03-05 14:07:09+01:00'", {}, changer);
    EXPECT_EQ(Rows("SELECT * FROM s", {}, &columns),
              (std::vector<std::vector<Value>>{{int64_t{1}, Time::Unix(1709644029, 0, 3600)}}));
    EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));

    // The single-row entry reads the new columns too, over the same cached statement.
    std::vector<Holder> one = {AnyValue{}};
    EXPECT_EQ(conn_->QueryRow(kBg, "SELECT * FROM s", {}, one).error().message(),
              "sql: expected 2 destination arguments in Scan, not 1");
    Exec("ALTER TABLE s ADD COLUMN c text", {}, changer);
    std::vector<Holder> three = {AnyValue{}, AnyValue{}, AnyValue{}};
    Result<bool> read = conn_->QueryRow(kBg, "SELECT * FROM s", {}, three);
    ASSERT_TRUE(read && *read) << (read ? "no row" : read.error().message());
    EXPECT_EQ(std::get<AnyValue>(three[1]).value, Value(Time::Unix(1709644029, 0, 3600)));
    EXPECT_EQ(std::get<AnyValue>(three[2]).value, Value(Null{}));
    EXPECT_EQ(Rows("SELECT * FROM s", {}, &columns).size(), 1u);
    EXPECT_EQ(columns, (std::vector<std::string>{"a", "b", "c"}));

    // A table gone fails the query with SQLite's text; the failed statement is not kept, so a
    // new table of that name is read afresh.
    Exec("DROP TABLE s", {}, changer);
    auto rows = QueryOn(conn_, kBg, "SELECT * FROM s", {});
    std::string error;
    if (!rows) {
      error = rows.error().message();
    } else {
      auto next = (*rows)->Next();
      ASSERT_FALSE(next);
      error = next.error().message();
    }
    EXPECT_EQ(error, "no such table: s");
    Exec("CREATE TABLE s (c text)", {}, changer);
    Exec("INSERT INTO s (c) VALUES ('z')", {}, changer);
    EXPECT_EQ(Rows("SELECT * FROM s", {}, &columns),
              (std::vector<std::vector<Value>>{{std::string("z")}}));
    EXPECT_EQ(columns, (std::vector<std::string>{"c"}));
  }
}

TEST_F(StatementCacheTest, AStatementInUseIsNotHandedOutTwice) {
  const std::string text = "SELECT x FROM t ORDER BY x";
  auto outer = QueryOn(conn_, kBg, text, {});
  ASSERT_TRUE(outer);
  ASSERT_TRUE((*outer)->Next().value_or(false));
  // The same text while the first rows are open: a statement of its own, dropped after use.
  EXPECT_EQ(Rows(text).size(), 3u);
  std::vector<int64_t> seen;
  do {
    Holder h = NullInt64{};
    ASSERT_FALSE((*outer)->Scan({&h, 1}));
    seen.push_back(std::get<NullInt64>(h).Int64);
  } while ((*outer)->Next().value_or(false));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Statements(*conn_).size(), conn_->CachedStatements());
}

TEST_F(StatementCacheTest, BoundValuesAreReadWhileTheyLiveAndNotAfter) {
  // Exec runs its statement to the end within the call, over the caller's values in place;
  // the next use of the cached statement binds every parameter again. Six times: more than
  // are kept in place without an allocation.
  Exec("CREATE TABLE v (n integer, s text, b blob, t1, t2, t3, t4, t5, t6)");
  const std::string insert = "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // Values of row `n`: a text and a blob too long to live inside their holders, six times.
  auto values = [](int64_t n, bool times_as_text) {
    std::vector<Value> out;
    out.emplace_back(std::string(40, static_cast<char>('a' + n)));
    out.emplace_back(Blob{std::vector<uint8_t>(30, static_cast<uint8_t>(n))});
    for (int i = 1; i <= 6; ++i) {
      const Time t = Time::Unix(1709644029 + n * 10 + i, 0, 3600);
      if (times_as_text) {
        out.emplace_back(FormatTime(t));
      } else {
        out.emplace_back(t);
      }
    }
    return out;
  };
  for (int64_t n = 1; n <= 3; ++n) {
    auto args = std::make_unique<std::vector<Value>>(values(n, false));
    args->insert(args->begin(), Value(n));
    Exec(insert, *args);
    args.reset();  // what the statement was bound with is gone before its next use
  }
  for (int64_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const auto rows =
        Rows("SELECT s, b, t1, t2, t3, t4, t5, t6 FROM v WHERE n = ?", {Value(int64_t{n})});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front(), values(n, true));
  }

  // Rows outlive the values their query was bound with: those are copied.
  std::unique_ptr<sql::Rows> rows;
  {
    std::vector<Value> args{std::string(50, 'q'), Time::Unix(1709644029, 500'000'000, -3600)};
    auto query = QueryOn(conn_, kBg, "SELECT ? || x, ? FROM t ORDER BY x", args);
    ASSERT_TRUE(query) << query.error().message();
    rows = std::move(*query);
    args.assign(2, std::string(50, 'z'));
  }
  std::vector<std::string> seen;
  while (rows->Next().value_or(false)) {
    std::vector<Holder> holders{NullString{}, NullString{}};
    ASSERT_FALSE(rows->Scan(holders));
    seen.push_back(std::get<NullString>(holders[0]).String + " " +
                   std::get<NullString>(holders[1]).String);
  }
  const std::string q(50, 'q');
  EXPECT_EQ(seen, (std::vector<std::string>{q + "1 2024-03-05 12:07:09.5-01:00",
                                            q + "2 2024-03-05 12:07:09.5-01:00",
                                            q + "3 2024-03-05 12:07:09.5-01:00"}));
}

TEST_F(StatementCacheTest, ALargeBoundCopyIsNotKeptWithTheCachedStatement) {
  const std::string text = "SELECT length(?) FROM t LIMIT 1";
  EXPECT_EQ(Rows(text, {std::string(100'000, 'x')}),
            (std::vector<std::vector<Value>>{{int64_t{100'000}}}));
  sqlite3_stmt* kept = nullptr;
  for (sqlite3_stmt* s : Statements(*conn_)) {
    if (sqlite3_sql(s) == text) kept = s;
  }
  ASSERT_NE(kept, nullptr);
  char* expanded = sqlite3_expanded_sql(kept);
  ASSERT_NE(expanded, nullptr);
  EXPECT_STREQ(expanded, "SELECT length(NULL) FROM t LIMIT 1");
  sqlite3_free(expanded);
}

TEST_F(StatementCacheTest, TextsAlikeAtBothEndsAreStatementsOfTheirOwn) {
  // Same length, same first and last eight characters: told apart by the whole text.
  const std::string a = "SELECT 'a' || x FROM t WHERE x = ?";
  const std::string b = "SELECT 'b' || x FROM t WHERE x = ?";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Rows(a, {int64_t{2}}), (std::vector<std::vector<Value>>{{std::string("a2")}}));
    EXPECT_EQ(Rows(b, {int64_t{2}}), (std::vector<std::vector<Value>>{{std::string("b2")}}));
    auto r = conn_->Exec(kBg, "SELECT 'c' || x FROM t WHERE x = ?", std::vector<Value>{int64_t{2}});
    ASSERT_TRUE(r) << r.error().message();
  }
}

TEST_F(StatementCacheTest, TheLeastRecentlyUsedMakesRoom) {
  auto query = [](size_t i) { return "SELECT x + " + std::to_string(i) + " FROM t LIMIT 1"; };
  EXPECT_EQ(Rows(query(0)).size(), 1u);
  sqlite3_stmt* kept = nullptr;
  for (sqlite3_stmt* s : Statements(*conn_)) {
    if (std::string(sqlite3_sql(s)) == query(0)) kept = s;
  }
  ASSERT_NE(kept, nullptr);
  for (size_t i = 1; i < Conn::kStatementCacheSize + 5; ++i) {
    EXPECT_EQ(Rows(query(i)).size(), 1u);
    EXPECT_EQ(Rows(query(0)).size(), 1u);  // kept in use, so never the oldest
  }
  EXPECT_EQ(conn_->CachedStatements(), Conn::kStatementCacheSize);
  const std::vector<sqlite3_stmt*> last = Statements(*conn_);
  EXPECT_EQ(last.size(), Conn::kStatementCacheSize);
  EXPECT_NE(std::find(last.begin(), last.end(), kept), last.end());
  // The oldest went: the first of the others is prepared again.
  std::vector<std::string> texts;
  for (sqlite3_stmt* s : last) texts.emplace_back(sqlite3_sql(s));
  EXPECT_EQ(std::find(texts.begin(), texts.end(), query(1)), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), query(Conn::kStatementCacheSize + 4)),
            texts.end());
}

// Whether the process has the file open.
bool FileIsOpen(const std::string& path) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) == path) return true;
  }
  return false;
}

TEST_F(StatementCacheTest, ClosingFinalisesTheCachedStatements) {
  const std::string path = dir_.File("test.db");
  EXPECT_EQ(Rows("SELECT x FROM t").size(), 3u);
  ASSERT_GT(conn_->CachedStatements(), 0u);
  ASSERT_TRUE(FileIsOpen(path));
  // A statement left unfinalised would keep SQLite's connection, and the file, open.
  conn_.reset();
  EXPECT_FALSE(FileIsOpen(path));

  // Rows still open hold the connection; it closes with them.
  conn_ = Open();
  auto rows = QueryOn(conn_, kBg, "SELECT x FROM t", {});
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next().value_or(false));
  conn_.reset();
  EXPECT_TRUE(FileIsOpen(path));
  rows->reset();
  EXPECT_FALSE(FileIsOpen(path));
}

}  // namespace
}  // namespace binkeeper::sql
