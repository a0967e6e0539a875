#include "lib/sql/insert.hpp"

#include <iterator>

#include <fmt/format.h>

#include "lib/base/format.hpp"

namespace binkeeper::sql {

InsertBuilder& InsertBuilder::Columns(std::vector<std::string> columns) {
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
  values_.insert(values_.end(), std::make_move_iterator(row.begin()),
                 std::make_move_iterator(row.end()));
  ++rows_;
  return *this;
}

InsertBuilder& InsertBuilder::PlaceholderRows(size_t rows) {
  for (size_t r = 0; r < rows; ++r) {
    if (!Fits(columns_.size())) break;
    ++rows_;
  }
  return *this;
}

InsertBuilder& InsertBuilder::Reserve(size_t rows) {
  values_.reserve(rows * columns_.size());
  return *this;
}

InsertBuilder& InsertBuilder::Returning(std::vector<std::string> columns) {
  returning_ = std::move(columns);
  return *this;
}

Error InsertBuilder::Err() const {
  if (Error err = errors_.Err()) return err;
  if (rows_ == 0 && !columns_.empty()) {
    return NewError(fmt::format("sql: insert into {}: no values", Quote(table_)));
  }
  return {};
}

std::string InsertBuilder::Text() const {
  std::string text = "INSERT INTO ";
  AppendQuotedIdent(text, table_);
  if (columns_.empty()) {
    text += " DEFAULT VALUES";
  } else {
    text += " (";
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) text += ", ";
      AppendQuotedIdent(text, columns_[i]);
    }
    text += ") VALUES ";
    // Every row has the same placeholders: write the group once and repeat it.
    std::string group = "(";
    for (size_t i = 0; i < columns_.size(); ++i) group += i > 0 ? ", ?" : "?";
    group += ')';
    text.reserve(text.size() + rows_ * (group.size() + 2) + 32);
    for (size_t r = 0; r < rows_; ++r) {
      if (r > 0) text += ", ";
      text += group;
    }
  }
  if (!returning_.empty()) {
    text += " RETURNING ";
    for (size_t i = 0; i < returning_.size(); ++i) {
      if (i > 0) text += ", ";
      AppendQuotedIdent(text, returning_[i]);
    }
  }
  return text;
}

Statement InsertBuilder::Query() const& {
  return Statement{.text = Text(), .args = values_};
}

Statement InsertBuilder::Query() && {
  std::string text = Text();
  return Statement{.text = std::move(text), .args = std::move(values_)};
}

InsertBuilder Insert(std::string table) {
  return InsertBuilder(std::move(table));
}

}  // namespace binkeeper::sql
