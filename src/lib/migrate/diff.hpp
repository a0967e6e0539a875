// Comparing a table of the catalogue with the table found in the database. Only additions and
// modifications are reported: a column, index or foreign key that the database has and the
// catalogue lacks is left alone, since the migration never drops anything.
#pragma once

#include <optional>
#include <vector>

#include "lib/migrate/inspect.hpp"
#include "lib/migrate/schema.hpp"

namespace binkeeper::migrate {

/// What must change for one table of the catalogue.
struct TableChange {
  const Table* table = nullptr;           // the catalogue's definition
  std::optional<TableInfo> current = {};  // nullopt: the table is missing and is created
  std::vector<const Column*> added_columns = {};
  std::vector<const Column*> modified_columns =
      {};  // type, nullability, default, uniqueness, increment
  std::vector<const Index*> added_indexes = {};
  std::vector<const ForeignKey*> added_foreign_keys =
      {};  // missing, or differing in target or action
  bool key_changed = false;

  /// True when nothing is to be done.
  bool Empty() const;
  /// True when the changes go beyond what ALTER TABLE ADD COLUMN and CREATE INDEX can do, so
  /// the table is rebuilt under a new name.
  bool NeedsRebuild() const;
};

/// The changes that bring `current` to `desired`; removals are not reported.
TableChange Diff(const Table& desired, const TableInfo& current);

/// True when the existing column already has the catalogue's definition.
bool SameColumn(const Table& desired, const Column& want, const TableInfo& current,
                const ColumnInfo& have);

/// True when the existing table has a single-column UNIQUE constraint on `column`.
bool HasUniqueConstraint(const TableInfo& current, std::string_view column);

}  // namespace binkeeper::migrate
