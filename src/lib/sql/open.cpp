/*
 * Finds a driver name in a fixed table and lets the matching factory make the driver for the data
 * source name.
 */
#include "lib/sql/open.hpp"

#include <functional>
#include <string>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/sql/pool.hpp"

namespace binkeeper::sql {
namespace {

using Factory = std::function<std::shared_ptr<Driver>(std::string_view data_source_name)>;

struct Registered {
  std::string_view name;
  Factory make;
};

// The factory copies the name into its own string, so the pool does not depend on the caller's
// view.
const Registered kDrivers[] = {
    {"sqlite3", [](std::string_view dsn) { return std::make_shared<Pool>(std::string(dsn)); }},
};

}  // namespace

Result<std::shared_ptr<Driver>> Open(std::string_view driver_name,
                                     std::string_view data_source_name) {
  for (const Registered& driver : kDrivers) {
    // The match is exact and case-sensitive: "SQLite3" is unknown.
    if (driver.name == driver_name) return driver.make(data_source_name);
  }
  return std::unexpected(
      NewError(fmt::format("sql: unknown driver {} (forgotten import?)", Quote(driver_name))));
}

}  // namespace binkeeper::sql
