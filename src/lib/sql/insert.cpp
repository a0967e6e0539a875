/*
 * Gathers the rows of one INSERT in a flat value list and renders the statement with a `?` for
 * each value. Set the columns first: the row methods check against them through Fits before they
 * touch values_ or rows_. Mistakes do not break the call chain; they collect in errors_ until Err
 * is asked. The text comes from AppendInsertText, which needs no builder and no values, just names
 * and a row count.
 */
#include "lib/sql/insert.hpp"

#include <iterator>

#include <fmt/format.h>

#include "lib/base/format.hpp"

namespace binkeeper::sql {

InsertBuilder& InsertBuilder::Columns(std::vector<std::string> columns) {
  // Rows already counted were measured against the old list, so a new one could break values_
  // holding rows_ * columns_.size() values. The new list is stored even so, and Err reports the
  // mistake.
  if (rows_ > 0) {
    errors_.AddError(
        NewError(fmt::format("sql: insert into {}: columns set after values", Quote(table_))));
  }
  columns_ = std::move(columns);
  return *this;
}

bool InsertBuilder::Fits(size_t row_size) {
  if (row_size != columns_.size()) {
    errors_.AddError(NewError(fmt::format("sql: insert into {}: {} values for {} columns",
                                          Quote(table_), row_size, columns_.size())));
    return false;
  }
  // An empty row matches an empty column list, so the first one passes as DEFAULT VALUES and a
  // second one is refused here.
  if (columns_.empty() && rows_ > 0) {
    // SQLite has no multi-row form of DEFAULT VALUES.
    errors_.AddError(NewError(
        fmt::format("sql: insert into {}: DEFAULT VALUES inserts a single row", Quote(table_))));
    return false;
  }
  return true;
}

InsertBuilder& InsertBuilder::Values(std::span<const Value> row) {
  if (!Fits(row.size())) return *this;
  values_.insert(values_.end(), row.begin(), row.end());
  ++rows_;
  return *this;
}

InsertBuilder& InsertBuilder::MoveValues(std::span<Value> row) {
  if (!Fits(row.size())) return *this;
  // Leaves moved-from values in the caller's row; a row that Fits refuses is left untouched.
  values_.insert(values_.end(), std::make_move_iterator(row.begin()),
                 std::make_move_iterator(row.end()));
  ++rows_;
  return *this;
}

InsertBuilder& InsertBuilder::PlaceholderRows(size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    // The size matches itself, so this can fail just for a second row without columns. Stopping
    // there records that error once, not once per remaining row.
    if (!Fits(columns_.size())) break;
    ++rows_;
  }
  return *this;
}

InsertBuilder& InsertBuilder::Reserve(size_t rows) {
  // Counts on the columns being set already: before that the product is 0 and nothing is reserved.
  values_.reserve(rows * columns_.size());
  return *this;
}

InsertBuilder& InsertBuilder::Returning(std::vector<std::string> columns) {
  returning_ = std::move(columns);
  return *this;
}

Error InsertBuilder::Err() const {
  if (Error err = errors_.Err()) return err;
  // No rows and no columns is valid, and renders as DEFAULT VALUES.
  if (rows_ == 0 && !columns_.empty()) {
    return NewError(fmt::format("sql: insert into {}: no values", Quote(table_)));
  }
  return {};
}

std::string InsertBuilder::Text() const {
  const std::vector<std::string_view> columns(columns_.begin(), columns_.end());
  const std::vector<std::string_view> returning(returning_.begin(), returning_.end());
  std::string text;
  AppendInsertText(text, table_, columns, rows_, returning);
  return text;
}

Statement InsertBuilder::Query() const& {
  return Statement{.text = Text(), .args = values_};
}

Statement InsertBuilder::Query() && {
  std::string text = Text();
  // Empties values_ but leaves rows_ as it was, so the builder is not fit for another Query.
  return Statement{.text = std::move(text), .args = std::move(values_)};
}

InsertBuilder Insert(std::string table) {
  return InsertBuilder(std::move(table));
}

void AppendInsertText(std::string& out, std::string_view table,
                      std::span<const std::string_view> columns, size_t rows,
                      std::span<const std::string_view> returning) {
  out += "INSERT INTO ";
  AppendQuotedIdent(out, table);
  if (columns.empty()) {
    out += " DEFAULT VALUES";
  } else {
    out += " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ", ";
      AppendQuotedIdent(out, columns[i]);
    }
    out += ") VALUES ";
    // Every row has the same placeholders: write the group once and repeat it.
    std::string group = "(";
    for (size_t i = 0; i < columns.size(); ++i) group += i > 0 ? ", ?" : "?";
    group += ')';
    // Two columns give the 6-character group `(?, ?)`; with its separator, three rows reserve 3 *
    // 8 characters, plus 32 for what follows.
    out.reserve(out.size() + rows * (group.size() + 2) + 32);
    for (size_t r = 0; r < rows; ++r) {
      if (r > 0) out += ", ";
      out += group;
    }
  }
  if (!returning.empty()) {
    out += " RETURNING ";
    for (size_t i = 0; i < returning.size(); ++i) {
      if (i > 0) out += ", ";
      AppendQuotedIdent(out, returning[i]);
    }
  }
}

}  // namespace binkeeper::sql
