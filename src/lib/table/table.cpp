#include "lib/table/table.hpp"

#include <utf8proc.h>

#include <algorithm>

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

void AppendPadded(std::string& out, const std::string& text, size_t width, bool right) {
  const size_t pad = width - std::min(width, DisplayWidth(text));
  if (right) out.append(pad, ' ');
  out += text;
  if (!right) out.append(pad, ' ');
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  ForEachCodePoint(text, [&](utf8proc_int32_t code_point, std::string_view) {
    width += code_point < 0 ? 1 : static_cast<size_t>(std::max(0, utf8proc_charwidth(code_point)));
  });
  return width;
}

std::string Table::Render() const {
  // Every cell as its lines, header first, all rows as wide as the widest.
  size_t columns = header_.size();
  for (const Row& row : rows_) columns = std::max(columns, row.size());

  using Lines = std::vector<std::string>;
  auto cells_of = [&](const Row& row, bool upper) {
    std::vector<Lines> cells(columns, Lines(1));
    for (size_t c = 0; c < row.size(); ++c) {
      cells[c] = CellLines(upper ? UpperCase(row[c].text()) : row[c].text());
    }
    return cells;
  };
  std::vector<std::vector<Lines>> body;
  body.reserve(rows_.size());
  for (const Row& row : rows_) body.push_back(cells_of(row, false));
  const std::vector<Lines> header =
      header_.empty() ? std::vector<Lines>{} : cells_of(header_, true);

  std::vector<size_t> widths(columns, 0);
  auto widen = [&](const std::vector<Lines>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      for (const std::string& line : cells[c]) widths[c] = std::max(widths[c], DisplayWidth(line));
    }
  };
  widen(header);
  for (const auto& cells : body) widen(cells);

  // A column right-aligns when every data row holds a number there.
  std::vector<bool> right(columns, !rows_.empty());
  for (const Row& row : rows_) {
    for (size_t c = 0; c < columns; ++c) {
      if (c >= row.size() || !row[c].is_number()) right[c] = false;
    }
  }

  const Lines title = title_.empty() ? Lines{} : CellLines(title_);
  size_t title_width = 0;
  for (const std::string& line : title) title_width = std::max(title_width, DisplayWidth(line));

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

  std::vector<std::string> out;
  if (!title.empty()) {
    std::string border(length, '-');
    border.front() = '+';
    border.back() = '+';
    out.push_back(std::move(border));
    for (const std::string& line : title) {
      std::string text = "| ";
      AppendPadded(text, line, length - 4, false);
      out.push_back(text + " |");
    }
  }
  if (columns > 0) {
    std::string separator = "+";
    for (size_t width : widths) {
      separator.append(width + 2, '-');
      separator += '+';
    }
    auto draw = [&](const std::vector<Lines>& cells) {
      size_t height = 1;
      for (const Lines& cell : cells) height = std::max(height, cell.size());
      for (size_t i = 0; i < height; ++i) {
        std::string line = "|";
        for (size_t c = 0; c < columns; ++c) {
          line += ' ';
          AppendPadded(line, i < cells[c].size() ? cells[c][i] : std::string(), widths[c],
                       right[c]);
          line += " |";
        }
        out.push_back(std::move(line));
      }
    };
    out.push_back(separator);
    if (!header.empty()) {
      draw(header);
      out.push_back(separator);
    }
    for (const auto& cells : body) draw(cells);
    out.push_back(separator);
  }

  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  return text;
}

}  // namespace binkeeper::table
