// A driver that writes the statements it is given to a text stream instead of executing
// them, while queries still read the real database: a dry run of a migration.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "lib/sql/driver.hpp"

namespace binkeeper::migrate {

/// Writes each executed statement as one line to `out` and sends queries to `driver`.
class WriteDriver : public sql::Driver {
 public:
  WriteDriver(std::shared_ptr<sql::Driver> driver, std::ostream& out);

  /// Writes the statement with its arguments inline, ";" appended unless it ends in one, and
  /// a line feed; fails when the arguments do not match the placeholders or writing fails.
  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override;
  /// Runs the query on the wrapped driver.
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override;
  /// A transaction that writes its statements and reads through the wrapped driver; commit
  /// and rollback do nothing.
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override;
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override;
  /// The wrapped driver's dialect.
  std::string Dialect() const override;
  /// Does nothing: the wrapped driver belongs to whoever made it.
  Error Close() override;

 private:
  std::shared_ptr<sql::Driver> driver_;
  std::ostream& out_;
};

/// `query` with each "?" placeholder outside quotes replaced by its argument as an SQL
/// literal; fails when the counts differ.
Result<std::string> InlineArgs(std::string_view query, std::span<const sql::Value> args);

}  // namespace binkeeper::migrate
