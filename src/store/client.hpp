// The store's client: opening a store by driver name and data source, the list of the
// store's entities, the configuration the client hands to every entity client, the
// client-wide registration of hooks and interceptors, and the transactions begun from it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"
#include "store/core/config.hpp"
#include "store/core/entity.hpp"
#include "store/core/entity_client.hpp"
#include "store/core/migrate.hpp"
#include "store/core/tx.hpp"
#include "store/logentry/client.hpp"
#include "store/logentry/where.hpp"
#include "store/project/client.hpp"
#include "store/project/where.hpp"

namespace binkeeper::store {

/// The store's entities, in the order of the registries and of the migration.
using Entities = EntityList<LogentryEntity, ProjectEntity>;

class Tx;

class Client {
 public:
  /// The configuration every entity client, builder and record copies.
  store::config config_;
  /// The migration entry on the client's driver.
  migrate::Schema Schema;
  LogentryClient Logentry;
  ProjectClient Project;

  /// Appends `hooks` to each entity's hook list, in the order of Entities.
  void Use(const std::vector<Hook>& hooks);
  /// Appends `inters` to each entity's interceptor list, in the order of Entities.
  void Intercept(const std::vector<std::shared_ptr<Interceptor>>& inters);
  /// A client whose driver logs every statement through the configuration's log function;
  /// this client itself (a copy of it) when it already logs.
  Client Debug() const;
  /// Runs a change set of any entity with the builder its kind names; "store: unknown
  /// mutation type %T" for another change set.
  Result<Value> Mutate(const Context& ctx, const Mutation& m);
  /// Closes the driver; returns its error.
  Error Close();

  /// Begins a transaction: ErrTxStarted inside one; "store: starting a transaction: %w" when
  /// the driver cannot begin.
  Result<std::shared_ptr<store::Tx>> Tx(const Context& ctx);
  /// As Tx with transaction options; inside a transaction a new error with ErrTxStarted's text.
  Result<std::shared_ptr<store::Tx>> BeginTx(const Context& ctx, const sql::TxOptions& options);

  /// A client over `cfg` as it is: its driver, flags and registries.
  explicit Client(store::config cfg);
};

/// A client over the configuration the options make: no driver, no debug, the standard log
/// line, new registries with an empty list per entity, then each option in order.
Client NewClient(std::vector<Option> options);

/// Opens a store: "mysql", "postgres" and "sqlite3" are known names, any other fails with
/// "unsupported driver: %q"; the SQL layer's error for a driver it lacks comes back unchanged.
/// Nothing is connected until the first statement.
Result<Client> Open(std::string_view driver_name, std::string_view data_source_name,
                    std::vector<Option> options = {});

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

}  // namespace binkeeper::store
