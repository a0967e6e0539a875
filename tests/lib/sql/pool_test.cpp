/*
 * Runs the connection pool against SQLite files in temporary directories and checks when
 * connections are opened, lent, given back and closed. Rows from Query and transactions from
 * BeginTx hold a connection until they end, and the tests follow this through the open and idle
 * counts in Stats. The fixture starts each of its tests with an empty table t and one idle
 * connection, and the expected counts build on that. Later tests use the pool from several
 * threads, both in steady use and while it is being closed.
 */
#include "lib/sql/pool.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"
#include "lib/sql/debug.hpp"
#include "lib/sql/open.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sql {
namespace {

using ::binkeeper::testing::TempDir;
using testing::All;
using testing::Dsn;
using testing::ExecError;
using testing::MustExec;
using testing::One;

const Context kBg = Context::Background();
// Expected from Commit, Rollback, Exec, Query and QueryRow alike once a transaction has ended, and
// compared as exact text.
constexpr const char* kTxDone = "sql: transaction has already been committed or rolled back";

// Driver names must match exactly: "sqlite" is refused although "sqlite3" opens, and the empty
// name gets the same message as an unknown one.
TEST(OpenTest, OnlySqlite3IsRegistered) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"mysql", "sql: unknown driver \"mysql\" (forgotten import?)"},
      {"postgres", "sql: unknown driver \"postgres\" (forgotten import?)"},
      {"sqlite", "sql: unknown driver \"sqlite\" (forgotten import?)"},
      {"", "sql: unknown driver \"\" (forgotten import?)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = Open(c.name, Dsn(dir));
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().message(), c.error);
  }
}

// Opening succeeds without touching the disk, so a bad path would not show up in Open but in the
// first statement.
TEST(OpenTest, ConnectsOnlyAtTheFirstStatement) {
  TempDir dir;
  auto driver = Open("sqlite3", Dsn(dir));
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ((*driver)->Dialect(), "sqlite3");
  EXPECT_FALSE(std::filesystem::exists(dir.File("test.db")));
  MustExec(**driver, "CREATE TABLE t (x integer)");
  EXPECT_TRUE(std::filesystem::exists(dir.File("test.db")));
  EXPECT_FALSE((*driver)->Close());
}

class PoolTest : public ::testing::Test {
 protected:
  // The connection that creates the table goes back to the pool, which is why the tests begin with
  // open and idle both at 1.
  void SetUp() override { MustExec(pool_, "CREATE TABLE t (x integer)"); }

  // Declared before pool_ because pool_ is built from it. Members are destroyed in reverse order,
  // so the pool also goes away before the directory object does.
  TempDir dir_;
  Pool pool_{Dsn(dir_)};
};

TEST_F(PoolTest, SequentialOperationsShareOneConnection) {
  // What a migration does: switch foreign keys off through the pool, then work in a
  // transaction that must see them off.
  // Two idle connections first, so that only last-in-first-out reuse passes.
  {
    // These rows hold the first connection, so the INSERT opens a second and gives it back first.
    // The rows' connection follows at the end of the block and is the last one in.
    auto rows = pool_.Query(kBg, "SELECT 1", {});
    ASSERT_TRUE(rows);
    MustExec(pool_, "INSERT INTO t VALUES (1)");
  }
  ASSERT_EQ(pool_.Stats().idle, 2);
  // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
  // it has to be set before BeginTx and on the very connection that BeginTx will pick.
  MustExec(pool_, "PRAGMA foreign_keys = off");
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_EQ(One(**tx, "PRAGMA foreign_keys"), Value(int64_t{0}));
  EXPECT_FALSE((*tx)->Commit());
  EXPECT_EQ(One(pool_, "PRAGMA foreign_keys"), Value(int64_t{0}));
  MustExec(pool_, "PRAGMA foreign_keys = on");
  EXPECT_EQ(One(pool_, "PRAGMA foreign_keys"), Value(int64_t{1}));
  EXPECT_EQ(pool_.Stats().open, 2);
  EXPECT_EQ(pool_.Stats().idle, 2);
}

TEST_F(PoolTest, RowsHoldTheirConnectionUntilClosed) {
  auto rows = pool_.Query(kBg, "SELECT 1 UNION ALL SELECT 2", {});
  ASSERT_TRUE(rows);
  // Next yields a Result<bool>. The fallback is chosen to be the wrong answer, false where true is
  // expected and true where false is expected, so an error fails the check too.
  ASSERT_TRUE((*rows)->Next().value_or(false));
  EXPECT_EQ(pool_.Stats().idle, 0);
  // The open rows keep their connection, so this statement needs a second one.
  MustExec(pool_, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(pool_.Stats().open, 2);
  EXPECT_EQ(pool_.Stats().idle, 1);
  EXPECT_FALSE((*rows)->Close());
  // A second Close must not give the connection back again; that would count 3 idle connections
  // where only 2 are open.
  EXPECT_FALSE((*rows)->Close());
  EXPECT_EQ(pool_.Stats().idle, 2);
  EXPECT_FALSE((*rows)->Next().value_or(true));
}

TEST_F(PoolTest, RowsReleaseTheirConnectionAtTheEndOrWhenDropped) {
  {
    auto rows = pool_.Query(kBg, "SELECT 1", {});
    ASSERT_TRUE(rows);
    ASSERT_TRUE((*rows)->Next().value_or(false));
    EXPECT_EQ(pool_.Stats().idle, 0);
    // The query has one row, so this second Next meets the end, and that alone gives the
    // connection back.
    EXPECT_FALSE((*rows)->Next().value_or(true));
    EXPECT_EQ(pool_.Stats().idle, 1);  // released without Close
  }
  {
    auto rows = pool_.Query(kBg, "SELECT 1", {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(pool_.Stats().idle, 0);
  }
  EXPECT_EQ(pool_.Stats().idle, 1);
  // Still 1, because the second block reused the connection that the first had released.
  EXPECT_EQ(pool_.Stats().open, 1);
}

TEST_F(PoolTest, ScanChecksHoldersAndNamesTheFailingColumn) {
  MustExec(pool_, "CREATE TABLE p (id integer, move_to_target bool NOT NULL)");
  // SQLite does not enforce the declared type bool, so the 2 is stored as it is and the mismatch
  // appears only when the value is read into a NullBool.
  MustExec(pool_, "INSERT INTO p VALUES (7, 2)");
  auto rows = pool_.Query(kBg, "SELECT id, move_to_target FROM p", {});
  ASSERT_TRUE(rows);

  std::vector<Holder> one = {NullInt64{}};
  EXPECT_EQ((*rows)->Scan(one).message(), "sql: Scan called without calling Next");
  ASSERT_TRUE((*rows)->Next().value_or(false));
  EXPECT_EQ((*rows)->Scan(one).message(), "sql: expected 2 destination arguments in Scan, not 1");
  std::vector<Holder> three = {NullInt64{}, NullInt64{}, NullInt64{}};
  EXPECT_EQ((*rows)->Scan(three).message(), "sql: expected 2 destination arguments in Scan, not 3");

  std::vector<Holder> holders = {NullInt64{}, NullBool{}};
  // Column 0 fits its holder and column 1 does not, so the message must carry index 1 and its
  // name, while cause() gives the conversion error without that prefix.
  Error err = (*rows)->Scan(holders);
  EXPECT_EQ(err.message(),
            "sql: Scan error on column index 1, name \"move_to_target\": sql/driver: couldn't "
            "convert 2 into type bool");
  EXPECT_EQ(err.cause().message(), "sql/driver: couldn't convert 2 into type bool");

  // A failed Scan does not use up the row: the same row is read again here with an integer holder
  // that accepts 2.
  std::vector<Holder> ok = {NullInt64{}, NullInt64{}};
  ASSERT_FALSE((*rows)->Scan(ok));
  EXPECT_EQ(std::get<NullInt64>(ok[1]).Int64, 2);
  EXPECT_FALSE((*rows)->Next().value_or(true));
  EXPECT_EQ((*rows)->Scan(ok).message(), "sql: Rows are closed");
}

TEST_F(PoolTest, QueryRowReadsTheFirstRowAsTheRowsDo) {
  MustExec(pool_, "INSERT INTO t VALUES (2), (1), (3)");
  struct Case {
    const char* query;
    std::vector<Value> args;
    std::vector<Holder> holders;
    // True means a row was read, false means the query gave no row, which is not an error, and
    // otherwise it holds the expected error.
    Result<bool> want;
    Value first;  // the first holder's value when a row was read
  };
  const std::vector<Case> cases = {
      {"SELECT x FROM t ORDER BY x", {}, {NullInt64{}}, true, int64_t{1}},
      {"SELECT x FROM t WHERE x > ?", {int64_t{2}}, {AnyValue{}}, true, int64_t{3}},
      {"SELECT x FROM t WHERE x > ?", {int64_t{5}}, {NullInt64{}}, false, {}},
      {"SELECT x, x FROM t",
       {},
       {NullInt64{}},
       std::unexpected(NewError("sql: expected 2 destination arguments in Scan, not 1")),
       {}},
      {"SELECT 2 AS b",
       {},
       {NullBool{}},
       std::unexpected(NewError("sql: Scan error on column index 0, name \"b\": sql/driver: "
                                "couldn't convert 2 into type bool")),
       {}},
      {"SELECT x FROM missing",
       {},
       {NullInt64{}},
       std::unexpected(NewError("no such table: missing")),
       {}},
      {"SELECT x FROM t WHERE x = ?",
       {},
       {NullInt64{}},
       std::unexpected(NewError("sql: expected 1 arguments, got 0")),
       {}},
  };
  // The pool's own entry, a transaction's, and the default one through Query (the debug
  // driver has none of its own, and logs the query as any other).
  std::vector<std::string> lines;
  // The fixture owns pool_, so the shared pointer gets a deleter that does nothing; the default
  // one would delete a member object.
  DebugDriver debug(std::shared_ptr<Driver>(&pool_, [](Driver*) {}),
                    [&lines](std::string_view line) { lines.emplace_back(line); });
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx) << tx.error().message();
  struct Via {
    const char* name;
    ExecQuerier& db;
  };
  for (const Via& via : {Via{"pool", pool_}, Via{"transaction", **tx}, Via{"default", debug}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(via.name) + ": " + c.query);
      // QueryRow writes into the holders and each case runs three times, so every run works on its
      // own copy.
      std::vector<Holder> holders = c.holders;
      Result<bool> got = via.db.QueryRow(kBg, c.query, c.args, holders);
      ASSERT_EQ(got.has_value(), c.want.has_value());
      if (!got) {
        EXPECT_EQ(got.error().message(), c.want.error().message());
        continue;
      }
      EXPECT_EQ(*got, *c.want);
      if (!*got) continue;
      Value first;
      // Successful cases use either an AnyValue or a NullInt64 as first holder. The NullBool case
      // expects an error and has already been skipped.
      if (const auto* any = std::get_if<AnyValue>(&holders[0])) {
        first = any->value;
      } else {
        first = std::get<NullInt64>(holders[0]).Int64;
      }
      EXPECT_EQ(first, c.first);
    }
  }
  // Only the debug driver logs, one line for each case, and the failing queries are logged too.
  EXPECT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines.front(), "driver.Query: query=SELECT x FROM t ORDER BY x args=[]");
  EXPECT_FALSE((*tx)->Commit());
  std::vector<Holder> holder = {NullInt64{}};
  EXPECT_EQ((*tx)->QueryRow(kBg, "SELECT 1", {}, holder).error().message(), kTxDone);

  // No connection is held after the call, and no statement is left stepped: another
  // connection takes the write lock at once.
  EXPECT_EQ(pool_.Stats().idle, pool_.Stats().open);
  // With a busy timeout of 0, a lock left behind by an unfinished statement makes BEGIN EXCLUSIVE
  // fail at once instead of being waited out.
  Pool other(Dsn(dir_, "mode=rwc&_busy_timeout=0"));
  MustExec(other, "BEGIN EXCLUSIVE; COMMIT");
}

TEST_F(PoolTest, CommitAndRollbackEndTheTransactionOnce) {
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx);
  MustExec(**tx, "INSERT INTO t VALUES (1)");
  EXPECT_FALSE((*tx)->Commit());
  Error again = (*tx)->Commit();
  EXPECT_EQ(again.message(), kTxDone);
  // The error can be recognised by its type as well as by its text, so callers need not compare
  // messages.
  EXPECT_TRUE(again.is<TxDoneError>());
  EXPECT_EQ((*tx)->Rollback().message(), kTxDone);
  EXPECT_EQ(ExecError(**tx, "INSERT INTO t VALUES (2)"), kTxDone);
  auto q = (*tx)->Query(kBg, "SELECT 1", {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), kTxDone);
  // Count 1 shows that the commit kept the first row and that the refused INSERT of 2 never ran.
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM t"), Value(int64_t{1}));

  tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx);
  MustExec(**tx, "INSERT INTO t VALUES (3)");
  EXPECT_FALSE((*tx)->Rollback());
  EXPECT_EQ((*tx)->Rollback().message(), kTxDone);
  EXPECT_EQ((*tx)->Commit().message(), kTxDone);
  // The sum would be 4 if the rolled back 3 had stayed.
  EXPECT_EQ(One(pool_, "SELECT sum(x) FROM t"), Value(int64_t{1}));
}

TEST_F(PoolTest, TransactionHoldsItsConnection) {
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx);
  MustExec(**tx, "INSERT INTO t VALUES (1)");
  // The pool's own statements run elsewhere and do not see the uncommitted row.
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM t"), Value(int64_t{0}));
  EXPECT_EQ(pool_.Stats().open, 2);
  EXPECT_EQ(pool_.Stats().idle, 1);
  EXPECT_FALSE((*tx)->Commit());
  EXPECT_EQ(pool_.Stats().idle, 2);
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM t"), Value(int64_t{1}));
}

TEST_F(PoolTest, DroppedTransactionIsRolledBack) {
  {
    auto tx = pool_.BeginTx(kBg);
    ASSERT_TRUE(tx);
    MustExec(**tx, "INSERT INTO t VALUES (1)");
  }
  // Only one connection was ever needed, and dropping the transaction without Commit or Rollback
  // gave it back.
  EXPECT_EQ(pool_.Stats().idle, 1);
  // The connection came back outside a transaction: a new one can begin on it.
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_EQ(One(**tx, "SELECT count(*) FROM t"), Value(int64_t{0}));
  EXPECT_FALSE((*tx)->Rollback());
}

TEST_F(PoolTest, BeginIsDeferred) {
  // Without waiting on locks, a second connection can still write while a transaction that
  // has not touched the database yet is open; an immediate BEGIN would lock it out.
  TempDir dir;
  Pool pool(Dsn(dir, "mode=rwc&_fk=1&_busy_timeout=0"));
  MustExec(pool, "CREATE TABLE t (x integer)");
  auto tx = pool.BeginTx(kBg);
  ASSERT_TRUE(tx);
  MustExec(pool, "INSERT INTO t VALUES (1)");
  // The transaction takes its view of the data at its first read, which comes after the other
  // connection's INSERT, so it sees that row.
  EXPECT_EQ(One(**tx, "SELECT count(*) FROM t"), Value(int64_t{1}));
  EXPECT_FALSE((*tx)->Commit());
}

TEST_F(PoolTest, FailedCommitStillEndsTheTransaction) {
  MustExec(pool_, "CREATE TABLE p (id integer PRIMARY KEY)");
  // The deferred constraint lets the INSERT of 99 pass without a parent row and moves the failure
  // to COMMIT, which is the case under test.
  MustExec(pool_, "CREATE TABLE c (p integer REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)");
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx);
  MustExec(**tx, "INSERT INTO c VALUES (99)");  // checked only at COMMIT
  EXPECT_EQ((*tx)->Commit().message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ((*tx)->Rollback().message(), kTxDone);
  EXPECT_EQ(pool_.Stats().idle, 1);
  // SQLite leaves the transaction open when a deferred foreign key fails at COMMIT. The row must
  // be gone and the BeginTx below must work, so the connection has to be rolled back before it is
  // lent again.
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM c"), Value(int64_t{0}));
  auto next = pool_.BeginTx(kBg);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_FALSE((*next)->Commit());
}

TEST_F(PoolTest, TransactionOptions) {
  auto ro = pool_.BeginTx(kBg, TxOptions{.read_only = true});
  ASSERT_TRUE(ro) << ro.error().message();
  // The refused write does not spoil the transaction, which still commits without error.
  EXPECT_EQ(ExecError(**ro, "INSERT INTO t VALUES (1)"), "attempt to write a readonly database");
  EXPECT_FALSE((*ro)->Commit());
  MustExec(pool_, "INSERT INTO t VALUES (1)");  // same connection, writable again

  // An isolation level that cannot be honoured is refused with an error rather than quietly
  // ignored.
  auto iso = pool_.BeginTx(kBg, TxOptions{.isolation = 2});
  ASSERT_FALSE(iso);
  EXPECT_EQ(iso.error().message(),
            "sql/sqlite3: isolation level 2 is not supported; SQLite transactions are "
            "serializable");
}

TEST_F(PoolTest, ClosedPoolRefusesWorkAndClosesLentConnections) {
  // Two rows are needed so that one Next after the close does not reach the end and release the
  // connection.
  auto rows = pool_.Query(kBg, "SELECT 1 UNION ALL SELECT 2", {});
  ASSERT_TRUE(rows);
  // Close succeeds while a connection is still lent out, and closing again is no error.
  EXPECT_FALSE(pool_.Close());
  EXPECT_FALSE(pool_.Close());
  EXPECT_EQ(ExecError(pool_, "SELECT 1"), "sql: database is closed");
  auto tx = pool_.BeginTx(kBg);
  ASSERT_FALSE(tx);
  EXPECT_TRUE(tx.error().is<PoolClosedError>());
  // Rows begun before still read; their connection closes when they are done.
  EXPECT_TRUE((*rows)->Next().value_or(false));
  // The lent connection still counts as open after the close; giving it back closes it instead of
  // making it idle.
  EXPECT_EQ(pool_.Stats().open, 1);
  EXPECT_FALSE((*rows)->Close());
  EXPECT_EQ(pool_.Stats().open, 0);
}

TEST_F(PoolTest, ConcurrentWritersAllLand) {
  constexpr int kThreads = 4;
  constexpr int kRows = 50;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::string> errors(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kRows; ++k) {
        // Values never collide because k stays below 1000: thread 0 writes 0 to 49 and thread 3
        // writes 3000 to 3049. A lost row therefore shows in the distinct count, which must be
        // 200.
        const std::vector<Value> args = {int64_t{i * 1000 + k}};
        auto r = pool_.Exec(kBg, "INSERT INTO t VALUES (?)", args);
        if (!r) {
          errors[i] = r.error().message();
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(One(pool_, "SELECT count(DISTINCT x) FROM t"), Value(int64_t{kThreads * kRows}));
  // Each thread has one Exec running at a time, so four connections are enough, the one from SetUp
  // included.
  EXPECT_LE(pool_.Stats().open, kThreads);
}

TEST_F(PoolTest, TransactionUsedFromSeveralThreadsRunsOneStatementAtATime) {
  constexpr int kThreads = 4;
  constexpr int kRows = 50;
  auto tx = pool_.BeginTx(kBg);
  ASSERT_TRUE(tx) << tx.error().message();
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kRows; ++k) {
        const std::vector<Value> args = {int64_t{i * 1000 + k}};
        // All the threads go through the same transaction and so share its one connection; their
        // statements have to take turns on it.
        if (auto r = (**tx).Exec(kBg, "INSERT INTO t VALUES (?)", args); !r) {
          errors[i] = r.error().message();
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // Commit waits until the threads are joined, since an Exec after it would be refused as done.
  EXPECT_FALSE((*tx)->Commit());
  EXPECT_EQ(One(pool_, "SELECT count(DISTINCT x) FROM t"), Value(int64_t{kThreads * kRows}));
}

TEST_F(PoolTest, ConnectionsGivenBackWhileClosingAreAllClosed) {
  // Readers on several threads give their connections back while the pool closes under them:
  // every connection ends up idle and counted before the close, or closed after it, and the
  // rows of one thread may be dropped on another.
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Pool pool(Dsn(dir_));
    // Holds the threads back until all are started, so that their queries overlap with the close.
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<Rows>> handed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < 20; ++k) {
          auto rows = pool.Query(kBg, "SELECT x FROM t", {});
          // Being closed is the one failure allowed here, and the thread stops at it, since later
          // queries would be refused too.
          if (!rows) {
            EXPECT_TRUE(rows.error().is<PoolClosedError>()) << rows.error().message();
            return;
          }
          if (k == 0) {
            // Moved out before any Next, so these rows still hold their connection after the
            // thread ends. A thread refused on its first query leaves its slot null.
            handed[i] = std::move(*rows);  // dropped by the main thread
          } else {
            // Table t is empty in this test, so the first Next meets the end and gives the
            // connection back.
            EXPECT_FALSE((*rows)->Next().value_or(true));
          }
        }
      });
    }
    go.store(true);
    // Odd rounds give the readers a chance to run first, which varies the point at which the close
    // arrives.
    if (round % 2 == 1) std::this_thread::yield();
    EXPECT_FALSE(pool.Close());
    for (auto& t : threads) t.join();
    // Connections held in handed may still be open at this point, but none may be idle, because
    // one given back after the close is not kept.
    EXPECT_EQ(pool.Stats().idle, 0);
    // Dropping the last rows, now on the main thread, closes their connections, and only then can
    // open reach 0.
    handed.clear();
    EXPECT_EQ(pool.Stats().open, 0);
    EXPECT_EQ(pool.Stats().idle, 0);
  }
}

TEST_F(PoolTest, OperationsOnManyThreadsReuseTheirConnections) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto rows = pool_.Query(kBg, "SELECT count(*) FROM t", {});
        // A failed ASSERT returns from the lambda only: that thread stops and the others go on.
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_TRUE((*rows)->Next().value_or(false));
        // The rows have been stepped once and not closed, so BeginTx needs a second connection.
        // Both go back at the end of each pass, which limits four threads to 8 connections.
        auto tx = pool_.BeginTx(kBg);
        ASSERT_TRUE(tx) << tx.error().message();
        EXPECT_FALSE((*tx)->Commit());
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread held at most two connections at once.
  const PoolStats stats = pool_.Stats();
  EXPECT_LE(stats.open, 2 * kThreads);
  EXPECT_EQ(stats.idle, stats.open);
}

}  // namespace
}  // namespace binkeeper::sql
