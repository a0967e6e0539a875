// Descriptions of the tables a migration brings into being: columns, primary keys, foreign keys
// and indexes, as plain data that a catalogue can spell out statically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace binkeeper::migrate {

/// The kind of value a column holds; it decides the declared type.
enum class Kind { kBool, kTime, kString, kInt, kFloat, kBytes };

/// A default written verbatim as an SQL expression (e.g. "CURRENT_TIMESTAMP").
struct Expr {
  std::string text = {};
  friend bool operator==(const Expr&, const Expr&) = default;
};

/// A column default: a literal of the column's kind or a raw expression.
using Default = std::variant<bool, int64_t, double, std::string, Expr>;

/// One column of a table in the catalogue.
struct Column {
  std::string name = {};
  Kind kind = Kind::kString;
  bool nullable = false;
  std::optional<Default> default_value = std::nullopt;
  bool increment = false;  // AUTOINCREMENT; only for a single integer primary key
  int64_t size = 0;        // 0 when unset; SQLite's types do not show it
  bool primary_key = false;
  bool unique = false;
  std::string type = {};  // the declared type when the kind's usual one does not fit
};

struct Table;

/// A foreign-key constraint from columns of a table to columns of another.
struct ForeignKey {
  std::string symbol = {};
  std::vector<std::string> columns = {};
  // Set once the catalogue's tables all exist; `ref_table_name` serves when it stays null.
  const Table* ref_table = nullptr;
  std::vector<std::string> ref_columns = {};
  std::string on_delete = {};  // e.g. "SET NULL"; empty for none
  std::string on_update = {};
  std::string ref_table_name = {};

  /// The name of the referenced table.
  const std::string& RefTable() const;
};

/// An index made with CREATE INDEX.
struct Index {
  std::string name = {};
  bool unique = false;
  std::vector<std::string> columns = {};
};

/// A table as the catalogue wants it.
struct Table {
  std::string name = {};
  std::vector<Column> columns = {};
  // Column names in key order; when empty, the columns marked primary_key form the key.
  std::vector<std::string> primary_key = {};
  std::vector<ForeignKey> foreign_keys = {};
  std::vector<Index> indexes = {};

  /// The column called `name`, or null.
  const Column* FindColumn(std::string_view name) const;
  /// The primary key's column names in key order.
  std::vector<std::string> PrimaryKey() const;
};

}  // namespace binkeeper::migrate
