// Reading the definition of existing tables from an SQLite database: columns, primary key,
// foreign keys and indexes, as SQLite's own pragmas report them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/sql/driver.hpp"

namespace binkeeper::migrate {

/// A column as "PRAGMA table_info" reports it.
struct ColumnInfo {
  std::string name = {};
  std::string type = {};  // the declared type as written
  bool not_null = false;
  std::optional<std::string> default_value = {};  // the default's SQL text
  int pk = 0;  // position in the primary key from 1; 0 when not in it
};

/// A foreign key as "PRAGMA foreign_key_list" reports it, its parts joined.
struct ForeignKeyInfo {
  std::string ref_table = {};
  std::vector<std::string> columns = {};
  std::vector<std::string> ref_columns = {};  // an empty name stands for the referenced table's key
  std::string on_update = {};
  std::string on_delete = {};
};

/// An index as "PRAGMA index_list" and "PRAGMA index_info" report it.
struct IndexInfo {
  std::string name = {};
  bool unique = false;
  std::string origin = {};  // "c": CREATE INDEX, "u": UNIQUE constraint, "pk": primary key
  bool partial = false;
  std::vector<std::string> columns = {};  // an empty name stands for an expression
  std::optional<std::string> sql = {};    // the CREATE INDEX text; none for constraint indexes
};

/// An existing table's definition.
struct TableInfo {
  std::string name = {};
  std::string sql = {};
  std::vector<ColumnInfo> columns = {};
  std::vector<ForeignKeyInfo> foreign_keys = {};
  std::vector<IndexInfo> indexes = {};
  std::vector<std::string> triggers = {};  // the CREATE TRIGGER texts of triggers on the table
  bool autoincrement = false;

  /// The column called `name` (compared without regard to letter case), or null.
  const ColumnInfo* FindColumn(std::string_view name) const;
  /// The primary key's column names in key order.
  std::vector<std::string> PrimaryKey() const;
};

/// True when the two names are equal without regard to ASCII letter case, as SQLite compares
/// identifiers.
bool SameName(std::string_view a, std::string_view b);

/// True when the CREATE TABLE text uses the AUTOINCREMENT keyword outside quotes and comments.
bool HasAutoincrement(std::string_view create_sql);

/// The definition of table `name`, or nullopt when the database has no such table; fails with
/// the database's error.
Result<std::optional<TableInfo>> InspectTable(sql::ExecQuerier& db, const Context& ctx,
                                              std::string_view name);

}  // namespace binkeeper::migrate
