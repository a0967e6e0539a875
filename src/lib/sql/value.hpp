// The values that cross the SQL layer: bound arguments, the values a driver reads from a
// row, and the holders a caller scans them into.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/time.hpp"

namespace binkeeper::sql {

/// SQL NULL.
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};
/// A BLOB's bytes.
struct Blob {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

/// A bound argument or a value read from a row. Times are bound as text in the stored time
/// format; bools as 1 and 0.
using Value = std::variant<Null, int64_t, double, bool, std::string, Blob, Time>;

/// Nullable scan holders: `Valid` is false when the column held NULL.
struct NullInt64 {
  int64_t Int64 = 0;
  bool Valid = false;
};
struct NullFloat64 {
  double Float64 = 0;
  bool Valid = false;
};
struct NullString {
  std::string String;
  bool Valid = false;
};
struct NullBool {
  bool Bool = false;
  bool Valid = false;
};
struct NullTime {
  binkeeper::Time Time;
  bool Valid = false;
};
/// Accepts a value of any kind, as the driver read it.
struct AnyValue {
  Value value;
};

/// What a row's column is scanned into.
using Holder = std::variant<NullInt64, NullFloat64, NullString, NullBool, NullTime, AnyValue>;

/// The readable type name of the holder's active kind (for "%T" in messages).
std::string HolderTypeName(const Holder& holder);

/// Converts `src` into `dst` as the holder's kind allows; fails with the conversion's message,
/// e.g. "sql/driver: couldn't convert 2 into type bool".
Error ConvertAssign(Holder& dst, const Value& src);

/// The default text form of a value, as "%v" prints it in debug lines and inline statements.
std::string FormatValue(const Value& value);
/// The values' default text forms between square brackets, separated by spaces: "[3 4]".
std::string FormatValues(std::span<const Value> values);

}  // namespace binkeeper::sql
