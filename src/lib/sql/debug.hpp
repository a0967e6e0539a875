// The debug driver: passes every operation on to the driver it wraps and hands one line per
// operation to a log function, naming each transaction with a random version-4 UUID.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/sql/driver.hpp"

namespace binkeeper::sql {

/// Where the debug driver's lines go.
using DebugLog = std::function<void(std::string_view)>;

/// A driver that logs, before the call, "driver.Exec: query=%v args=%v" and "driver.Query: ..."
/// (and the "driver.ExecContext"/"driver.QueryContext" forms), and after a successful begin
/// "driver.Tx(%s): started" (also for BeginWriteTx) or, with options, "driver.BeginTx(%s):
/// started"; its transactions
/// log "Tx(%s).Exec: ...", "Tx(%s).Query: ...", the Context forms, "Tx(%s): committed" and
/// "Tx(%s): rollbacked" before the call. Results and errors pass through unchanged.
class DebugDriver : public Driver, public ContextExecQuerier {
 public:
  DebugDriver(std::shared_ptr<Driver> drv, DebugLog log);

  Result<ExecResult> Exec(const Context& ctx, std::string_view query,
                          std::span<const Value> args) override;
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view query,
                                      std::span<const Value> args) override;
  /// The wrapped driver's ExecContext; fails with "Driver.ExecContext is not supported" when
  /// it offers none (ContextExecQuerier).
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                 std::span<const Value> args) override;
  /// The wrapped driver's QueryContext; fails with "Driver.QueryContext is not supported"
  /// when it offers none.
  Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                             std::span<const Value> args) override;
  /// Begins on the wrapped driver; a failed begin logs nothing.
  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx) override;
  /// The wrapped driver's begin-with-options; every driver offers one.
  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options) override;
  /// The wrapped driver's BeginWriteTx, logged as a plain begin.
  Result<std::unique_ptr<Tx>> BeginWriteTx(const Context& ctx) override;
  /// The wrapped driver's dialect.
  std::string Dialect() const override { return drv_->Dialect(); }
  /// Closes the wrapped driver; logs nothing.
  Error Close() override { return drv_->Close(); }
  /// The wrapped driver's limit; logs nothing.
  Result<int> VariableLimit(const Context& ctx) override { return drv_->VariableLimit(ctx); }

  /// The driver passed to.
  const std::shared_ptr<Driver>& Wrapped() const { return drv_; }
  /// Where the lines go.
  const DebugLog& Log() const { return log_; }

 private:
  Result<std::unique_ptr<Tx>> Wrap(std::unique_ptr<Tx> tx, std::string_view begin_line);

  std::shared_ptr<Driver> drv_;
  DebugLog log_;
};

}  // namespace binkeeper::sql
