#include "lib/migrate/migrate.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/migrate/diff.hpp"
#include "lib/migrate/inspect.hpp"
#include "lib/migrate/plan.hpp"
#include "lib/migrate/rows.hpp"
#include "lib/migrate/write_driver.hpp"
#include "lib/sql/sqlite.hpp"

namespace binkeeper::migrate {

namespace {

constexpr std::string_view kDialect = "sqlite3";

Error ErrorOf(const Result<sql::ExecResult>& result) {
  return result ? Error() : result.error();
}

// "%w: %v": the first error stays the reachable cause.
Error Also(Error first, const Error& second) {
  std::string text = first.message() + ": " + second.message();
  return WrapWithText(std::move(first), std::move(text));
}

// SQLITE_BUSY somewhere along the chain: another connection held a lock this one needed.
bool IsBusy(const Error& err) {
  const auto* sqlite = err.as<sql::SqliteError>();
  return sqlite != nullptr && sqlite->code() == SQLITE_BUSY;
}

// How long the driver's connections wait on a lock ("PRAGMA busy_timeout"); none when it
// cannot tell.
std::chrono::milliseconds BusyTimeout(sql::Driver& driver, const Context& ctx) {
  Result<std::vector<Row>> rows = QueryAll(driver, ctx, "PRAGMA busy_timeout");
  if (!rows || rows->empty() || rows->front().empty()) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::max<int64_t>(0, IntOf(rows->front()[0])));
}

}  // namespace

std::string FormatViolation(const Violation& v) {
  return fmt::format("{{Table:{} Rowid:{} Parent:{} Fkid:{}}}", v.table, v.rowid, v.parent, v.fkid);
}

Result<std::vector<Violation>> ForeignKeyViolations(sql::ExecQuerier& db, const Context& ctx) {
  BK_ASSIGN_OR_RETURN(std::vector<Row> rows, QueryAll(db, ctx, "PRAGMA foreign_key_check"));
  std::vector<Violation> out;
  for (const Row& row : rows) {
    if (row.size() < 4) continue;
    out.push_back({.table = TextOf(row[0]).value_or(""),
                   .rowid = IntOf(row[1]),
                   .parent = TextOf(row[2]).value_or(""),
                   .fkid = IntOf(row[3])});
  }
  return out;
}

Migrate::Migrate(std::shared_ptr<sql::Driver> driver, Config config)
    : driver_(std::move(driver)),
      config_(config),
      writes_only_(dynamic_cast<const WriteDriver*>(driver_.get()) != nullptr) {}

Result<Migrate> NewMigrate(std::shared_ptr<sql::Driver> driver, std::span<const Option> options) {
  if (driver == nullptr) return std::unexpected(NewError("sql/schema: no driver"));
  const std::string dialect = driver->Dialect();
  if (dialect != kDialect) {
    return std::unexpected(NewError("sql/schema: unsupported dialect " + Quote(dialect)));
  }
  Config config;
  for (const Option& option : options) {
    if (option) BK_TRY(option(config));
  }
  return Migrate(std::move(driver), config);
}

Error Migrate::CheckForeignKeys(const Context& ctx) {
  Result<std::vector<Row>> rows = QueryAll(*driver_, ctx, "PRAGMA foreign_keys");
  if (!rows) {
    Error read = WrapWithText(rows.error(), "reading schema information " + rows.error().message());
    return Wrap(std::move(read), "sqlite: check foreign_keys pragma");
  }
  const bool on = !rows->empty() && !rows->front().empty() && IntOf(rows->front()[0]) != 0;
  if (!on) {
    return NewError(fmt::format(
        "sqlite: foreign_keys pragma is off: missing {} in the connection string", Quote("_fk=1")));
  }
  return Error();
}

Error Migrate::Create(const Context& ctx, std::span<const Table* const> tables) {
  for (const Table* table : tables) {
    if (table == nullptr) return NewError("sql/schema: null table in the list");
  }
  BK_TRY(CheckForeignKeys(ctx));
  if (Error off = ErrorOf(driver_->Exec(ctx, "PRAGMA foreign_keys = off", {}))) {
    return Wrap(std::move(off), "sqlite: set 'foreign_keys = off'");
  }
  Error err = RunTx(ctx, tables);
  // Whatever happened inside, the pool's connection must enforce foreign keys again, also when
  // the caller's context ended meanwhile.
  if (Error on = ErrorOf(driver_->Exec(Context::Background(), "PRAGMA foreign_keys = on", {}))) {
    Error on_err = Wrap(std::move(on), "sql/sqlite: set 'foreign_keys = on'");
    if (err) return Wrap(std::move(err), on_err.message());
    return on_err;
  }
  return err;
}

Error Migrate::RunTx(const Context& ctx, std::span<const Table* const> tables) {
  // The transaction is deferred: it reads the schema first and takes the write lock only at
  // its first change. When another connection holds that lock then, SQLite answers busy at
  // once instead of waiting (waiting while holding a read lock could deadlock). Nothing of the
  // run stays after its rollback, so the whole run is tried again, for as long as a connection
  // would have waited on the lock.
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::milliseconds> budget;
  for (int attempt = 1;; ++attempt) {
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Tx> tx, driver_->BeginTx(ctx));
    Error err = Apply(ctx, *tx, tables);
    if (err) {
      if (Error rollback = tx->Rollback()) return Also(std::move(err), rollback);
    } else {
      err = tx->Commit();  // a failed commit has been rolled back by the driver
      if (!err) return Error();
    }
    if (!IsBusy(err) || ctx.Err()) return err;
    if (!budget) budget = BusyTimeout(*driver_, ctx);
    if (std::chrono::steady_clock::now() - started >= *budget) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * attempt, 50)));
  }
}

Error Migrate::Apply(const Context& ctx, sql::Tx& tx, std::span<const Table* const> tables) {
  Result<std::vector<Violation>> before = ForeignKeyViolations(tx, ctx);
  if (!before) return Wrap(before.error(), "sqlite: foreign_key_check");

  std::vector<TableChange> changes;
  for (const Table* table : tables) {
    Result<std::optional<TableInfo>> current = InspectTable(tx, ctx, table->name);
    if (!current) {
      return Wrap(current.error(), fmt::format("sqlite: inspect table {}", Quote(table->name)));
    }
    if (*current) {
      changes.push_back(Diff(*table, **current));
    } else {
      changes.push_back(TableChange{.table = table});
    }
  }
  BK_ASSIGN_OR_RETURN(Plan plan, PlanChanges(changes));

  if (plan.rebuild && !writes_only_) {
    // A rebuild drops the old table; with enforcement still on, that drop would run the
    // ON DELETE actions of the tables that refer to it and clear their references. The pragma
    // cannot change inside a transaction, so the connection must have come in with it off.
    BK_ASSIGN_OR_RETURN(std::vector<Row> rows, QueryAll(tx, ctx, "PRAGMA foreign_keys"));
    if (!rows.empty() && !rows.front().empty() && IntOf(rows.front()[0]) != 0) {
      return NewError(
          "sql/sqlite: foreign keys are enforced inside the migration's transaction; refusing "
          "to rebuild tables");
    }
  }

  for (const Statement& statement : plan.statements) {
    Result<sql::ExecResult> done = tx.Exec(ctx, statement.cmd, statement.args);
    if (!done) return Wrap(Wrap(done.error(), statement.comment), "sql/schema");
  }

  Result<std::vector<Violation>> after = ForeignKeyViolations(tx, ctx);
  if (!after) return Wrap(after.error(), "sqlite: foreign_key_check");
  std::vector<std::string> added;
  std::vector<Violation> known = *before;
  for (const Violation& v : *after) {
    const auto seen = std::ranges::find(known, v);
    if (seen != known.end()) {
      known.erase(seen);
    } else {
      added.push_back(FormatViolation(v));
    }
  }
  if (!added.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < added.size(); ++i) list += (i > 0 ? " " : "") + added[i];
    list += "]";
    return NewError("sql/sqlite: foreign key mismatch: " + list);
  }
  return Error();
}

}  // namespace binkeeper::migrate
