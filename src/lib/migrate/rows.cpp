/*
 * Reads a whole query result into memory and converts single values to text or integers without
 * ever failing on their type. QueryAll closes the result set after a failed read as well as after
 * the last row.
 */
#include "lib/migrate/rows.hpp"

#include <charconv>

namespace binkeeper::migrate {

Result<std::vector<Row>> QueryAll(sql::ExecQuerier& db, const Context& ctx, std::string_view query,
                                  std::span<const sql::Value> args) {
  BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Rows> rows, db.Query(ctx, query, args));
  std::vector<Row> out;
  // One holder per column serves all rows; each value is copied into `row` before the next Scan
  // overwrites it.
  std::vector<sql::Holder> holders(rows->Columns().size(), sql::AnyValue{});
  Error err;
  while (!err) {
    Result<bool> more = rows->Next();
    if (!more) {
      err = more.error();
      break;
    }
    if (!*more) break;
    if ((err = rows->Scan(holders))) break;
    Row row;
    row.reserve(holders.size());
    for (const sql::Holder& holder : holders) row.push_back(std::get<sql::AnyValue>(holder).value);
    out.push_back(std::move(row));
  }
  // The first error wins; closing still releases the statement.
  Error close_err = rows->Close();
  if (err) return std::unexpected(err);
  if (close_err) return std::unexpected(close_err);
  return out;
}

std::optional<std::string> TextOf(const sql::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* b = std::get_if<sql::Blob>(&value)) {
    return std::string(b->bytes.begin(), b->bytes.end());
  }
  if (const auto* d = std::get_if<double>(&value)) return std::to_string(*d);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "1" : "0";
  return std::nullopt;
}

int64_t IntOf(const sql::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&value)) {
    // Parsing stops at the first character that does not fit, so "12abc" gives 12. Text with no
    // leading number, or one too large for int64_t, leaves `n` at 0.
    int64_t n = 0;
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

}  // namespace binkeeper::migrate
