// The SQLite connection pool: the store driver that opens connections from a data source
// name when first needed and hands idle ones out again, most recently used first.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/driver.hpp"
#include "lib/sql/sqlite.hpp"

namespace binkeeper::sql {

/// The error of a statement, commit or rollback on an ended transaction: "sql: transaction
/// has already been committed or rolled back".
class TxDoneError : public ErrorBase {
 public:
  std::string message() const override {
    return "sql: transaction has already been committed or rolled back";
  }
};

/// The error of an operation on a closed pool: "sql: database is closed".
class PoolClosedError : public ErrorBase {
 public:
  std::string message() const override { return "sql: database is closed"; }
};

/// How many connections a pool has open, and how many of them wait idle.
struct PoolStats {
  int open = 0;
  int idle = 0;
};

/// A pool of SQLite connections for one data source name. Idle connections are reused last
/// in, first out, so operations made one after another on one thread share a connection. A
/// transaction holds its connection until Commit or Rollback; rows hold theirs until closed.
class Pool : public Driver, public ContextExecQuerier {
 public:
  /// A pool for `dsn`; connects nothing yet.
  explicit Pool(std::string dsn);
  ~Pool() override;

  /// Runs a statement on an idle or new connection; fails when the pool is closed, the
  /// connection cannot be opened, or the statement fails.
  Result<ExecResult> Exec(const Context& ctx, std::string_view query,
                          std::span<const Value> args) override;
  /// Runs a query; its rows keep the connection until closed.
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view query,
                                      std::span<const Value> args) override;
  /// As Query with Next, Scan and Close, on a connection held only for the call.
  Result<bool> QueryRow(const Context& ctx, std::string_view query, std::span<const Value> args,
                        std::span<Holder> dest) override;
  /// Runs "BEGIN" on a connection the transaction keeps.
  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx) override;
  /// As BeginTx; an immediate one runs "BEGIN IMMEDIATE"; a read-only transaction refuses
  /// writes ("PRAGMA query_only"); a non-default isolation level fails, since SQLite
  /// transactions are always serializable.
  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options) override;
  /// As Exec.
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                 std::span<const Value> args) override {
    return Exec(ctx, query, args);
  }
  /// As Query.
  Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                             std::span<const Value> args) override {
    return Query(ctx, query, args);
  }
  /// "sqlite3".
  std::string Dialect() const override { return "sqlite3"; }
  /// SQLITE_LIMIT_VARIABLE_NUMBER of the pool's connections, learnt from the first one opened
  /// (connecting now when none is); fails when the pool is closed or cannot connect.
  Result<int> VariableLimit(const Context& ctx) override;
  /// Closes the idle connections and those in use once they are given back; later
  /// operations fail with "sql: database is closed". Safe to call more than once.
  Error Close() override;

  /// The current connection counts.
  PoolStats Stats() const;

  struct State;

 private:
  // An idle or new connection, which the caller gives back; fails when the pool is closed or
  // cannot connect.
  Result<std::unique_ptr<Conn>> Lend(const Context& ctx);
  // A connection shared by its holders, given back when the last one lets go.
  Result<std::shared_ptr<Conn>> Acquire(const Context& ctx);

  std::shared_ptr<State> state_;
};

}  // namespace binkeeper::sql
