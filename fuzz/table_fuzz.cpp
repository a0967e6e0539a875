// The table renderer on any cells: every line it draws has the same display width, and what it
// draws is valid UTF-8 holding no control character but the line feeds between lines. After a
// first byte that picks a header or a title, rows given whole or cell by cell, and the index
// column, the input holds rows split at byte 0x01 and cells split at byte 0x00; a cell that
// starts with '#' is a number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <utf8proc.h>

#include "lib/table/table.hpp"

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find(separator, at);
    parts.push_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using binkeeper::table::Cell;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  binkeeper::table::Table table;
  const std::vector<std::string_view> rows = Split(text, '\x01');
  for (size_t r = 0; r < rows.size(); ++r) {
    const bool by_cell = r > 0 && (control & 4) != 0;
    if (by_cell) table.AddRow();
    binkeeper::table::Row row;
    for (std::string_view cell : Split(rows[r], '\0')) {
      if (by_cell && cell.starts_with('#')) {
        table.AddCell(static_cast<int64_t>(cell.size()) - 1);
        continue;
      }
      if (by_cell) {
        table.AddCell(cell);
        continue;
      }
      if (cell.starts_with('#')) {
        row.emplace_back(static_cast<int64_t>(cell.size()) - 1);
      } else {
        row.emplace_back(cell);
      }
    }
    if (r == 0 && (control & 1) != 0) {
      table.AppendHeader(std::move(row));
    } else if (r == 0 && (control & 2) != 0) {
      table.SetTitle(std::string(rows[0]));
    } else if (!by_cell) {
      table.AppendRow(row);
    }
  }
  table.SetIndexColumn(control >> 4);
  const std::string rendered = table.Render();
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(rendered.data());
  for (size_t at = 0; at < rendered.size();) {
    utf8proc_int32_t code_point = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(
        bytes + at, static_cast<utf8proc_ssize_t>(rendered.size() - at), &code_point);
    const bool is_control = code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
    if (n <= 0 || (is_control && code_point != '\n')) {
      std::fprintf(stderr, "byte %zu of the table is invalid UTF-8 or a control:\n%s\n", at,
                   rendered.c_str());
      std::abort();
    }
    at += static_cast<size_t>(n);
  }
  size_t width = std::string_view::npos;
  for (std::string_view line : Split(rendered, '\n')) {
    const size_t w = binkeeper::table::DisplayWidth(line);
    if (width != std::string_view::npos && w != width) {
      std::fprintf(stderr, "a line of width %zu in a table of width %zu:\n%s\n", w, width,
                   rendered.c_str());
      std::abort();
    }
    width = w;
  }
  return 0;
}
