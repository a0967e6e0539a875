// One SQLite connection over the sqlite3 C API: opening it from a data source name with the
// driver parameters applied, running statements with bound values, the rows of a query, and
// the connection's cache of prepared statements.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "lib/sql/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace binkeeper::sql {

/// An error reported by SQLite, with SQLite's own message text ("no such table: projects").
class SqliteError : public ErrorBase {
 public:
  SqliteError(int extended_code, std::string text)
      : extended_code_(extended_code), text_(std::move(text)) {}
  std::string message() const override { return text_; }
  /// The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
  int code() const { return extended_code_ & 0xff; }
  /// The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int extended_code() const { return extended_code_; }

 private:
  int extended_code_;
  std::string text_;
};

/// What a data source name asks of a connection.
struct ConnParams {
  /// What SQLite opens: the whole name when it begins with "file:", else the part before "?".
  std::string filename;
  /// From `_fk` or `_foreign_keys`; empty when neither is given.
  std::optional<bool> foreign_keys;
  /// From `_busy_timeout` or `_timeout`, in milliseconds.
  int busy_timeout_ms = 5000;
};

/// Reads the driver parameters of `dsn`; fails when `_fk`, `_foreign_keys`, `_busy_timeout`
/// or `_timeout` has a value it cannot take.
Result<ConnParams> ParseDataSourceName(std::string_view dsn);

/// One open SQLite connection. Used by one holder at a time; the pool hands it out. Single
/// statements it runs stay prepared in a small cache, reused by their text and finalised
/// when the connection closes.
class Conn {
 public:
  /// A prepared statement with the shape of its result; defined with the connection.
  struct Statement;

  /// How many statements a connection keeps prepared; the least recently used idle one makes
  /// room for a new one.
  static constexpr size_t kStatementCacheSize = 32;

  /// Opens a connection (read-write, create, no mutex of its own since one holder uses it at
  /// a time, URI names) and runs the per-connection pragmas; fails with the parameter error
  /// or SQLite's message.
  static Result<std::unique_ptr<Conn>> Open(std::string_view dsn);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  /// Runs the statements of `query` in order, binding `args` to their placeholders in turn;
  /// returns the last statement's insert id and changes. Fails when `ctx` is done, on a
  /// wrong argument count, or with SQLite's error.
  Result<ExecResult> Exec(const Context& ctx, std::string_view query, std::span<const Value> args);

  /// Prepares the single statement `query` with `args` bound; the caller owns the statement.
  Result<sqlite3_stmt*> Prepare(const Context& ctx, std::string_view query,
                                std::span<const Value> args);

  /// The single statement `query` with `args` bound: the cached one when it is idle, else
  /// newly prepared and cached when there is room. Fails as Prepare; hand it back with Release.
  Result<Statement*> Take(const Context& ctx, std::string_view query, std::span<const Value> args);
  /// Runs the single statement `query` as Take does and reads its first row into `dest`, as
  /// QueryOn's rows do with Next and Scan, then gives the statement back: false when there is
  /// no row. Fails as Take, the step or the scan does.
  Result<bool> QueryRow(const Context& ctx, std::string_view query, std::span<const Value> args,
                        std::span<Holder> dest);
  /// Takes back a statement from Take: resets it (and drops large bound copies), or
  /// finalises it when it is not cached or `drop` asks so (it failed in a way that reuse
  /// would repeat).
  void Release(Statement* statement, bool drop = false);
  /// The number of statements in the cache.
  size_t CachedStatements() const;

  /// The SQLite error of the connection's last failed call.
  Error LastError() const;

  /// The raw handle.
  sqlite3* handle() const { return db_; }

 private:
  explicit Conn(sqlite3* db);
  Result<ExecResult> ExecStatements(const Context& ctx, std::string_view query,
                                    std::span<const Value> args, bool cache);
  Result<sqlite3_stmt*> PrepareSingle(std::string_view query);
  Error BindAll(sqlite3_stmt* stmt, std::span<const Value> args, bool& large_copy);
  // Take's work, made a part of each of its callers in this connection's source.
  Result<Statement*> TakeInline(const Context& ctx, std::string_view query,
                                std::span<const Value> args);
  // A statement newly prepared for `query` and kept, where none was idle.
  Result<Statement*> PrepareKept(std::string_view query);
  // Finalises a statement that goes out of the cache.
  void Drop(Statement* statement);
  Statement* Idle(std::string_view query);
  Statement* Keep(std::string_view query, sqlite3_stmt* stmt);
  void Forget(const Statement* statement);

  sqlite3* db_;
  // A statement with the key of its text (TextKey), for a look-up that reads no text but the
  // one that matches.
  struct Kept {
    uint64_t key = 0;  // 0 for one not cached
    std::unique_ptr<Statement> statement;
  };
  std::vector<Kept> statements_;  // cached ones, and those in use
  // By key: the statement last found or kept under it, tried before the others.
  std::array<Statement*, 64> hints_{};
  uint64_t uses_ = 0;  // the clock of least recent use
};

/// Runs the query `query` on `conn`; the rows keep `conn` in use until they are closed or
/// destroyed, and also close on their own after the last row or a step error.
Result<std::unique_ptr<Rows>> QueryOn(std::shared_ptr<Conn> conn, const Context& ctx,
                                      std::string_view query, std::span<const Value> args);

}  // namespace binkeeper::sql
