#include "store/core/tx.hpp"

#include <utility>

#include "lib/sql/builder.hpp"
#include "lib/sql/debug.hpp"
#include "lib/sql/pool.hpp"

#include "store/core/record.hpp"

namespace binkeeper::store {
namespace {

// A transaction begun inside a Tx: a savepoint of the Tx's transaction. Its commit releases
// the savepoint and leaves the Tx's transaction open; its rollback undoes only its own
// statements, so a store operation that fails inside a Tx leaves nothing of itself behind.
class joinedTx : public sql::Tx {
 public:
  joinedTx(std::shared_ptr<txDriver> outer, std::string savepoint)
      : outer_(std::move(outer)), savepoint_(std::move(savepoint)) {}
  // Dropped without an end, its statements are undone.
  ~joinedTx() override {
    if (!ended_) (void)Rollback();
  }

  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    if (ended_) return std::unexpected(Error::Make<sql::TxDoneError>());
    return outer_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    if (ended_) return std::unexpected(Error::Make<sql::TxDoneError>());
    return outer_->Query(ctx, query, args);
  }
  Error Commit() override {
    if (ended_) return Error::Make<sql::TxDoneError>();
    ended_ = true;
    return run("RELEASE SAVEPOINT " + savepoint_);
  }
  Error Rollback() override {
    if (ended_) return Error::Make<sql::TxDoneError>();
    ended_ = true;
    BK_TRY(run("ROLLBACK TO SAVEPOINT " + savepoint_));
    return run("RELEASE SAVEPOINT " + savepoint_);
  }

 private:
  Error run(const std::string& statement) {
    return binkeeper::internal::ToError(outer_->Exec(Context::Background(), statement, {}));
  }

  std::shared_ptr<txDriver> outer_;
  std::string savepoint_;
  bool ended_ = false;
};

}  // namespace

// A transaction of the store that may write takes the write lock when it begins: SQLite
// refuses a deferred transaction that has read its upgrade to a writer at once, without the
// busy timeout, while another connection writes, so read-then-write work would fail under any
// contention. Beginning as a writer waits for the other writer instead (up to the timeout).
sql::TxOptions writerOptions(sql::TxOptions options) {
  if (!options.read_only) options.immediate = true;
  return options;
}

std::shared_ptr<txDriver> txDriverOf(const store::config& cfg) {
  std::shared_ptr<sql::Driver> d = cfg.driver;
  while (auto* debug = dynamic_cast<sql::DebugDriver*>(d.get())) d = debug->Wrapped();
  return std::dynamic_pointer_cast<txDriver>(d);
}

const Error ErrTxStarted = NewError(std::string(kTxStartedText));

txDriver::txDriver(std::shared_ptr<sql::Driver> drv, std::unique_ptr<sql::Tx> tx)
    : drv_(std::move(drv)), tx_(std::move(tx)) {}

Result<sql::ExecResult> txDriver::Exec(const Context& ctx, std::string_view query,
                                       std::span<const sql::Value> args) {
  return tx_->Exec(ctx, query, args);
}

Result<std::unique_ptr<sql::Rows>> txDriver::Query(const Context& ctx, std::string_view query,
                                                   std::span<const sql::Value> args) {
  return tx_->Query(ctx, query, args);
}

Result<std::unique_ptr<sql::Tx>> txDriver::BeginTx(const Context& ctx) {
  std::string savepoint = sql::QuoteIdent("store_tx_" + std::to_string(++savepoints_));
  BK_TRY(tx_->Exec(ctx, "SAVEPOINT " + savepoint, {}));
  return std::make_unique<joinedTx>(shared_from_this(), std::move(savepoint));
}

Result<std::unique_ptr<sql::Tx>> txDriver::BeginTx(const Context& ctx,
                                                   const sql::TxOptions& /*options*/) {
  return BeginTx(ctx);
}

std::string txDriver::Dialect() const {
  return drv_->Dialect();
}

Error txDriver::Close() {
  return Error();
}

void txDriver::addCommitHook(CommitHook hook) {
  std::lock_guard lock(mu_);
  onCommit_.push_back(std::move(hook));
}

void txDriver::addRollbackHook(RollbackHook hook) {
  std::lock_guard lock(mu_);
  onRollback_.push_back(std::move(hook));
}

std::vector<CommitHook> txDriver::commitHooks() const {
  std::lock_guard lock(mu_);
  return onCommit_;
}

std::vector<RollbackHook> txDriver::rollbackHooks() const {
  std::lock_guard lock(mu_);
  return onRollback_;
}

Result<std::shared_ptr<txDriver>> beginTxDriver(const Context& ctx, const store::config& cfg,
                                                const std::optional<sql::TxOptions>& options) {
  BK_ASSIGN_OR_RETURN(sql::Driver * drv, driverOf(cfg));
  // Without options the caller asked for a plain transaction; the store's transactions may
  // write, so it takes the write lock at its start all the same.
  Result<std::unique_ptr<sql::Tx>> begun =
      options ? drv->BeginTx(ctx, *options) : drv->BeginWriteTx(ctx);
  if (!begun) {
    Error err = std::move(begun).error();
    std::string text = "store: starting a transaction: " + err.message();
    return std::unexpected(WrapWithText(std::move(err), std::move(text)));
  }
  return std::make_shared<txDriver>(cfg.driver, std::move(*begun));
}

bool isTxDriver(const store::config& cfg) {
  return txDriverOf(cfg) != nullptr;
}

namespace {

// `driver` with its transaction driver replaced by the driver the transaction was begun on,
// keeping the debug drivers around it; null when there is no transaction driver.
std::shared_ptr<sql::Driver> outsideTx(const std::shared_ptr<sql::Driver>& driver) {
  if (auto* debug = dynamic_cast<sql::DebugDriver*>(driver.get())) {
    std::shared_ptr<sql::Driver> inner = outsideTx(debug->Wrapped());
    if (inner == nullptr) return nullptr;
    return std::make_shared<sql::DebugDriver>(std::move(inner), debug->Log());
  }
  if (auto* tx = dynamic_cast<txDriver*>(driver.get())) return tx->drv();
  return nullptr;
}

}  // namespace

void unwrapTxConfig(store::config& cfg, std::string_view type) {
  std::shared_ptr<sql::Driver> driver = outsideTx(cfg.driver);
  if (driver == nullptr) {
    throw FatalError(NewError("store: " + std::string(type) + " is not a transactional entity"));
  }
  cfg.driver = std::move(driver);
}

}  // namespace binkeeper::store
