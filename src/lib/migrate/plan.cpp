#include "lib/migrate/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/migrate/sqlite.hpp"

namespace binkeeper::migrate {

namespace {

using sqlite::QuoteIdent;

std::string IndexComment(std::string_view index, std::string_view table) {
  return fmt::format("create index {} to table: {}", Quote(index), Quote(table));
}

// Matches with SameName, whereas Table::FindColumn compares exactly. The result points into
// `table.columns`, so it is valid only while that vector lives unchanged.
const Column* FindWanted(const Table& table, std::string_view name) {
  for (const Column& column : table.columns) {
    if (SameName(column.name, name)) return &column;
  }
  return nullptr;
}

// SQLite reports "NO ACTION" for a foreign key declared without an action. Mapping it to empty
// makes ForeignKeyClause leave the clause out, while "CASCADE", for one, passes through as it is.
std::string Action(std::string_view action) {
  return SameName(action, "NO ACTION") ? std::string() : std::string(action);
}

Result<std::vector<Statement>> CreateStatements(const Table& table) {
  BK_ASSIGN_OR_RETURN(std::string create, sqlite::CreateTable(table));
  std::vector<Statement> out;
  out.push_back(
      {.cmd = std::move(create), .comment = fmt::format("create {} table", Quote(table.name))});
  // Indexes follow the table because CREATE INDEX needs it to exist.
  for (const Index& index : table.indexes) {
    out.push_back({.cmd = sqlite::CreateIndex(table.name, index),
                   .comment = IndexComment(index.name, table.name)});
  }
  return out;
}

std::vector<Statement> AlterStatements(const TableChange& change) {
  const Table& table = *change.table;
  std::vector<Statement> out;
  // Columns go before indexes, since an added index may cover a column added in this same change.
  for (const Column* column : change.added_columns) {
    out.push_back({.cmd = sqlite::AddColumn(table.name, *column),
                   .comment = fmt::format("add column {} to table: {}", Quote(column->name),
                                          Quote(table.name))});
  }
  for (const Index* index : change.added_indexes) {
    out.push_back({.cmd = sqlite::CreateIndex(table.name, *index),
                   .comment = IndexComment(index->name, table.name)});
  }
  return out;
}

// The new definition is the catalogue's, plus everything of the old table that the catalogue
// does not mention, so that no column, constraint or index is lost on the way.
Table RebuiltTable(const Table& want, const TableInfo& have) {
  Table next = want;
  // Only the table's own name gets the prefix. Foreign keys copied from `want` still give the
  // final names of the tables they refer to, even when the table refers to itself.
  next.name = std::string(kRebuildPrefix) + want.name;
  // The rebuilt table's indexes are issued separately after the rename, from the old table's list
  // and the change's added ones.
  next.indexes.clear();
  for (Column& column : next.columns) {
    // A UNIQUE constraint found on the old column is kept even if the catalogue does not ask for
    // it. Columns new in the catalogue have no old counterpart and stay as described.
    if (const ColumnInfo* old = have.FindColumn(column.name)) {
      if (HasUniqueConstraint(have, old->name)) column.unique = true;
    }
  }
  for (const ColumnInfo& old : have.columns) {
    if (FindWanted(want, old.name) != nullptr) continue;
    Column kept{.name = old.name, .nullable = !old.not_null};
    // A column declared without a type has the same affinity as "blob".
    kept.type = old.type.empty() ? "blob" : old.type;
    kept.unique = HasUniqueConstraint(have, old.name);
    // The default read from the database is already SQL text, so it is wrapped in Expr and written
    // verbatim. As a plain string, 'open' with its quotes would be quoted again into '''open'''.
    if (old.default_value) kept.default_value = Expr{*old.default_value};
    next.columns.push_back(std::move(kept));
  }
  for (const ForeignKeyInfo& old : have.foreign_keys) {
    // Only the referencing columns, in order, decide whether the catalogue replaces an old key. A
    // catalogue key on (a, b) replaces an old one on (a, b) whatever table or actions that had,
    // but not one on (b, a).
    const bool replaced = std::ranges::any_of(want.foreign_keys, [&](const ForeignKey& fk) {
      return std::ranges::equal(fk.columns, old.columns,
                                [](const auto& a, const auto& b) { return SameName(a, b); });
    });
    if (replaced) continue;
    ForeignKey kept{.columns = old.columns,
                    .on_delete = Action(old.on_delete),
                    .on_update = Action(old.on_update),
                    .ref_table_name = old.ref_table};
    // An empty name means the old key gave no referenced columns. The list then stays empty, and
    // the clause refers to the other table's primary key again.
    if (std::ranges::none_of(old.ref_columns, &std::string::empty))
      kept.ref_columns = old.ref_columns;
    next.foreign_keys.push_back(std::move(kept));
  }
  return next;
}

Result<std::vector<Statement>> RebuildStatements(const TableChange& change) {
  const Table& want = *change.table;
  // `change.current` must be set here; PlanChanges takes this route only after checking it.
  const TableInfo& have = *change.current;
  const Table next = RebuiltTable(want, have);

  std::vector<Statement> out;
  BK_ASSIGN_OR_RETURN(std::string create, sqlite::CreateTable(next));
  out.push_back(
      {.cmd = std::move(create), .comment = fmt::format("create {} table", Quote(next.name))});

  std::string columns;
  std::string selects;
  // Both lists grow in step, because INSERT ... SELECT pairs columns by position. Columns that
  // only the catalogue has are not listed, so the copied rows get their defaults.
  for (const ColumnInfo& old : have.columns) {
    // This finds a column for every old one, since RebuiltTable appended those the catalogue
    // lacks; hence no null check below.
    const Column* target = FindWanted(next, old.name);
    if (!columns.empty()) {
      columns += ", ";
      selects += ", ";
    }
    columns += QuoteIdent(target->name);
    // Rows that hold NULL in a column that became NOT NULL take the column's default.
    if (!old.not_null && !target->nullable && target->default_value) {
      // For a column `n` with default 0 this yields IFNULL(`n`, 0).
      selects += "IFNULL(" + QuoteIdent(old.name) + ", " +
                 sqlite::DefaultLiteral(*target->default_value) + ")";
    } else {
      selects += QuoteIdent(old.name);
    }
  }
  if (!columns.empty()) {
    out.push_back(
        {.cmd = fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", QuoteIdent(next.name), columns,
                            selects, QuoteIdent(have.name)),
         .comment = fmt::format("copy rows from old table {} to new temporary table {}",
                                Quote(have.name), Quote(next.name))});
  }

  // Copying sets the new table's id sequence to its largest id; the old sequence may be higher
  // (rows deleted at the end), and ids once handed out must not come back.
  const bool increments = std::ranges::any_of(
      next.columns, [&](const Column& column) { return sqlite::InlineKey(next, column); });
  // The sequence is carried over before the drop, because SQLite removes a table's
  // `sqlite_sequence` row along with the table. The later rename takes the new row with it.
  if (increments && have.autoincrement) {
    const std::string comment = fmt::format("carry the id sequence of table {} over to {}",
                                            Quote(have.name), Quote(next.name));
    // If the old sequence stood at 9 and the largest copied id is 7, the new row is raised to 9
    // and the next id is 10.
    out.push_back({.cmd = "UPDATE `sqlite_sequence` SET `seq` = (SELECT MAX(`seq`) FROM "
                          "`sqlite_sequence` WHERE `name` IN (?, ?)) WHERE `name` = ?",
                   .args = {have.name, next.name, next.name},
                   .comment = comment});
    // Covers the case where the new table has no sequence row yet, so that the UPDATE had nothing
    // to change. NOT EXISTS prevents a second row when there is one.
    out.push_back({.cmd = "INSERT INTO `sqlite_sequence` (`name`, `seq`) SELECT ?, `seq` FROM "
                          "`sqlite_sequence` WHERE `name` = ? AND NOT EXISTS (SELECT 1 FROM "
                          "`sqlite_sequence` WHERE `name` = ?)",
                   .args = {next.name, have.name, next.name},
                   .comment = comment});
  }

  // The old table goes only after its rows are copied, and before the rename, which needs its name
  // to be free.
  out.push_back({.cmd = "DROP TABLE " + QuoteIdent(have.name),
                 .comment = fmt::format("drop {} table {}", Quote(have.name),
                                        columns.empty() ? "without copying rows (no columns)"
                                                        : "after copying rows")});
  out.push_back(
      {.cmd = "ALTER TABLE " + QuoteIdent(next.name) + " RENAME TO " + QuoteIdent(want.name),
       .comment =
           fmt::format("rename temporary table {} to {}", Quote(next.name), Quote(want.name))});

  // Dropping the old table took its indexes and triggers with it; they come back as they were.
  for (const IndexInfo& index : have.indexes) {
    // Origin "c" marks an index made by CREATE INDEX and "u" one made by a UNIQUE constraint. The
    // stored SQL names the original table, so it can run only after the rename.
    if (index.origin == "c" && index.sql) {
      out.push_back({.cmd = *index.sql, .comment = IndexComment(index.name, want.name)});
    } else if (index.origin == "u" && index.columns.size() > 1) {
      // A Column can express only a UNIQUE of its own, so a constraint over several columns
      // returns as a unique index. For table t and columns a and b it is named t_a_b_key.
      Index kept{.name = want.name, .unique = true, .columns = index.columns};
      for (const std::string& column : index.columns) kept.name += "_" + column;
      kept.name += "_key";
      out.push_back({.cmd = sqlite::CreateIndex(want.name, kept),
                     .comment = IndexComment(kept.name, want.name)});
    }
  }
  for (const Index* index : change.added_indexes) {
    out.push_back({.cmd = sqlite::CreateIndex(want.name, *index),
                   .comment = IndexComment(index->name, want.name)});
  }
  // The stored trigger text also names the original table, so it too has to wait for the rename.
  for (const std::string& trigger : have.triggers) {
    out.push_back(
        {.cmd = trigger, .comment = fmt::format("create trigger on table {}", Quote(want.name))});
  }
  return out;
}

}  // namespace

Result<Plan> PlanChanges(std::span<const TableChange> changes) {
  Plan plan;
  for (const TableChange& change : changes) {
    if (change.Empty()) continue;
    std::vector<Statement> statements;
    if (!change.current) {
      BK_ASSIGN_OR_RETURN(statements, CreateStatements(*change.table));
    } else if (change.NeedsRebuild()) {
      plan.rebuild = true;
      BK_ASSIGN_OR_RETURN(statements, RebuildStatements(change));
    } else {
      statements = AlterStatements(change);
    }
    for (Statement& statement : statements) plan.statements.push_back(std::move(statement));
  }
  if (plan.rebuild) {
    plan.statements.insert(plan.statements.begin(),
                           {.cmd = "PRAGMA foreign_keys = off", .comment = "disable foreign keys"});
    plan.statements.push_back(
        {.cmd = "PRAGMA foreign_keys = on", .comment = "enable foreign keys"});
  }
  return plan;
}

}  // namespace binkeeper::migrate
