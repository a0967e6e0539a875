/*
 * Runs the migration engine over the table catalogue. Both methods of Schema end in the free
 * function Create, which builds an engine on the schema's driver and hands it the tables; a dry
 * run differs only in the driver that it passes down.
 */
#include "store/core/migrate.hpp"

#include "lib/migrate/write_driver.hpp"
#include "store/core/catalogue.hpp"

namespace binkeeper::store::migrate {

Schema NewSchema(std::shared_ptr<sql::Driver> driver) {
  return Schema(std::move(driver));
}

Error Schema::Create(const Context& ctx,
                     std::span<const binkeeper::migrate::Option> options) const {
  return migrate::Create(ctx, *this, Tables(), options);
}

Error Schema::WriteTo(const Context& ctx, std::ostream& writer,
                      std::span<const binkeeper::migrate::Option> options) const {
  // Without a driver there is nothing to read from; Create reports that.
  if (drv_ == nullptr) return migrate::Create(ctx, *this, Tables(), options);
  // The temporary schema wraps the real driver, which the engine still needs for reading the
  // current state of the database.
  const Schema dry_run(std::make_shared<binkeeper::migrate::WriteDriver>(drv_, writer));
  return migrate::Create(ctx, dry_run, Tables(), options);
}

Error Create(const Context& ctx, const Schema& schema,
             std::span<const binkeeper::migrate::Table* const> tables,
             std::span<const binkeeper::migrate::Option> options) {
  Result<binkeeper::migrate::Migrate> migration =
      binkeeper::migrate::NewMigrate(schema.driver(), options);
  if (!migration) return Wrap(migration.error(), "store/migrate");
  return migration->Create(ctx, tables);
}

}  // namespace binkeeper::store::migrate
