// The migration run: checks that foreign keys are enforced, reads the catalogue's tables from
// the database, and creates or extends them in one transaction with foreign keys off.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/migrate/schema.hpp"
#include "lib/sql/driver.hpp"

namespace binkeeper::migrate {

/// The settings of a migration. The defaults are the whole behaviour for now; a setting joins
/// here together with the option that changes it.
struct Config {};

/// Changes a migration's settings; an error makes NewMigrate fail with it.
using Option = std::function<Error(Config&)>;

/// One violation that "PRAGMA foreign_key_check" reports.
struct Violation {
  std::string table = {};
  int64_t rowid = 0;
  std::string parent = {};
  int64_t fkid = 0;
  friend bool operator==(const Violation&, const Violation&) = default;
};

/// "{Table:t Rowid:1 Parent:p Fkid:0}".
std::string FormatViolation(const Violation& violation);

/// The violations that "PRAGMA foreign_key_check" reports on `db`.
Result<std::vector<Violation>> ForeignKeyViolations(sql::ExecQuerier& db, const Context& ctx);

/// A migration of a list of tables on one SQLite driver.
class Migrate {
 public:
  Migrate(std::shared_ptr<sql::Driver> driver, Config config);

  /// Creates the missing tables of `tables` in their order and adds what the existing ones
  /// lack, never dropping a table, column or index. Errors: "sqlite: foreign_keys pragma is
  /// off: ...", "sqlite: check foreign_keys pragma: ...", "sqlite: set 'foreign_keys = off':
  /// ...", "sql/schema: <statement>: ..." for a failing statement, "sql/sqlite: foreign key
  /// mismatch: [...]" for new violations, "sql/sqlite: set 'foreign_keys = on': ..."; every
  /// failure after the first change leaves the database as it was. A run that finds the write
  /// lock taken by another connection is tried again until the busy timeout has passed.
  Error Create(const Context& ctx, std::span<const Table* const> tables);

 private:
  Error CheckForeignKeys(const Context& ctx);
  Error RunTx(const Context& ctx, std::span<const Table* const> tables);
  Error Apply(const Context& ctx, sql::Tx& tx, std::span<const Table* const> tables);

  std::shared_ptr<sql::Driver> driver_;
  Config config_;
  bool writes_only_;  // the driver writes statements instead of running them
};

/// A migration over `driver` with `options` applied in order; fails with "sql/schema: no
/// driver", "sql/schema: unsupported dialect %q" or an option's error.
Result<Migrate> NewMigrate(std::shared_ptr<sql::Driver> driver,
                           std::span<const Option> options = {});

}  // namespace binkeeper::migrate
