// The store's migration entry: Schema runs the schema-migration engine over the table
// catalogue, for real (Create) or as a dry run that prints the statements (WriteTo).
#pragma once

#include <memory>
#include <ostream>
#include <span>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/migrate/migrate.hpp"
#include "lib/migrate/schema.hpp"
#include "lib/sql/driver.hpp"

namespace binkeeper::store::migrate {

/// Holds the store driver that migrations run on.
class Schema {
 public:
  Schema() = default;
  explicit Schema(std::shared_ptr<sql::Driver> driver) : drv_(std::move(driver)) {}

  /// Runs the migration of Tables(); the errors are those of the package function Create.
  Error Create(const Context& ctx, std::span<const binkeeper::migrate::Option> options = {}) const;
  /// Runs the migration of Tables() through a driver that writes each statement as a line
  /// ending in ";" to `writer` instead of executing it; reads still go to the database, so
  /// the output depends on the file. Errors as Create, or a failed write.
  Error WriteTo(const Context& ctx, std::ostream& writer,
                std::span<const binkeeper::migrate::Option> options = {}) const;

  /// The driver the migrations run on.
  const std::shared_ptr<sql::Driver>& driver() const { return drv_; }

 private:
  std::shared_ptr<sql::Driver> drv_;
};

/// A Schema on `driver`.
Schema NewSchema(std::shared_ptr<sql::Driver> driver);

/// Migrates `tables` on the schema's driver with `options`. Returns "store/migrate: %w" when
/// the migration cannot be made (no driver, another dialect, an option's error); otherwise
/// the run's error unchanged.
Error Create(const Context& ctx, const Schema& schema,
             std::span<const binkeeper::migrate::Table* const> tables,
             std::span<const binkeeper::migrate::Option> options = {});

}  // namespace binkeeper::store::migrate
