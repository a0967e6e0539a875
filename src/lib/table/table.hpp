// Titled text tables in a plain ASCII style: "+" at corners and crossings, "-" and "|" for
// the lines, an upper-cased header row, numeric columns right-aligned, widths measured in
// display columns (a wide character counts as two). Cell texts are shown safely: a control
// character is written as an escape and invalid UTF-8 as U+FFFD, so no text reaching the table
// can drive the terminal it is printed on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

/// A table that is filled row by row and rendered to one text. Each cell is converted to the
/// text it shows and measured as it is added, so rendering only draws.
///
/// What a cell shows: a tab as four spaces; no carriage return; a line feed starts another line
/// of the same row; any other control character (C0, DEL, C1) as an escape, `\x1b` or `\u009b`;
/// each byte that is not part of valid UTF-8 as U+FFFD, one column wide.
class Table {
 public:
  /// The title, drawn in a box of its own above the table, as given (not upper-cased).
  void SetTitle(std::string title) { title_ = std::move(title); }
  /// The header row; its cells are shown upper-cased.
  void AppendHeader(const Row& header);
  /// One data row; a row shorter than the widest one gets empty cells.
  void AppendRow(const Row& row);
  /// Starts an empty data row, which AddCell fills.
  void AddRow();
  /// Appends a text cell to the last data row (starting one when there is none).
  void AddCell(std::string_view text);
  /// Appends a number cell to the last data row (starting one when there is none).
  void AddCell(int64_t number);
  /// Marks column `column` (counted from 1) as the index column; the plain style draws it
  /// like any other.
  void SetIndexColumn(int column) { index_column_ = column; }

  /// The table's lines joined by line feeds, without a final line feed; empty when the
  /// table has no title, header or rows.
  std::string Render() const;
  /// Receives a rendered table piece by piece.
  using Sink = std::function<void(std::string_view)>;
  /// The text of Render, handed to `sink` in order, in pieces of 64 KiB or so (a line longer
  /// than that comes whole); nothing for an empty table.
  void Render(const Sink& sink) const;

 private:
  // A sequence that grows by chunks that stay where they are: nothing is copied as it grows,
  // and nothing is allocated while it is empty.
  template <class T>
  class Chunked {
   public:
    Chunked() = default;
    Chunked(const Chunked& other) {
      for (size_t i = 0; i < other.size_; ++i) push_back(other[i]);
    }
    Chunked(Chunked&& other) noexcept
        : chunks_(std::move(other.chunks_)),
          at_(std::exchange(other.at_, nullptr)),
          end_(std::exchange(other.end_, nullptr)),
          size_(std::exchange(other.size_, 0)) {
      other.chunks_.clear();
    }
    Chunked& operator=(Chunked other) noexcept {
      std::swap(chunks_, other.chunks_);
      std::swap(at_, other.at_);
      std::swap(end_, other.end_);
      std::swap(size_, other.size_);
      return *this;
    }
    ~Chunked() = default;

    void push_back(const T& value) {
      if (at_ == end_) {
        chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
        at_ = chunks_.back().get();
        end_ = at_ + kChunk;
      }
      *at_++ = value;
      ++size_;
    }
    const T& operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    const T& back() const { return at_[-1]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    static constexpr size_t kChunk = 1024;
    std::vector<std::unique_ptr<T[]>> chunks_;
    T* at_ = nullptr;
    T* end_ = nullptr;
    size_t size_ = 0;
  };

  // Cells as shown: their texts end to end in blocks that stay where they are once allocated,
  // and four bytes per cell besides, so that a table of many rows grows without copying what it
  // holds and without room for each cell's offset and width.
  struct Cells {
    // A cell's length as kept; a longer cell has a block of its own, which it fills.
    static constexpr uint32_t kLong = UINT32_MAX;
    // Blocks double from the first size to the last, so that a short table takes little.
    static constexpr size_t kFirstBlock = 4 * 1024;
    static constexpr size_t kBlock = 64 * 1024;

    struct Block {
      std::string text;  // never grows past its first capacity but for a cell of its own
      size_t first = 0;  // its first cell
      size_t size = 0;   // the capacity it was given in the sequence of sizes
    };
    struct Tall {
      size_t cell = 0;   // a cell of more than one line, or one too long for its length
      size_t lines = 0;  // how many
    };
    struct Odd {
      size_t cell = 0;   // a cell of one line whose width is not its length in bytes
      size_t width = 0;  // of that line
    };
    class Reader;

    std::vector<Block> blocks;
    size_t room = 0;              // what the last block may still take
    Chunked<uint32_t> lengths;    // per cell, in bytes as shown
    std::vector<Tall> tall;       // in cell order; drawn line by line, measured again
    Chunked<Odd> odd;             // in cell order
    Chunked<size_t> row_starts;   // the index of each row's first cell
    std::vector<size_t> widths;   // the widest cell of each column
    std::vector<size_t> numbers;  // per column, the rows holding a number there

    void Add(std::string_view text, bool number);
    // The index one past the last cell of row `r`.
    size_t RowEnd(size_t r) const {
      return r + 1 < row_starts.size() ? row_starts[r + 1] : lengths.size();
    }
  };

  std::string title_;
  Cells header_;
  Cells body_;
  int index_column_ = 0;
};

/// The number of terminal columns `text` (UTF-8) takes: wide characters count as two,
/// combining and control characters as none, an invalid byte as one.
size_t DisplayWidth(std::string_view text);

}  // namespace binkeeper::table
