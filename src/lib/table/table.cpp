#include "lib/table/table.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <deque>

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

// The lines a cell shows: a tab widens to four spaces, a carriage return goes, and a line
// feed starts another line of the same row.
std::vector<std::string> CellLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\t') {
      lines.back().append(4, ' ');
    } else if (c == '\r') {
      continue;
    } else if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  return lines;
}

// One line of a cell as drawn, with its display width, which both the column widths and the
// padding need: measured once.
struct Line {
  std::string_view text;
  size_t width = 0;
};

// Where a cell's lines lie in the table's one list of lines.
struct Span {
  size_t first = 0;
  size_t count = 0;
};

// The lines of every cell. A cell with no tab, carriage return or line feed, nearly every one,
// is its own one line and is viewed where it lies; only changed lines are kept here, in a
// deque, which never moves what it holds.
class Lines {
 public:
  Span Add(std::string_view text) {
    const size_t first = lines_.size();
    // A plain loop: find_first_of runs a search of its set for every byte.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || c == '\r' || c == '\n'; })) {
      lines_.push_back({text, DisplayWidth(text)});
      return {first, 1};
    }
    std::vector<std::string> parts = CellLines(text);
    for (std::string& line : parts) {
      const std::string& kept = owned_.emplace_back(std::move(line));
      lines_.push_back({kept, DisplayWidth(kept)});
    }
    return {first, parts.size()};
  }
  // Room for `count` lines, the number of cells when none has more than one: one allocation
  // instead of a vector that doubles its way there.
  void Reserve(size_t count) { lines_.reserve(count); }
  // A text made for the drawing, such as an upper-cased header cell.
  Span AddOwned(std::string text) { return Add(owned_.emplace_back(std::move(text))); }

  const Line& operator[](size_t i) const { return lines_[i]; }

 private:
  std::deque<std::string> owned_;
  std::vector<Line> lines_;
};

void AppendPadded(std::string& out, const Line& line, size_t width, bool right) {
  const size_t pad = width - std::min(width, line.width);
  if (right) out.append(pad, ' ');
  out += line.text;
  if (!right) out.append(pad, ' ');
}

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

std::string Table::Render() const {
  // Every cell as its lines, header first, all rows as wide as the widest.
  size_t columns = header_.size();
  for (const Row& row : rows_) columns = std::max(columns, row.size());

  Lines lines;
  // Appends the lines of a row's `columns` cells and their spans to `cells`.
  auto add_row = [&](const Row& row, bool upper, std::vector<Span>& cells) {
    for (size_t c = 0; c < columns; ++c) {
      if (c >= row.size()) {
        cells.push_back(lines.Add(""));
      } else if (upper) {
        cells.push_back(lines.AddOwned(UpperCase(row[c].text())));
      } else {
        cells.push_back(lines.Add(row[c].text()));
      }
    }
  };
  lines.Reserve((rows_.size() + 1) * columns);
  std::vector<Span> body;
  body.reserve(rows_.size() * columns);
  for (const Row& row : rows_) add_row(row, false, body);
  std::vector<Span> header;
  if (!header_.empty()) add_row(header_, true, header);

  std::vector<size_t> widths(columns, 0);
  auto widen = [&](const std::vector<Span>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      size_t& width = widths[i % columns];
      for (size_t l = 0; l < cells[i].count; ++l) {
        width = std::max(width, lines[cells[i].first + l].width);
      }
    }
  };
  widen(header);
  widen(body);

  // A column right-aligns when every data row holds a number there.
  std::vector<bool> right(columns, !rows_.empty());
  for (const Row& row : rows_) {
    for (size_t c = 0; c < columns; ++c) {
      if (c >= row.size() || !row[c].is_number()) right[c] = false;
    }
  }

  std::vector<std::string> title_lines;
  if (!title_.empty()) title_lines = CellLines(title_);
  std::vector<Line> title;
  size_t title_width = 0;
  for (const std::string& line : title_lines) {
    title.push_back({line, DisplayWidth(line)});
    title_width = std::max(title_width, title.back().width);
  }

  size_t length = columns == 0 ? 0 : columns + 1;
  for (size_t width : widths) length += width + 2;
  // A title wider than the table widens the last column, so that every line keeps one length.
  if (columns > 0 && title_width + 4 > length) {
    widths.back() += title_width + 4 - length;
    length = title_width + 4;
  }
  if (columns == 0) {
    if (title.empty()) return "";
    length = title_width + 4;
  }

  // Each line is written once, straight into the text, and ends with a line feed; the last
  // one's goes at the end.
  std::string text;
  text.reserve((length + 1) * (title.size() + 1 + 4 + rows_.size()));
  if (!title.empty()) {
    text += '+';
    text.append(length - 2, '-');
    text += "+\n";
    for (const Line& line : title) {
      text += "| ";
      AppendPadded(text, line, length - 4, false);
      text += " |\n";
    }
  }
  if (columns > 0) {
    std::string separator = "+";
    for (size_t width : widths) {
      separator.append(width + 2, '-');
      separator += '+';
    }
    separator += '\n';
    const Line empty;
    auto draw = [&](const Span* cells) {
      size_t height = 1;
      for (size_t c = 0; c < columns; ++c) height = std::max(height, cells[c].count);
      for (size_t i = 0; i < height; ++i) {
        text += '|';
        for (size_t c = 0; c < columns; ++c) {
          text += ' ';
          AppendPadded(text, i < cells[c].count ? lines[cells[c].first + i] : empty, widths[c],
                       right[c]);
          text += " |";
        }
        text += '\n';
      }
    };
    text += separator;
    if (!header.empty()) {
      draw(header.data());
      text += separator;
    }
    for (size_t r = 0; r < rows_.size(); ++r) draw(body.data() + r * columns);
    text += separator;
  }
  text.pop_back();
  return text;
}

}  // namespace binkeeper::table
