// Transactions of the store: a Tx holds entity clients whose every statement runs in one
// database transaction, ended by Commit or Rollback through their hook chains. The
// transaction driver is the store driver inside a Tx.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "store/client.hpp"
#include "store/config.hpp"
#include "store/entity_client.hpp"

namespace binkeeper::store {

class Tx;

/// Commits a Tx: called with the Tx's call context and the Tx.
using Committer = std::function<Error(const Context&, Tx&)>;
/// A function used as a committer.
using CommitFunc = Committer;
/// Wraps a committer in another; it commits only if it calls the one it wraps.
using CommitHook = std::function<Committer(Committer)>;
/// Rolls a Tx back: called with the Tx's call context and the Tx.
using Rollbacker = std::function<Error(const Context&, Tx&)>;
/// A function used as a rollbacker.
using RollbackFunc = Rollbacker;
/// Wraps a rollbacker in another; it rolls back only if it calls the one it wraps.
using RollbackHook = std::function<Rollbacker(Rollbacker)>;

/// The error value of Client::Tx inside a transaction: "store: cannot start a transaction
/// within a transaction".
extern const Error ErrTxStarted;

/// The store driver inside a transaction: statements and queries go to the driver-level
/// transaction; beginning a transaction joins this one as a savepoint (its commit keeps the
/// work in the outer transaction, its rollback undoes only its own), and Close does nothing,
/// so only the Tx ends the transaction. Its lock guards the two hook lists.
class txDriver : public sql::Driver, public std::enable_shared_from_this<txDriver> {
 public:
  txDriver(std::shared_ptr<sql::Driver> drv, std::unique_ptr<sql::Tx> tx);

  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override;
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override;
  /// A transaction inside this one, as a savepoint; fails when this one has ended.
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override;
  /// As BeginTx; the options are those of the outer transaction.
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx,
                                           const sql::TxOptions& options) override;
  /// The dialect of the driver the transaction was begun on.
  std::string Dialect() const override;
  /// Does nothing: closing a Tx's client does not end the transaction.
  Error Close() override;

  /// The driver the transaction was begun on.
  const std::shared_ptr<sql::Driver>& drv() const { return drv_; }
  /// The driver-level transaction.
  sql::Tx& tx() const { return *tx_; }

  void addCommitHook(CommitHook hook);
  void addRollbackHook(RollbackHook hook);
  /// Copies of the hook lists, taken under the lock.
  std::vector<CommitHook> commitHooks() const;
  std::vector<RollbackHook> rollbackHooks() const;

 private:
  std::shared_ptr<sql::Driver> drv_;
  std::unique_ptr<sql::Tx> tx_;
  mutable std::mutex mu_;
  std::vector<CommitHook> onCommit_;
  std::vector<RollbackHook> onRollback_;
  std::atomic<uint64_t> savepoints_{0};  // names the savepoints of joined transactions
};

/// A transaction of the store. Builders made from its entity clients, and records read
/// through them, run on the transaction until it ends; the hook and interceptor registries are
/// those of the client that began it.
class Tx {
 public:
  /// The beginning client's configuration with the transaction driver.
  store::config config_;
  LogentryClient Logentry;
  ProjectClient Project;

  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  /// Commits through the commit hooks, the first registered outermost; returns the chain's
  /// error. After the end, "sql: transaction has already been committed or rolled back".
  Error Commit();
  /// Appends a commit hook; one added while a Commit runs does not join it.
  void OnCommit(CommitHook hook);
  /// Rolls back through the rollback hooks, as Commit does.
  Error Rollback();
  /// Appends a rollback hook.
  void OnRollback(RollbackHook hook);

  /// A client on the transaction, made on the first call; its Close does nothing, and its Tx
  /// and BeginTx fail.
  store::Client& Client();

 private:
  friend Result<std::shared_ptr<Tx>> newTx(const Context&, const store::config&,
                                           const std::optional<sql::TxOptions>&);
  friend std::shared_ptr<Tx> txFromConfig(const store::config& cfg);
  Tx(store::config cfg, std::shared_ptr<txDriver> driver, std::optional<Context> ctx);

  std::unique_ptr<store::Client> client_;
  std::once_flag clientOnce_;
  std::optional<Context> ctx_;  // absent for a Tx made from a change set
  std::shared_ptr<txDriver> driver_;
};

/// Begins a transaction on `cfg`'s driver (with `options` when given) and returns a Tx on a
/// copy of `cfg` whose driver is the transaction driver; fails with "store: starting a
/// transaction: %w".
Result<std::shared_ptr<Tx>> newTx(const Context& ctx, const store::config& cfg,
                                  const std::optional<sql::TxOptions>& options);

/// True when `cfg`'s driver is a transaction driver, also under a debug driver.
bool isTxDriver(const store::config& cfg);

/// A Tx on `cfg` when its driver is a transaction driver, else null. It has no call context of
/// its own: its commit and rollback chains receive a background context.
std::shared_ptr<Tx> txFromConfig(const store::config& cfg);

}  // namespace binkeeper::store
