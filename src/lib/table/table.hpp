// Titled text tables in a plain ASCII style: "+" at corners and crossings, "-" and "|" for
// the lines, an upper-cased header row, numeric columns right-aligned, widths measured in
// display columns (a wide character counts as two).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace binkeeper::table {

/// One cell: a text, or a number that is written in decimal and right-aligns its column.
class Cell {
 public:
  Cell(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Cell(std::string_view text) : text_(text) {}        // NOLINT(google-explicit-constructor)
  Cell(const char* text) : text_(text) {}             // NOLINT(google-explicit-constructor)
  Cell(int64_t number) : text_(std::to_string(number)), number_(true) {}  // NOLINT
  Cell(int number) : Cell(static_cast<int64_t>(number)) {}                // NOLINT

  const std::string& text() const { return text_; }
  bool is_number() const { return number_; }

 private:
  std::string text_;
  bool number_ = false;
};

using Row = std::vector<Cell>;

/// A table that is filled row by row and rendered to one text.
class Table {
 public:
  /// The title, drawn in a box of its own above the table, as given (not upper-cased).
  void SetTitle(std::string title) { title_ = std::move(title); }
  /// The header row; its cells are shown upper-cased.
  void AppendHeader(Row header) { header_ = std::move(header); }
  /// One data row; a row shorter than the widest one gets empty cells.
  void AppendRow(Row row) { rows_.push_back(std::move(row)); }
  /// Marks column `column` (counted from 1) as the index column; the plain style draws it
  /// like any other.
  void SetIndexColumn(int column) { index_column_ = column; }

  /// The table's lines joined by line feeds, without a final line feed; empty when the
  /// table has no title, header or rows.
  std::string Render() const;

 private:
  std::string title_;
  Row header_;
  std::vector<Row> rows_;
  int index_column_ = 0;
};

/// The number of terminal columns `text` (UTF-8) takes: wide characters count as two,
/// combining and control characters as none, an invalid byte as one.
size_t DisplayWidth(std::string_view text);

}  // namespace binkeeper::table
