/*
 * Converts SQL values into the typed holders a caller scans into, and renders values as text.
 * ConvertAssign settles AnyValue and NULL itself, then visits the holder's kind and passes the
 * value to ToInt64, ToFloat64, ToBool or ToTime, or builds a string holder's text directly. Those
 * converters visit the value's kind in turn and write the data field, while ConvertAssign sets
 * Valid and undoes the change on an error. String holders fall back on FormatValue, so a change to
 * its output changes scanned data too.
 */
#include "lib/sql/value.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "lib/base/format.hpp"
#include "lib/sql/time_format.hpp"

namespace binkeeper::sql {
namespace {

// Merges several lambdas into one overload set for std::visit. A lambda that names the exact type
// wins over a `const auto&` one, which therefore catches just the kinds not listed.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The kind of a value as conversion messages name it.
std::string KindName(const Value& value) {
  // Indexed by the variant's position, so the order must match the alternatives of Value: index 1
  // is int64_t, index 5 is Blob.
  static constexpr const char* kNames[] = {"NULL",   "int64", "float64", "bool",
                                           "string", "blob",  "time"};
  return kNames[value.index()];
}

// The view points into the blob's own bytes without a copy, so it must not outlive the blob.
std::string_view BlobText(const Blob& blob) {
  return {reinterpret_cast<const char*>(blob.bytes.data()), blob.bytes.size()};
}

// `dst` serves just to name the destination kind; nothing is written to it.
Error Unsupported(const Value& src, const Holder& dst) {
  return NewError(fmt::format("sql: unsupported Scan, storing driver value of type {} into type {}",
                              KindName(src), HolderTypeName(dst)));
}

// Base-10 integer with an optional sign, the whole text.
Result<int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars accepts a minus but no plus, so the plus is taken off here. A lone "+" stays
  // and fails as invalid syntax, as empty text does.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Tested before the trailing-text check, because from_chars reports overflow separately:
  // "9223372036854775808" is one past the largest int64 and ends here. The message quotes the text
  // as given, plus sign included.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(NewError(
        fmt::format("sql: converting string {} to int64: value out of range", Quote(text))));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(
        NewError(fmt::format("sql: converting string {} to int64: invalid syntax", Quote(text))));
  }
  return out;
}

Result<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Stopping short of the end is an error too, so "1.5x" fails although its first three characters
  // parse.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(
        NewError(fmt::format("sql: converting string {} to float64: invalid syntax", Quote(text))));
  }
  return out;
}

// Matches whole spellings exactly, without trimming or case folding: "True" is accepted, "tRUE"
// and "yes" give nullopt, and the caller turns that into its error.
std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

// The shortest text that reads back as `v`: plain digits for exponents from -4 to 5,
// otherwise "d.ddde±XX".
std::string FormatFloat(double v) {
  // NaN and the infinities must leave before the exponent search below, since their text has no
  // exponent part to find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Scientific form comes first because it exposes the decimal exponent after rounding to the
  // shortest digits; 100000 gives "1e+05".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  int exponent = 0;
  // from_chars takes no plus sign, so "+05" is read from the 0, while "-05" is read from its minus
  // to keep the sign.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // 100000 has exponent 5 and goes on to print as "100000"; 1000000 has exponent 6 and stays
  // "1e+06". At the low end 0.0001 is plain and 0.00001 is "1e-05".
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  // Reuses `buf`, which `sci` still points into, so `sci` must not be read after this call.
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(res.ptr - buf));
}

// Accepts whole numbers, bools and base-10 text; a Time ends in Unsupported. `holder` is there for
// that message's type name, while `dst` receives the result.
Error ToInt64(NullInt64& dst, const Value& src, const Holder& holder) {
  return std::visit(
      Overloaded{
          [&](const int64_t& v) -> Error {
            dst.Int64 = v;
            return {};
          },
          [&](const bool& v) -> Error {
            dst.Int64 = v ? 1 : 0;
            return {};
          },
          [&](const double& v) -> Error {
            // The bounds are -2^63, which fits, and 2^63, which does not, hence `<` against `>=`.
            // They must be checked before the cast, as casting an out-of-range double is
            // undefined. NaN fails the first test because it differs from itself; the infinities
            // fail the bounds. So 3.0 passes and 2.5 does not.
            if (v != std::trunc(v) || v < -9.2233720368547758e18 || v >= 9.2233720368547758e18) {
              return NewError(fmt::format("sql: converting float64 {} to int64: not an integer",
                                          FormatFloat(v)));
            }
            dst.Int64 = static_cast<int64_t>(v);
            return {};
          },
          [&](const std::string& v) -> Error {
            BK_ASSIGN_OR_RETURN(dst.Int64, ParseInt(v));
            return {};
          },
          [&](const Blob& v) -> Error {
            BK_ASSIGN_OR_RETURN(dst.Int64, ParseInt(BlobText(v)));
            return {};
          },
          [&](const auto&) -> Error { return Unsupported(src, holder); },
      },
      src);
}

// Unlike ToInt64 this has no bool case, so a bool is Unsupported here, as is a Time. An int64
// beyond 2^53 may be rounded to the nearest double.
Error ToFloat64(NullFloat64& dst, const Value& src, const Holder& holder) {
  return std::visit(Overloaded{
                        [&](const double& v) -> Error {
                          dst.Float64 = v;
                          return {};
                        },
                        [&](const int64_t& v) -> Error {
                          dst.Float64 = static_cast<double>(v);
                          return {};
                        },
                        [&](const std::string& v) -> Error {
                          BK_ASSIGN_OR_RETURN(dst.Float64, ParseFloat(v));
                          return {};
                        },
                        [&](const Blob& v) -> Error {
                          BK_ASSIGN_OR_RETURN(dst.Float64, ParseFloat(BlobText(v)));
                          return {};
                        },
                        [&](const auto&) -> Error { return Unsupported(src, holder); },
                    },
                    src);
}

// Lists each kind of Value instead of using a generic fallback, so a new alternative in the
// variant fails to compile here until it is handled. ConvertAssign deals with NULL earlier, so the
// Null case is there to complete the set.
Error ToBool(NullBool& dst, const Value& src) {
  return std::visit(
      Overloaded{
          [&](const Null&) -> Error { return {}; },
          [&](const bool& v) -> Error {
            dst.Bool = v;
            return {};
          },
          [&](const int64_t& v) -> Error {
            // Other numbers are refused instead of counting as true: 2 gives "couldn't convert 2
            // into type bool".
            if (v != 0 && v != 1) {
              return NewError(fmt::format("sql/driver: couldn't convert {} into type bool", v));
            }
            dst.Bool = v == 1;
            return {};
          },
          [&](const double& v) -> Error {
            // NaN equals neither number, so it is refused here as well.
            if (v != 0 && v != 1) {
              return NewError(
                  fmt::format("sql/driver: couldn't convert {} into type bool", FormatFloat(v)));
            }
            dst.Bool = v == 1;
            return {};
          },
          [&](const std::string& v) -> Error {
            auto b = ParseBool(v);
            if (!b) {
              return NewError(
                  fmt::format("sql/driver: couldn't convert {} into type bool", Quote(v)));
            }
            dst.Bool = *b;
            return {};
          },
          [&](const Blob& v) -> Error {
            auto b = ParseBool(BlobText(v));
            if (!b) {
              return NewError(fmt::format("sql/driver: couldn't convert {} into type bool",
                                          Quote(BlobText(v))));
            }
            dst.Bool = *b;
            return {};
          },
          [&](const Time& v) -> Error {
            return NewError(fmt::format("sql/driver: couldn't convert {} (time) into type bool",
                                        FormatTime(v)));
          },
      },
      src);
}

Error ToTime(NullTime& dst, const Value& src, const Holder& holder) {
  // Shared by strings and blobs, so both accept the same formats and fail with the same message.
  // Numbers and bools are not read as times and end in Unsupported.
  auto from_text = [&](std::string_view text) -> Error {
    auto t = ParseTimeText(text);
    if (!t) {
      return NewError(fmt::format("sql: couldn't convert {} into type time", Quote(text)));
    }
    dst.Time = *t;
    return {};
  };
  return std::visit(Overloaded{
                        [&](const Time& v) -> Error {
                          dst.Time = v;
                          return {};
                        },
                        [&](const std::string& v) -> Error { return from_text(v); },
                        [&](const Blob& v) -> Error { return from_text(BlobText(v)); },
                        [&](const auto&) -> Error { return Unsupported(src, holder); },
                    },
                    src);
}

}  // namespace

std::string HolderTypeName(const Holder& holder) {
  return std::visit([](const auto& h) { return TypeName<std::decay_t<decltype(h)>>(); }, holder);
}

Error ConvertAssign(Holder& dst, const Value& src) {
  // Must come before the NULL test: this holder keeps a NULL as a Null value instead of being
  // reset.
  if (auto* any = std::get_if<AnyValue>(&dst)) {
    any->value = src;
    return {};
  }
  if (std::holds_alternative<Null>(src)) {
    // A NULL leaves the holder invalid with its zero value, whatever it held before.
    std::visit([](auto& h) { h = std::decay_t<decltype(h)>{}; }, dst);
    return {};
  }
  // The converters write into `dst` in place, so this copy is what a failure restores. It also has
  // the same kind as `dst`, which lets it name the type in messages.
  const Holder before = dst;
  Error err = std::visit(Overloaded{
                             [&](NullInt64& h) {
                               Error e = ToInt64(h, src, before);
                               h.Valid = !e;
                               return e;
                             },
                             [&](NullFloat64& h) {
                               Error e = ToFloat64(h, src, before);
                               h.Valid = !e;
                               return e;
                             },
                             [&](NullString& h) {
                               // A blob's bytes become the text unchanged; FormatValue would
                               // instead render them with FormatList. Other kinds take their
                               // printed form, so int64 42 becomes "42" and true becomes "true".
                               // No kind is refused.
                               h.String = std::holds_alternative<std::string>(src)
                                              ? std::get<std::string>(src)
                                              : (std::holds_alternative<Blob>(src)
                                                     ? std::string(BlobText(std::get<Blob>(src)))
                                                     : FormatValue(src));
                               h.Valid = true;
                               return Error();
                             },
                             [&](NullBool& h) {
                               Error e = ToBool(h, src);
                               h.Valid = !e;
                               return e;
                             },
                             [&](NullTime& h) {
                               Error e = ToTime(h, src, before);
                               h.Valid = !e;
                               return e;
                             },
                             [&](AnyValue&) { return Error(); },
                         },
                         dst);
  // Restores both the data and Valid, so a failed scan leaves the holder as it was, even though
  // the lambda above had set Valid to false.
  if (err) dst = before;
  return err;
}

std::string FormatValue(const Value& value) {
  // std::visit needs one return type from all the lambdas, so those returning literals declare
  // std::string.
  return std::visit(Overloaded{
                        [](const Null&) -> std::string { return "<nil>"; },
                        [](const int64_t& v) { return std::to_string(v); },
                        [](const double& v) { return FormatFloat(v); },
                        [](const bool& v) -> std::string { return v ? "true" : "false"; },
                        [](const std::string& v) { return v; },
                        [](const Blob& v) { return FormatList(v.bytes); },
                        [](const Time& v) { return FormatTime(v); },
                    },
                    value);
}

std::string FormatValues(std::span<const Value> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    // The separator goes before each element but the first, so an empty span gives "[]".
    if (i > 0) out += ' ';
    out += FormatValue(values[i]);
  }
  out += ']';
  return out;
}

}  // namespace binkeeper::sql
