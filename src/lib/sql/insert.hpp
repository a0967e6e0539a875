// The INSERT builder of the SQLite dialect: one or many rows over one column list, every value
// a bound `?` argument, an optional RETURNING clause, and DEFAULT VALUES for a row without
// columns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/builder.hpp"
#include "lib/sql/value.hpp"

namespace binkeeper::sql {

/// An INSERT statement under construction. The rows are kept as one flat list of values, so a
/// batch costs no allocation per row beyond its values.
class InsertBuilder {
 public:
  explicit InsertBuilder(std::string table) : table_(std::move(table)) {}

  /// Sets the column list (single identifiers, quoted as such).
  InsertBuilder& Columns(std::vector<std::string> columns);
  /// Appends one row, a value per column in column order; a row of another size records a
  /// build error.
  InsertBuilder& Values(std::span<const Value> row);
  /// As Values, moving the values out of `row`.
  InsertBuilder& MoveValues(std::span<Value> row);
  /// Appends `rows` rows of placeholders only: the caller binds their values itself, after
  /// the arguments of the rows appended with Values (none for a statement kept and run again
  /// over other rows of the same shape).
  InsertBuilder& PlaceholderRows(size_t rows);
  /// Makes room for `rows` rows.
  InsertBuilder& Reserve(size_t rows);
  /// Sets the RETURNING columns.
  InsertBuilder& Returning(std::vector<std::string> columns);

  /// The number of rows appended.
  size_t RowCount() const { return rows_; }
  /// The build errors met (a row of the wrong size, several rows without columns), or that
  /// columns were given but no row.
  Error Err() const;

  /// INSERT INTO `t` (`a`, `b`) VALUES (?, ?), (?, ?) [RETURNING `id`]; without columns
  /// INSERT INTO `t` DEFAULT VALUES (one row only, else a build error). The text is rendered
  /// whatever Err() holds; callers check Err() before running.
  Statement Query() const&;
  /// As Query, moving the values into the statement.
  Statement Query() &&;

 private:
  std::string Text() const;
  // Whether a row of `row_size` values may be appended; records the build error if not.
  bool Fits(size_t row_size);

  BuildErrors errors_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<Value> values_;  // rows_ * columns_.size(), row after row
  size_t rows_ = 0;
  std::vector<std::string> returning_;
};

/// An INSERT into `table`.
InsertBuilder Insert(std::string table);

/// Appends the text of an INSERT of `rows` rows into `table` over `columns`, with a RETURNING
/// clause of `returning` when it is not empty: the text InsertBuilder renders for that shape.
void AppendInsertText(std::string& out, std::string_view table,
                      std::span<const std::string_view> columns, size_t rows,
                      std::span<const std::string_view> returning);

}  // namespace binkeeper::sql
