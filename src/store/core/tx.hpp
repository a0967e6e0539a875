// The machinery of the store's transactions: the transaction driver, which is the store driver
// inside a Tx, the commit and rollback hook kinds and their chain, and the look-up of a
// transaction from a configuration. The Tx itself, which holds an entity client per entity,
// is declared with the Client.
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
#include "store/core/config.hpp"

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

/// Begins a transaction on `cfg`'s driver (with `options` when given) and returns its
/// transaction driver; fails with "store: starting a transaction: %w". (newTx, with Tx, makes
/// the Tx around it.)
Result<std::shared_ptr<txDriver>> beginTxDriver(const Context& ctx, const store::config& cfg,
                                                const std::optional<sql::TxOptions>& options);

/// `base` wrapped in `hooks`, the first registered outermost; "store: uninitialized <kind>
/// hook" for a null hook or a hook that returns none.
template <class Fn, class Hook>
Result<Fn> chainTxHooks(Fn base, const std::vector<Hook>& hooks, std::string_view kind) {
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (*it) base = (*it)(std::move(base));
    if (!*it || !base) {
      return std::unexpected(NewError("store: uninitialized " + std::string(kind) + " hook"));
    }
  }
  return base;
}

/// The options of a transaction of the store that may write: it takes the write lock when it
/// begins.
sql::TxOptions writerOptions(sql::TxOptions options);
/// The text of ErrTxStarted.
inline constexpr std::string_view kTxStartedText =
    "store: cannot start a transaction within a transaction";

/// True when `cfg`'s driver is a transaction driver, also under a debug driver.
bool isTxDriver(const store::config& cfg);

/// The transaction driver `cfg`'s driver is, or wraps in debug drivers; null when there is none.
std::shared_ptr<txDriver> txDriverOf(const store::config& cfg);

/// A Tx on `cfg` when its driver is a transaction driver, else null. It has no call context of
/// its own: its commit and rollback chains receive a background context. (Defined with Tx.)
std::shared_ptr<Tx> txFromConfig(const store::config& cfg);

}  // namespace binkeeper::store
