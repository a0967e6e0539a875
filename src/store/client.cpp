/*
 * Runs store-wide work by visiting the entity list with one templated lambda: hook registration,
 * migration tables, column checks and mutation dispatch. A Client builds its entity clients from
 * config_, which must therefore be initialized first. Copies of a configuration share the
 * registries by pointer but hold their own driver pointer, so a debug client or a transaction is a
 * copy with the driver swapped. Commit and Rollback wrap the driver's own call in hooks kept on
 * the transaction driver.
 */
#include "store/client.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "lib/base/format.hpp"
#include "lib/sql/debug.hpp"
#include "lib/sql/open.hpp"
#include "store/core/catalogue.hpp"

namespace binkeeper::store {

namespace {

// The configuration's driver wrapped in the debug driver; no driver stays none, so that a
// statement still fails with the missing-driver error, and an empty log function prints the
// standard line.
std::shared_ptr<sql::Driver> DebugDriverOf(const store::config& cfg) {
  if (cfg.driver == nullptr) return nullptr;
  return std::make_shared<sql::DebugDriver>(cfg.driver, cfg.log ? cfg.log : LogFunc(DefaultLog));
}

}  // namespace

// ---- What the generic store asks of the entity list ----

std::optional<bool> ValidColumnOfTable(std::string_view table, std::string_view column) {
  // Stays empty when no table matches, which callers must tell apart from a contained false: the
  // table is known but the column is not.
  std::optional<bool> valid;
  Entities::ForEach([&]<class E>() {
    if (!valid && table == E::kTable) valid = E::ValidColumn(column);
  });
  return valid;
}

const std::vector<const binkeeper::migrate::Table*>& migrate::Tables() {
  // Built once, on the first call. The list stores addresses, so each MigrationTable must return a
  // reference to an object that outlives every use of the list.
  static const std::vector<const binkeeper::migrate::Table*> tables = [] {
    std::vector<const binkeeper::migrate::Table*> list;
    Entities::ForEach([&]<class E>() { list.push_back(&E::MigrationTable()); });
    return list;
  }();
  return tables;
}

// ---- The client ----

Client::Client(store::config cfg)
    : config_(std::move(cfg)),
      Schema(migrate::NewSchema(config_.driver)),
      Logentry(NewLogentryClient(config_)),
      Project(NewProjectClient(config_)) {}

void Client::Use(const std::vector<Hook>& hooks) {
  Entities::ForEach([&]<class E>() {
    auto& list = config_.hooks->template For<E>();
    list.insert(list.end(), hooks.begin(), hooks.end());
  });
}

void Client::Intercept(const std::vector<std::shared_ptr<Interceptor>>& inters) {
  Entities::ForEach([&]<class E>() {
    auto& list = config_.inters->template For<E>();
    list.insert(list.end(), inters.begin(), inters.end());
  });
}

Client Client::Debug() const {
  if (config_.debug) return *this;
  store::config cfg = config_;
  cfg.driver = DebugDriverOf(cfg);
  return Client(std::move(cfg));
}

Result<Value> Client::Mutate(const Context& ctx, const Mutation& m) {
  std::optional<Result<Value>> result;
  Entities::ForEach([&]<class E>() {
    // A match does not stop the walk, so later entities are skipped here. A failed mutate fills
    // `result` too, and its error is returned instead of the unknown-type one.
    if (result) return;
    if (const auto* typed = dynamic_cast<const typename E::Mutation*>(&m)) {
      result = EntityClient<E>(config_).mutate(ctx, *typed);
    }
  });
  if (result) return std::move(*result);
  return std::unexpected(NewError("store: unknown mutation type " + TypeName(typeid(m))));
}

Error Client::Close() {
  if (config_.driver == nullptr) return Error();
  return config_.driver->Close();
}

Client NewClient(std::vector<Option> options) {
  store::config cfg;
  // Every entity's lists exist from the start, so that a registration never moves the list
  // of another entity while a builder reads it.
  Entities::ForEach([&]<class E>() {
    (void)cfg.hooks->template For<E>();
    (void)cfg.inters->template For<E>();
  });
  for (const auto& option : options) option(cfg);
  // Wrapping waits until every option has run, so an option that sets debug may come before the
  // one that sets the driver or the log function.
  if (cfg.debug) cfg.driver = DebugDriverOf(cfg);
  return Client(std::move(cfg));
}

Result<Client> Open(std::string_view driver_name, std::string_view data_source_name,
                    std::vector<Option> options) {
  static constexpr std::array<std::string_view, 3> kDrivers = {"mysql", "postgres", "sqlite3"};
  if (std::find(kDrivers.begin(), kDrivers.end(), driver_name) == kDrivers.end()) {
    return std::unexpected(NewError("unsupported driver: " + Quote(driver_name)));
  }
  BK_ASSIGN_OR_RETURN(std::shared_ptr<sql::Driver> pool, sql::Open(driver_name, data_source_name));
  // Appended last, so the opened pool replaces a driver set by the caller's own options.
  options.push_back(Driver(std::move(pool)));
  return NewClient(std::move(options));
}

Result<std::shared_ptr<Tx>> Client::Tx(const Context& ctx) {
  if (isTxDriver(config_)) return std::unexpected(ErrTxStarted);
  return newTx(ctx, config_, std::nullopt);
}

Result<std::shared_ptr<Tx>> Client::BeginTx(const Context& ctx, const sql::TxOptions& options) {
  if (isTxDriver(config_)) return std::unexpected(NewError(std::string(kTxStartedText)));
  return newTx(ctx, config_, writerOptions(options));
}

// ---- Transactions ----

Tx::Tx(store::config cfg, std::shared_ptr<txDriver> driver, std::optional<Context> ctx)
    : config_(std::move(cfg)),
      Logentry(NewLogentryClient(config_)),
      Project(NewProjectClient(config_)),
      ctx_(std::move(ctx)),
      driver_(std::move(driver)) {}

Error Tx::Commit() {
  // The lambda holds its own reference to the driver, not to this Tx. If building the chain fails,
  // the function returns before anything is committed.
  Committer base = [driver = driver_](const Context&, Tx&) { return driver->tx().Commit(); };
  BK_ASSIGN_OR_RETURN(Committer outer,
                      chainTxHooks(std::move(base), driver_->commitHooks(), "commit"));
  return outer(ctx_.value_or(Context::Background()), *this);
}

// The hook is stored on the driver, so another Tx object over the same driver runs it as well.
void Tx::OnCommit(CommitHook hook) {
  driver_->addCommitHook(std::move(hook));
}

Error Tx::Rollback() {
  Rollbacker base = [driver = driver_](const Context&, Tx&) { return driver->tx().Rollback(); };
  BK_ASSIGN_OR_RETURN(Rollbacker outer,
                      chainTxHooks(std::move(base), driver_->rollbackHooks(), "rollback"));
  return outer(ctx_.value_or(Context::Background()), *this);
}

void Tx::OnRollback(RollbackHook hook) {
  driver_->addRollbackHook(std::move(hook));
}

store::Client& Tx::Client() {
  // Concurrent first calls make one client. The returned reference is valid only as long as this
  // Tx lives.
  std::call_once(clientOnce_, [this] { client_ = std::make_unique<store::Client>(config_); });
  return *client_;
}

Result<std::shared_ptr<Tx>> newTx(const Context& ctx, const store::config& cfg,
                                  const std::optional<sql::TxOptions>& options) {
  BK_ASSIGN_OR_RETURN(std::shared_ptr<txDriver> driver, beginTxDriver(ctx, cfg, options));
  store::config txcfg = cfg;
  // The driver is copied into the configuration before the next line moves it into the Tx; both
  // must point to the same transaction. The caller's configuration keeps its original driver.
  txcfg.driver = driver;
  return std::shared_ptr<Tx>(new Tx(std::move(txcfg), std::move(driver), ctx));
}

// Begins nothing: it wraps the transaction already in `cfg`, or returns null when there is none.
// With no context stored, Commit and Rollback use the background context.
std::shared_ptr<Tx> txFromConfig(const store::config& cfg) {
  auto driver = txDriverOf(cfg);
  if (driver == nullptr) return nullptr;
  return std::shared_ptr<Tx>(new Tx(cfg, std::move(driver), std::nullopt));
}

}  // namespace binkeeper::store
