// Opening a store driver by driver name and data source name.
#pragma once

#include <memory>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"

namespace binkeeper::sql {

/// A driver for `data_source_name` from the driver registered as `driver_name` (only
/// "sqlite3", a connection pool); connects nothing yet. Any other name fails with
/// "sql: unknown driver %q (forgotten import?)".
Result<std::shared_ptr<Driver>> Open(std::string_view driver_name,
                                     std::string_view data_source_name);

}  // namespace binkeeper::sql
