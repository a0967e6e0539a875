/*
 * Decorates a driver so that statements, begins, commits and rollbacks each hand a line to a log
 * callback and are then forwarded unchanged. A successful begin goes through Wrap, which draws an
 * id and returns a transaction decorator carrying that id, so a transaction's lines can be matched
 * even when several interleave. Statement lines are written before the forward, so a failing
 * statement has its line too. QueryRow is not overridden in either decorator: the inherited
 * default calls Query and is logged as one.
 */
#include "lib/sql/debug.hpp"

#include <uuid/uuid.h>

#include <fmt/format.h>

namespace binkeeper::sql {

namespace {

// A random version-4 UUID in its 36-character lower-case text form.
std::string NewUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters plus the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

std::string StatementLine(std::string_view prefix, std::string_view query,
                          std::span<const Value> args) {
  // The query is a format argument, not part of the format string, so braces in it are printed as
  // they stand.
  return fmt::format("{}: query={} args={}", prefix, query, FormatValues(args));
}

// Always castable to ContextExecQuerier, whatever it wraps; whether the wrapped transaction offers
// the Context forms is found out at each call.
class DebugTx : public Tx, public ContextExecQuerier {
 public:
  DebugTx(std::unique_ptr<Tx> tx, std::string id, DebugLog log)
      : tx_(std::move(tx)), id_(std::move(id)), log_(std::move(log)) {}

  Result<ExecResult> Exec(const Context& ctx, std::string_view query,
                          std::span<const Value> args) override {
    log_(StatementLine(fmt::format("Tx({}).Exec", id_), query, args));
    return tx_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, std::string_view query,
                                      std::span<const Value> args) override {
    log_(StatementLine(fmt::format("Tx({}).Query", id_), query, args));
    return tx_->Query(ctx, query, args);
  }
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                 std::span<const Value> args) override {
    // Tx does not derive from ContextExecQuerier, so this casts across to a sibling base of the
    // concrete object. The check precedes the log call, so a refused call leaves no line.
    auto* tx = dynamic_cast<ContextExecQuerier*>(tx_.get());
    if (tx == nullptr) return std::unexpected(NewError("Tx.ExecContext is not supported"));
    log_(StatementLine(fmt::format("Tx({}).ExecContext", id_), query, args));
    return tx->ExecContext(ctx, query, args);
  }
  Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                             std::span<const Value> args) override {
    auto* tx = dynamic_cast<ContextExecQuerier*>(tx_.get());
    if (tx == nullptr) return std::unexpected(NewError("Tx.QueryContext is not supported"));
    log_(StatementLine(fmt::format("Tx({}).QueryContext", id_), query, args));
    return tx->QueryContext(ctx, query, args);
  }
  Error Commit() override {
    log_(fmt::format("Tx({}): committed", id_));
    return tx_->Commit();
  }
  Error Rollback() override {
    log_(fmt::format("Tx({}): rollbacked", id_));
    return tx_->Rollback();
  }

 private:
  // Sole owner: destroying the decorator destroys the wrapped transaction, with no log line of its
  // own.
  std::unique_ptr<Tx> tx_;
  std::string id_;
  // A copy of the driver's callback, so logging here does not depend on the DebugDriver staying
  // alive.
  DebugLog log_;
};

}  // namespace

// Both arguments must be set: `drv` is dereferenced unchecked, and calling an empty std::function
// throws std::bad_function_call.
DebugDriver::DebugDriver(std::shared_ptr<Driver> drv, DebugLog log)
    : drv_(std::move(drv)), log_(std::move(log)) {}

Result<ExecResult> DebugDriver::Exec(const Context& ctx, std::string_view query,
                                     std::span<const Value> args) {
  log_(StatementLine("driver.Exec", query, args));
  return drv_->Exec(ctx, query, args);
}

Result<std::unique_ptr<Rows>> DebugDriver::Query(const Context& ctx, std::string_view query,
                                                 std::span<const Value> args) {
  log_(StatementLine("driver.Query", query, args));
  return drv_->Query(ctx, query, args);
}

Result<ExecResult> DebugDriver::ExecContext(const Context& ctx, std::string_view query,
                                            std::span<const Value> args) {
  auto* drv = dynamic_cast<ContextExecQuerier*>(drv_.get());
  if (drv == nullptr) return std::unexpected(NewError("Driver.ExecContext is not supported"));
  log_(StatementLine("driver.ExecContext", query, args));
  return drv->ExecContext(ctx, query, args);
}

Result<std::unique_ptr<Rows>> DebugDriver::QueryContext(const Context& ctx, std::string_view query,
                                                        std::span<const Value> args) {
  auto* drv = dynamic_cast<ContextExecQuerier*>(drv_.get());
  if (drv == nullptr) return std::unexpected(NewError("Driver.QueryContext is not supported"));
  log_(StatementLine("driver.QueryContext", query, args));
  return drv->QueryContext(ctx, query, args);
}

Result<std::unique_ptr<Tx>> DebugDriver::BeginTx(const Context& ctx) {
  // An error returns here, before Wrap, so no id is drawn and no "started" line appears.
  BK_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, drv_->BeginTx(ctx));
  return Wrap(std::move(tx), "driver.Tx");
}

Result<std::unique_ptr<Tx>> DebugDriver::BeginTx(const Context& ctx, const TxOptions& options) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, drv_->BeginTx(ctx, options));
  return Wrap(std::move(tx), "driver.BeginTx");
}

// Forwards to the wrapped driver's own BeginWriteTx. The inherited default would call BeginTx with
// options instead, which logs "driver.BeginTx" and passes by an override in the wrapped driver.
Result<std::unique_ptr<Tx>> DebugDriver::BeginWriteTx(const Context& ctx) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, drv_->BeginWriteTx(ctx));
  return Wrap(std::move(tx), "driver.Tx");
}

Result<std::unique_ptr<Tx>> DebugDriver::Wrap(std::unique_ptr<Tx> tx, std::string_view begin_line) {
  std::string id = NewUuid();
  // Logged before `id` is moved from below. "driver.Tx(X): started" is later followed by lines
  // such as "Tx(X).Exec: query=..." with the same X.
  log_(fmt::format("{}({}): started", begin_line, id));
  return std::make_unique<DebugTx>(std::move(tx), std::move(id), log_);
}

}  // namespace binkeeper::sql
