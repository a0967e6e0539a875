/*
 * Looks up a column's scanned holder by name and flattens it, whatever its kind, into one Value.
 */
#include "store/core/record.hpp"

namespace binkeeper::store {
namespace {

Value FromSqlValue(const sql::Value& value) {
  return std::visit(
      [](const auto& v) -> Value {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, sql::Null>) {
          return Value();
        } else {
          return Value(v);
        }
      },
      value);
}

}  // namespace

Result<Value> SelectedValue(const SelectValues& select_values, std::string_view name) {
  // The map's std::less<> comparator lets the string_view be compared directly, without building a
  // std::string key.
  auto it = select_values.find(name);
  if (it == select_values.end()) {
    return std::unexpected(NewError(std::string(name) + " value was not selected"));
  }
  return std::visit(
      [](const auto& h) -> Value {
        using H = std::decay_t<decltype(h)>;
        // This holder has no Valid flag to test: its NULL is an alternative inside `value`, so a
        // second visit is needed.
        if constexpr (std::is_same_v<H, sql::AnyValue>) {
          return FromSqlValue(h.value);
        } else if constexpr (std::is_same_v<H, sql::NullInt64>) {
          // Valid keeps NULL apart from zero: a selected 0 gives Value(0), a NULL the empty Value.
          return h.Valid ? Value(h.Int64) : Value();
        } else if constexpr (std::is_same_v<H, sql::NullFloat64>) {
          return h.Valid ? Value(h.Float64) : Value();
        } else if constexpr (std::is_same_v<H, sql::NullString>) {
          return h.Valid ? Value(h.String) : Value();
        } else if constexpr (std::is_same_v<H, sql::NullBool>) {
          return h.Valid ? Value(h.Bool) : Value();
        } else {
          // Every remaining kind lands here, so a holder kind added without a Time member stops
          // compiling.
          return h.Valid ? Value(h.Time) : Value();
        }
      },
      it->second);
}

}  // namespace binkeeper::store
