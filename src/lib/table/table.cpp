#include "lib/table/table.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

namespace binkeeper::table {

namespace {

// Visits each code point of `text`; an invalid byte is passed on as -1 with a length of one.
template <class Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code_point = -1;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, left, &code_point);
    if (length <= 0) {
      code_point = -1;
      length = 1;
    }
    visit(code_point, std::string_view(reinterpret_cast<const char*>(bytes), length));
    bytes += length;
    left -= length;
  }
}

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](utf8proc_int32_t code_point, std::string_view raw) {
    if (code_point < 0) {
      out.append(raw);
      return;
    }
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(code_point), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  });
  return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The display width of the widest line of a text as shown, and its number of lines.
struct Measure {
  size_t width = 0;
  size_t lines = 1;
};

// Appends `text` as the table shows it to `out` and measures it, in one pass: runs of bytes
// that show as they are (nearly every cell is one such run) are copied whole.
Measure AppendShown(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  Measure measure;
  size_t line = 0;  // the width of the line so far
  const char* at = text.data();
  const char* const end = at + text.size();
  const char* run = at;  // the first byte not yet copied
  while (at < end) {
    // Eight bytes at a time while all are printable ASCII, one column each: a byte with the
    // high bit, one below 0x20 or a DEL marks the word.
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    auto plain = [](const char* from) {
      uint64_t word;
      std::memcpy(&word, from, 8);
      const uint64_t del = word ^ (kOnes * 0x7F);
      return ((word | ((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHigh) == 0;
    };
    while (end - at >= 8 && plain(at)) {
      line += 8;
      at += 8;
    }
    // The last few bytes of a text of eight or more, read as the word that ends with them.
    if (end - at < 8 && end - text.data() >= 8 && plain(end - 8)) {
      line += static_cast<size_t>(end - at);
      at = end;
    }
    if (at == end) break;
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x20 && byte < 0x7F) {
      ++line;
      ++at;
      continue;
    }
    if (byte >= 0x80) {
      utf8proc_int32_t code_point = -1;
      const utf8proc_ssize_t length =
          utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(at), end - at, &code_point);
      const bool c1 = length > 0 && code_point < 0xA0;
      if (length > 0 && !c1) {
        line += static_cast<size_t>(std::max(0, utf8proc_charwidth(code_point)));
        at += length;
        continue;
      }
      out.append(run, at);
      if (c1) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[code_point >> 4], kHex[code_point & 0xF]};
        out.append(escape, sizeof escape);
        line += sizeof escape;
        at += length;
      } else {
        out += kReplacement;
        line += 1;
        at += 1;
      }
      run = at;
      continue;
    }
    out.append(run, at);
    switch (byte) {
      case '\t':
        out.append(4, ' ');
        line += 4;
        break;
      case '\r':
        break;
      case '\n':
        out += '\n';
        measure.width = std::max(measure.width, line);
        line = 0;
        ++measure.lines;
        break;
      default: {
        const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
        line += sizeof escape;
      }
    }
    run = ++at;
  }
  out.append(run, end);
  measure.width = std::max(measure.width, line);
  return measure;
}

// One line of a cell of several lines, with its width.
struct Line {
  std::string_view text;
  size_t width = 0;
};

// The lines of a text shown by AppendShown, measured again: only cells of several lines and the
// title come here.
std::vector<Line> SplitLines(std::string_view shown) {
  std::vector<Line> lines;
  for (size_t at = 0;;) {
    const size_t feed = shown.find('\n', at);
    const std::string_view line = shown.substr(at, feed - at);
    lines.push_back({line, DisplayWidth(line)});
    if (feed == std::string_view::npos) return lines;
    at = feed + 1;
  }
}

// Draws into one buffer, allocated once, and hands it on whenever the next line may not fit:
// large pieces, and never the whole table held at once.
class Writer {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  explicit Writer(const Table::Sink& sink) : sink_(sink) {}
  // Room for the next `n` bytes; a line longer than the buffer gets a buffer of its own size.
  void Room(size_t n) {
    if (static_cast<size_t>(end_ - at_) >= n) return;
    Flush(0);
    if (n > static_cast<size_t>(end_ - buffer_.get())) {
      buffer_ = std::make_unique_for_overwrite<char[]>(n);
      at_ = buffer_.get();
      end_ = at_ + n;
    }
  }
  // Hands on what is drawn but the last `drop` bytes.
  void Flush(size_t drop) {
    const size_t used = static_cast<size_t>(at_ - buffer_.get());
    if (used > drop) sink_(std::string_view(buffer_.get(), used - drop));
    at_ = buffer_.get();
  }
  void Put(char c) { *at_++ = c; }
  void Put(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data to copy from
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Fill(size_t n, char c) {
    std::memset(at_, c, n);
    at_ += n;
  }
  void Padded(std::string_view text, size_t text_width, size_t width, bool right) {
    const size_t pad = width - std::min(width, text_width);
    if (right) Fill(pad, ' ');
    Put(text);
    if (!right) Fill(pad, ' ');
  }

 private:
  const Table::Sink& sink_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kChunk);
  char* at_ = buffer_.get();
  char* end_ = at_ + kChunk;
};

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  // Printable ASCII is one column and an ASCII control none, as utf8proc says too; only the
  // rest needs its tables.
  size_t ascii = 0;
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) {
    const auto byte = static_cast<unsigned char>(text[ascii]);
    width += byte >= 0x20 && byte < 0x7F ? 1 : 0;
    ++ascii;
  }
  ForEachCodePoint(text.substr(ascii), [&](utf8proc_int32_t code_point, std::string_view) {
    width += code_point < 0 ? 1 : static_cast<size_t>(std::max(0, utf8proc_charwidth(code_point)));
  });
  return width;
}

void Table::Cells::Add(std::string_view raw, bool number) {
  if (row_starts.empty()) row_starts.push_back(0);
  const size_t cell = lengths.size();
  const size_t column = cell - row_starts.back();
  // A byte shows as four at most (a tab's spaces, a control character's escape), so a cell that
  // fits that bound in what the block has left never makes its text move.
  const size_t most = raw.size() * 4;
  if (blocks.empty() || most > room) {
    const size_t size = blocks.empty() ? kFirstBlock : std::min(kBlock, 2 * blocks.back().size);
    blocks.push_back({std::string(), cell, size});
    if (most <= size) {
      blocks.back().text.reserve(size);
      room = size;
    } else {
      blocks.back().text.reserve(raw.size());
      room = 0;
    }
  }
  std::string& text = blocks.back().text;
  const size_t start = text.size();
  const Measure measure = AppendShown(text, raw);
  const size_t length = text.size() - start;
  // A cell with a block of its own closes it, so that a length too long to keep is where its
  // block ends (an empty cell may still follow it there).
  room = room == 0 ? 0 : room - length;
  lengths.push_back(length < kLong ? static_cast<uint32_t>(length) : kLong);
  if (measure.lines > 1 || length >= kLong) {
    tall.push_back({cell, measure.lines});
  } else if (measure.width != length) {
    odd.push_back({cell, measure.width});
  }
  if (widths.size() <= column) {
    widths.resize(column + 1, 0);
    numbers.resize(column + 1, 0);
  }
  widths[column] = std::max(widths[column], measure.width);
  if (number) ++numbers[column];
}

// Hands out the cells of a Cells in order, each with its text as shown and its width.
class Table::Cells::Reader {
 public:
  struct Shown {
    std::string_view text;
    size_t width = 0;
    bool tall = false;  // of several lines, or too long for its length: measured again
  };

  explicit Reader(const Cells& cells) : cells_(cells) {
    next_block_ = cells.blocks.size() > 1 ? cells.blocks[1].first : kNone;
    next_tall_ = cells.tall.empty() ? kNone : cells.tall.front().cell;
    next_odd_ = cells.odd.empty() ? kNone : cells.odd[0].cell;
  }

  Shown Next() {
    const size_t cell = next_++;
    // Each block after the first starts at a cell of its own.
    if (cell == next_block_) {
      ++block_;
      at_ = 0;
      next_block_ = block_ + 1 < cells_.blocks.size() ? cells_.blocks[block_ + 1].first : kNone;
    }
    const std::string& text = cells_.blocks[block_].text;
    const uint32_t kept = cells_.lengths[cell];
    const size_t length = kept == kLong ? text.size() - at_ : kept;
    Shown shown{std::string_view(text.data() + at_, length), length, false};
    at_ += length;
    if (cell == next_tall_) {
      shown.tall = true;
      ++tall_;
      next_tall_ = tall_ < cells_.tall.size() ? cells_.tall[tall_].cell : kNone;
    } else if (cell == next_odd_) {
      shown.width = cells_.odd[odd_++].width;
      next_odd_ = odd_ < cells_.odd.size() ? cells_.odd[odd_].cell : kNone;
    }
    return shown;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  const Cells& cells_;
  size_t next_ = 0;
  size_t block_ = 0;
  size_t at_ = 0;  // where the next cell starts in its block
  size_t tall_ = 0;
  size_t odd_ = 0;
  // The cells where the next block starts, and the next tall and odd cells.
  size_t next_block_, next_tall_, next_odd_;
};

void Table::AppendHeader(const Row& header) {
  header_ = Cells();
  for (const Cell& cell : header) header_.Add(UpperCase(cell.text()), cell.is_number());
}

void Table::AppendRow(const Row& row) {
  AddRow();
  for (const Cell& cell : row) body_.Add(cell.text(), cell.is_number());
}

void Table::AddRow() {
  body_.row_starts.push_back(body_.lengths.size());
}

void Table::AddCell(std::string_view text) {
  body_.Add(text, false);
}

void Table::AddCell(int64_t number) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), number);
  (void)ec;  // 24 bytes hold every int64_t
  body_.Add(std::string_view(digits, static_cast<size_t>(end - digits)), true);
}

std::string Table::Render() const {
  std::string text;
  Render([&text](std::string_view piece) { text += piece; });
  return text;
}

void Table::Render(const Sink& sink) const {
  const size_t rows = body_.row_starts.size();
  size_t columns = header_.widths.size();
  for (size_t r = 0; r < rows; ++r)
    columns = std::max(columns, body_.RowEnd(r) - body_.row_starts[r]);

  std::vector<size_t> widths(columns, 0);
  // A column right-aligns when every data row holds a number there.
  std::vector<bool> right(columns, false);
  for (size_t c = 0; c < columns; ++c) {
    if (c < header_.widths.size()) widths[c] = header_.widths[c];
    if (c < body_.widths.size()) {
      widths[c] = std::max(widths[c], body_.widths[c]);
      right[c] = rows > 0 && body_.numbers[c] == rows;
    }
  }

  std::string title_text;
  std::vector<Line> title;
  size_t title_width = 0;
  if (!title_.empty()) {
    AppendShown(title_text, title_);
    title = SplitLines(title_text);
    for (const Line& line : title) title_width = std::max(title_width, line.width);
  }

  size_t length = columns == 0 ? 0 : columns + 1;
  for (size_t width : widths) length += width + 2;
  // A title wider than the table widens the last column, so that every line keeps one length.
  if (columns > 0 && title_width + 4 > length) {
    widths.back() += title_width + 4 - length;
    length = title_width + 4;
  }
  if (columns == 0) {
    if (title.empty()) return;
    length = title_width + 4;
  }

  // Each line asks for room for its length and what its cells' texts take beyond their widths,
  // at most their whole size, and a line feed.
  Writer out(sink);
  if (!title.empty()) {
    out.Room(length + 1);
    out.Put('+');
    out.Fill(length - 2, '-');
    out.Put("+\n");
    for (const Line& line : title) {
      out.Room(length + 1 + line.text.size());
      out.Put("| ");
      out.Padded(line.text, line.width, length - 4, false);
      out.Put(" |\n");
    }
  }
  if (columns > 0) {
    auto separator = [&] {
      out.Room(length + 1);
      out.Put('+');
      for (size_t width : widths) {
        out.Fill(width + 2, '-');
        out.Put('+');
      }
      out.Put('\n');
    };
    // Draws the next row of `cells`, of `count` cells, which `reader` hands out.
    std::vector<Cells::Reader::Shown> row(columns);
    std::vector<std::vector<Line>> lines(columns);
    auto draw = [&](Cells::Reader& reader, size_t count) {
      size_t bytes = 0;
      bool tall = false;
      for (size_t c = 0; c < columns; ++c) {
        row[c] = c < count ? reader.Next() : Cells::Reader::Shown{};
        bytes += row[c].text.size();
        tall = tall || row[c].tall;
      }
      if (!tall) {
        out.Room(length + 1 + bytes);
        out.Put('|');
        for (size_t c = 0; c < columns; ++c) {
          out.Put(' ');
          out.Padded(row[c].text, row[c].width, widths[c], right[c]);
          out.Put(' ');
          out.Put('|');
        }
        out.Put('\n');
        return;
      }
      size_t height = 1;
      for (size_t c = 0; c < columns; ++c) {
        if (row[c].tall) {
          lines[c] = SplitLines(row[c].text);
        } else {
          lines[c] = {{row[c].text, row[c].width}};
        }
        height = std::max(height, lines[c].size());
      }
      out.Room(height * (length + 1) + bytes);
      for (size_t i = 0; i < height; ++i) {
        out.Put('|');
        for (size_t c = 0; c < columns; ++c) {
          out.Put(' ');
          const Line line = i < lines[c].size() ? lines[c][i] : Line{};
          out.Padded(line.text, line.width, widths[c], right[c]);
          out.Put(" |");
        }
        out.Put('\n');
      }
    };
    separator();
    if (!header_.lengths.empty()) {
      Cells::Reader reader(header_);
      draw(reader, header_.lengths.size());
      separator();
    }
    Cells::Reader reader(body_);
    for (size_t r = 0; r < rows; ++r) draw(reader, body_.RowEnd(r) - body_.row_starts[r]);
    separator();
  }
  // The last line feed goes.
  out.Flush(1);
}

}  // namespace binkeeper::table
