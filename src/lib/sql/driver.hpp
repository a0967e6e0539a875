// The store driver interface: what executes statements, runs queries and begins
// transactions. The connection pool, the debug driver and a transaction's driver implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::sql {

/// The outcome of a statement that returns no rows.
struct ExecResult {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

/// The rows of a query. Next() steps to the following row; Scan() reads the current one.
class Rows {
 public:
  virtual ~Rows() = default;
  /// The result's column names, in order.
  virtual const std::vector<std::string>& Columns() const = 0;
  /// The columns' declared types as SQLite reports them: its own type names upper-cased
  /// ("TEXT", "INTEGER"), others as the schema spells them ("datetime"); empty for expressions.
  virtual const std::vector<std::string>& DeclTypes() const = 0;
  /// Steps to the next row: true when there is one, false at the end, or the step's error.
  virtual Result<bool> Next() = 0;
  /// Converts the current row's values into `dest`, one holder per column; fails when the
  /// number of holders is not the number of columns, when there is no current row, or when a
  /// value does not fit its holder ("sql: Scan error on column index %d, name %q: ...").
  virtual Error Scan(std::span<Holder> dest) = 0;
  /// Releases the statement; safe to call more than once.
  virtual Error Close() = 0;
};

/// What both a driver and a transaction offer.
class ExecQuerier {
 public:
  virtual ~ExecQuerier() = default;
  /// Runs a statement with bound arguments.
  virtual Result<ExecResult> Exec(const Context& ctx, std::string_view query,
                                  std::span<const Value> args) = 0;
  /// Runs a query with bound arguments; the rows hold their connection until closed.
  virtual Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view query,
                                              std::span<const Value> args) = 0;
  /// Runs a query and reads its first row into `dest`, one holder per column, as Query, Next,
  /// Scan and Close do: false when there is no row, else true with the row read; the rows end
  /// there, unstepped past it. Fails as those calls do. By default it goes through Query, so a
  /// wrapper sees the query as any other; a driver may offer a way that makes no rows object.
  virtual Result<bool> QueryRow(const Context& ctx, std::string_view query,
                                std::span<const Value> args, std::span<Holder> dest) {
    BK_ASSIGN_OR_RETURN(std::unique_ptr<Rows> rows, Query(ctx, query, args));
    Result<bool> found = [&]() -> Result<bool> {
      BK_ASSIGN_OR_RETURN(const bool has_row, rows->Next());
      if (!has_row) return false;
      BK_TRY(rows->Scan(dest));
      return true;
    }();
    Error close = rows->Close();
    if (found && close) return std::unexpected(std::move(close));
    return found;
  }
};

/// A transaction. After Commit or Rollback every further Commit or Rollback fails with
/// "sql: transaction has already been committed or rolled back".
class Tx : public ExecQuerier {
 public:
  virtual Error Commit() = 0;
  virtual Error Rollback() = 0;
};

/// Options of BeginTx.
struct TxOptions {
  int isolation = 0;  // 0: the driver's default
  bool read_only = false;
  /// "BEGIN IMMEDIATE": take the write lock at the start, waiting out the busy timeout, rather
  /// than at the first write, where SQLite refuses a transaction that has read at once.
  bool immediate = false;
};

/// The number of bound variables a statement may carry when a driver cannot tell: SQLite's
/// default SQLITE_MAX_VARIABLE_NUMBER since 3.32.
inline constexpr int kDefaultVariableLimit = 32766;

class Driver : public ExecQuerier {
 public:
  /// Begins a transaction ("BEGIN").
  virtual Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx) = 0;
  /// Begins a transaction with options.
  virtual Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options) = 0;
  /// Begins a plain transaction that is to write: as BeginTx with no options, but taking the
  /// write lock at its start (TxOptions::immediate). Wrappers that tell the two begins apart
  /// (the debug driver) count it as a plain begin.
  virtual Result<std::unique_ptr<Tx>> BeginWriteTx(const Context& ctx) {
    return BeginTx(ctx, TxOptions{.immediate = true});
  }
  /// The SQL dialect's name ("sqlite3").
  virtual std::string Dialect() const = 0;
  /// Releases the driver's resources.
  virtual Error Close() = 0;
  /// The most `?` variables one statement may bind (SQLite's SQLITE_LIMIT_VARIABLE_NUMBER on
  /// the driver's connections); kDefaultVariableLimit for a driver that cannot tell. Fails
  /// when the driver must connect to learn it and cannot.
  virtual Result<int> VariableLimit(const Context& ctx) {
    (void)ctx;
    return kDefaultVariableLimit;
  }
};

/// An optional capability of a driver or transaction: the context-taking forms of Exec and
/// Query, offered as methods of their own. The debug driver logs them with their own lines
/// when what it wraps offers them (found by dynamic_cast), and refuses them otherwise.
class ContextExecQuerier {
 public:
  virtual ~ContextExecQuerier() = default;
  /// Runs a statement with bound arguments, as Exec.
  virtual Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const Value> args) = 0;
  /// Runs a query with bound arguments, as Query.
  virtual Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const Value> args) = 0;
};

}  // namespace binkeeper::sql
