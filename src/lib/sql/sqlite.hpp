// One SQLite connection over the sqlite3 C API: opening it from a data source name with the
// driver parameters applied, running statements with bound values, and the rows of a query.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

/// One open SQLite connection. Used by one holder at a time; the pool hands it out.
class Conn {
 public:
  /// Opens a connection (read-write, create, full mutex, URI names) and runs the
  /// per-connection pragmas; fails with the parameter error or SQLite's message.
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

  /// The SQLite error of the connection's last failed call.
  Error LastError() const;

  /// The raw handle.
  sqlite3* handle() const { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

/// Runs the query `query` on `conn`; the rows keep `conn` in use until they are closed or
/// destroyed, and also close on their own after the last row or a step error.
Result<std::unique_ptr<Rows>> QueryOn(std::shared_ptr<Conn> conn, const Context& ctx,
                                      std::string_view query, std::span<const Value> args);

}  // namespace binkeeper::sql
