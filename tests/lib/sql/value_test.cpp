/*
 * Checks how a Value from the database is converted into a typed Holder, and how values print as
 * text. ConvertAssign gets a holder and a source value and either fills the holder or returns an
 * error. Describe then flattens the holder into one line, so that kind, content and validity are
 * compared together and the table can state results as plain strings. Describe relies on
 * FormatValue and FormatTime for its output, so a fault in those can also show up as a failed
 * conversion row.
 */
#include "lib/sql/value.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/sql/time_format.hpp"

namespace binkeeper::sql {
namespace {

const Time kTime = Time::Unix(1709644029, 500'000'000, 3600);  // 14:07:09.5+01:00

// The holder's kind, value and validity as one comparable line.
std::string Describe(const Holder& holder) {
  // std::visit needs a matching overload for each kind a Holder can have, so a new kind needs one
  // here too. The operators are not const, which is why the visitor is a mutable local.
  struct {
    std::string operator()(const NullInt64& h) {
      return fmt::format("int64 {} {}", h.Int64, h.Valid);
    }
    std::string operator()(const NullFloat64& h) {
      return fmt::format("float64 {} {}", FormatValue(h.Float64), h.Valid);
    }
    std::string operator()(const NullString& h) {
      // The quotes keep an empty string visible in the output, as in: string "" true.
      return fmt::format("string \"{}\" {}", h.String, h.Valid);
    }
    std::string operator()(const NullBool& h) { return fmt::format("bool {} {}", h.Bool, h.Valid); }
    std::string operator()(const NullTime& h) {
      return fmt::format("time {} {}", FormatTime(h.Time), h.Valid);
    }
    std::string operator()(const AnyValue& h) {
      // The index shows which alternative is held, which the text alone cannot: the integer 9
      // gives "any 1 9", while the string "9" would give "any 4 9".
      return fmt::format("any {} {}", h.value.index(), FormatValue(h.value));
    }
  } visitor;
  return std::visit(visitor, holder);
}

TEST(ConvertAssignTest, ConvertsIntoEachHolder) {
  struct Case {
    const char* name;
    // The state before the conversion. Rows that start from a filled holder, such as NullInt64{5,
    // true}, show that a null source clears the old value as well as the validity flag.
    Holder holder;
    Value src;
    // Each row sets either this or the error and leaves the other null; the loop picks its checks
    // by whether the error is set.
    const char* want;   // Describe() after a successful conversion
    const char* error;  // or the error's text
  };
  // Conversions must not lose information: 3.0 becomes the integer 3, but 3.5 is refused. Numbers
  // become bool only when they are exactly 0 or 1, so 2, -1 and 0.5 fail. A blob is read as text,
  // so the bytes '1' and '2' give the integer 12. The error texts are compared in full, including
  // the type names and the quotes around string values, so rewording a message breaks its row.
  const Case cases[] = {
      {"int from int", NullInt64{}, int64_t{7}, "int64 7 true", nullptr},
      {"int from text", NullInt64{}, std::string("-42"), "int64 -42 true", nullptr},
      {"int from text with plus", NullInt64{}, std::string("+5"), "int64 5 true", nullptr},
      {"int from bad text", NullInt64{}, std::string("4x"), nullptr,
       "sql: converting string \"4x\" to int64: invalid syntax"},
      {"int from huge text", NullInt64{}, std::string("99999999999999999999"), nullptr,
       "sql: converting string \"99999999999999999999\" to int64: value out of range"},
      {"int from true", NullInt64{}, true, "int64 1 true", nullptr},
      {"int from false", NullInt64{}, false, "int64 0 true", nullptr},
      {"int from whole float", NullInt64{}, 3.0, "int64 3 true", nullptr},
      {"int from fraction", NullInt64{}, 3.5, nullptr,
       "sql: converting float64 3.5 to int64: not an integer"},
      {"int from blob", NullInt64{}, Blob{{'1', '2'}}, "int64 12 true", nullptr},
      {"int from time", NullInt64{}, kTime, nullptr,
       "sql: unsupported Scan, storing driver value of type time into type "
       "binkeeper::sql::NullInt64"},
      {"int from null", NullInt64{5, true}, Null{}, "int64 0 false", nullptr},

      {"float from float", NullFloat64{}, 2.5, "float64 2.5 true", nullptr},
      {"float from int", NullFloat64{}, int64_t{3}, "float64 3 true", nullptr},
      {"float from text", NullFloat64{}, std::string("1.25"), "float64 1.25 true", nullptr},
      {"float from bad text", NullFloat64{}, std::string("x"), nullptr,
       "sql: converting string \"x\" to float64: invalid syntax"},
      {"float from bool", NullFloat64{}, true, nullptr,
       "sql: unsupported Scan, storing driver value of type bool into type "
       "binkeeper::sql::NullFloat64"},

      {"string from text", NullString{}, std::string("abc"), "string \"abc\" true", nullptr},
      {"string from empty text", NullString{}, std::string(), "string \"\" true", nullptr},
      {"string from blob", NullString{}, Blob{{'h', 'i'}}, "string \"hi\" true", nullptr},
      {"string from int", NullString{}, int64_t{-42}, "string \"-42\" true", nullptr},
      {"string from float", NullString{}, 2.5, "string \"2.5\" true", nullptr},
      {"string from bool", NullString{}, true, "string \"true\" true", nullptr},
      {"string from time", NullString{}, kTime, "string \"2024-03-05 14:07:09.5+01:00\" true",
       nullptr},
      {"string from null", NullString{"x", true}, Null{}, "string \"\" false", nullptr},

      {"bool from bool", NullBool{}, true, "bool true true", nullptr},
      {"bool from 1", NullBool{}, int64_t{1}, "bool true true", nullptr},
      {"bool from 0", NullBool{true, false}, int64_t{0}, "bool false true", nullptr},
      {"bool from 2", NullBool{}, int64_t{2}, nullptr,
       "sql/driver: couldn't convert 2 into type bool"},
      {"bool from -1", NullBool{}, int64_t{-1}, nullptr,
       "sql/driver: couldn't convert -1 into type bool"},
      {"bool from text true", NullBool{}, std::string("true"), "bool true true", nullptr},
      {"bool from text 0", NullBool{}, std::string("0"), "bool false true", nullptr},
      {"bool from other text", NullBool{}, std::string("yes"), nullptr,
       "sql/driver: couldn't convert \"yes\" into type bool"},
      {"bool from float 1", NullBool{}, 1.0, "bool true true", nullptr},
      {"bool from float 0.5", NullBool{}, 0.5, nullptr,
       "sql/driver: couldn't convert 0.5 into type bool"},
      {"bool from null", NullBool{true, true}, Null{}, "bool false false", nullptr},

      {"time from time", NullTime{}, kTime, "time 2024-03-05 14:07:09.5+01:00 true", nullptr},
      {"time from text", NullTime{}, std::string("2024-03-05T14:07:09Z"),
       "time 2024-03-05 14:07:09+00:00 true", nullptr},
      {"time from bad text", NullTime{}, std::string("soon"), nullptr,
       "sql: couldn't convert \"soon\" into type time"},
      {"time from int", NullTime{}, int64_t{1}, nullptr,
       "sql: unsupported Scan, storing driver value of type int64 into type "
       "binkeeper::sql::NullTime"},
      {"time from null", NullTime{kTime, true}, Null{}, "time 0001-01-01 00:00:00+00:00 false",
       nullptr},

      {"any keeps null", AnyValue{int64_t{1}}, Null{}, "any 0 <nil>", nullptr},
      {"any keeps int", AnyValue{}, int64_t{9}, "any 1 9", nullptr},
      {"any keeps bool", AnyValue{}, false, "any 3 false", nullptr},
      {"any keeps empty text", AnyValue{}, std::string(), "any 4 ", nullptr},
      {"any keeps time", AnyValue{}, kTime, "any 6 2024-03-05 14:07:09.5+01:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the row's own holder is needed again below to show that a failed conversion
    // changed nothing.
    Holder holder = c.holder;
    Error err = ConvertAssign(holder, c.src);
    if (c.error != nullptr) {
      EXPECT_EQ(err.message(), c.error);
      // A failed conversion leaves the holder as it was.
      EXPECT_EQ(Describe(holder), Describe(c.holder));
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(Describe(holder), c.want);
    }
  }
}

// Looks at the offset directly instead of through text. The kept 3600 means that the value is
// stored as it came and not moved to UTC.
TEST(ConvertAssignTest, AnyValueKeepsTheTimeZone) {
  Holder holder = AnyValue{};
  ASSERT_FALSE(ConvertAssign(holder, kTime));
  EXPECT_EQ(std::get<Time>(std::get<AnyValue>(holder).value).Offset(), 3600);
}

TEST(HolderTypeNameTest, NamesTheActiveKind) {
  EXPECT_EQ(HolderTypeName(NullString{}), "binkeeper::sql::NullString");
  EXPECT_EQ(HolderTypeName(NullInt64{}), "binkeeper::sql::NullInt64");
  EXPECT_EQ(HolderTypeName(AnyValue{}), "binkeeper::sql::AnyValue");
}

TEST(FormatValueTest, PrintsTheDefaultTextForm) {
  struct Case {
    Value value;
    const char* want;
  };
  // Strings come out without added quotes or escapes, so an empty one prints nothing, while a null
  // prints <nil>. Blobs are listed as decimal byte values, [1 2], unlike in ConvertAssign, which
  // reads their bytes as text.
  const Case cases[] = {
      {Null{}, "<nil>"},
      {int64_t{42}, "42"},
      {int64_t{-7}, "-7"},
      {2.5, "2.5"},
      {3.0, "3"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {true, "true"},
      {false, "false"},
      {std::string("say \"hi\""), "say \"hi\""},
      {std::string(), ""},
      {Blob{{1, 2}}, "[1 2]"},
      {Blob{}, "[]"},
      {kTime, "2024-03-05 14:07:09.5+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatValue(c.value), c.want);
  }
}

}  // namespace
}  // namespace binkeeper::sql
