// The store's client: opening a store by driver name and data source, the configuration it
// hands to every entity client, and the client-wide registration of hooks and interceptors.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "store/config.hpp"
#include "store/entity_client.hpp"
#include "store/migrate/migrate.hpp"

namespace binkeeper::store {

class Client {
 public:
  /// The configuration every entity client, builder and record copies.
  store::config config_;
  /// The migration entry on the client's driver.
  migrate::Schema Schema;
  LogentryClient Logentry;
  ProjectClient Project;

  /// Appends `hooks` to the log entries' and then the projects' hook lists.
  void Use(const std::vector<Hook>& hooks);
  /// Appends `inters` to the log entries' and then the projects' interceptor lists.
  void Intercept(const std::vector<std::shared_ptr<Interceptor>>& inters);
  /// A client whose driver logs every statement through the configuration's log function;
  /// this client itself (a copy of it) when it already logs.
  Client Debug() const;
  /// Runs a change set of either entity with the builder its kind names; "store: unknown
  /// mutation type %T" for another change set.
  Result<Value> Mutate(const Context& ctx, const Mutation& m);
  /// Closes the driver; returns its error.
  Error Close();

  /// A client over `cfg` as it is: its driver, flags and registries.
  explicit Client(store::config cfg);
};

/// A client over the configuration the options make: no driver, no debug, the standard log
/// line, new empty registries, then each option in order.
Client NewClient(std::vector<Option> options);

/// Opens a store: "mysql", "postgres" and "sqlite3" are known names, any other fails with
/// "unsupported driver: %q"; the SQL layer's error for a driver it lacks comes back unchanged.
/// Nothing is connected until the first statement.
Result<Client> Open(std::string_view driver_name, std::string_view data_source_name,
                    std::vector<Option> options = {});

}  // namespace binkeeper::store
