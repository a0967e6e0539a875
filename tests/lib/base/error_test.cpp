/*
 * Exercises error handles, the macros and exception that carry errors onwards, the text helpers
 * and contexts. Half fails on odd numbers and feeds Quarter and CheckEven, which show an error
 * leaving a function early through the macros.
 */
#include "lib/base/error.hpp"

#include <gtest/gtest.h>

#include "lib/base/context.hpp"
#include "lib/base/format.hpp"

namespace binkeeper {
namespace {

class KindError : public ErrorBase {
 public:
  std::string message() const override { return "kind"; }
};

TEST(ErrorTest, EmptyHandleIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.cause());
  EXPECT_EQ(none.as<KindError>(), nullptr);
}

// Wrap puts its text before the message of the error it wraps, while WrapWithText's text stands
// alone: "kind" is missing from "outer: middle kind". Two cause() steps lead back to the very
// object inner holds, and is<> goes by type, so a plain error with the text "kind" does not match.
TEST(ErrorTest, KindIsFoundThroughWrappedCauses) {
  Error inner = Error::Make<KindError>();
  Error outer = Wrap(WrapWithText(inner, "middle kind"), "outer");
  EXPECT_EQ(outer.message(), "outer: middle kind");
  EXPECT_TRUE(outer.is<KindError>());
  EXPECT_EQ(outer.cause().cause().get(), inner.get());
  EXPECT_FALSE(NewError("kind").is<KindError>());
}

Result<int> Half(int n) {
  if (n % 2 != 0) return std::unexpected(NewError("odd"));
  return n / 2;
}

// For 8 the halves are 4 and 2. For 6 the first half is 3, so the second step fails and its "odd"
// is returned.
Result<int> Quarter(int n) {
  BK_ASSIGN_OR_RETURN(int half, Half(n));
  BK_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

// BK_TRY drops the value of a Result and passes on only its error, here out of a function that
// returns a plain Error.
Error CheckEven(int n) {
  BK_TRY(Half(n));
  return Error();
}

TEST(ErrorTest, PropagationMacrosReturnTheFirstError) {
  EXPECT_EQ(Quarter(8).value(), 2);
  ASSERT_FALSE(Quarter(6).has_value());
  EXPECT_EQ(Quarter(6).error().message(), "odd");
  EXPECT_FALSE(CheckEven(4));
  EXPECT_EQ(CheckEven(3).message(), "odd");
}

TEST(ErrorTest, FatalErrorCarriesTheError) {
  try {
    ValueOrThrow(Half(3));
    FAIL() << "no throw";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "odd");
    EXPECT_EQ(e.error().message(), "odd");
  }
  EXPECT_EQ(ValueOrThrow(Half(4)), 2);
}

TEST(FormatTest, QuoteEscapesLikeAGoQuotedString) {
  struct Case {
    const char* in;
    // The length is given apart because the NUL case would look empty if measured as a C string.
    size_t len;
    const char* want;
  };
  const Case cases[] = {
      {"plain", 5, "\"plain\""},      {"a\"b\\c", 5, "\"a\\\"b\\\\c\""},
      {"\n\t\r", 3, "\"\\n\\t\\r\""}, {"\x01\x7f", 2, "\"\\x01\\x7f\""},
      {"\0", 1, "\"\\x00\""},         {"gr\xc3\xbc\xc3\x9f", 6, "\"gr\xc3\xbc\xc3\x9f\""},
      {"\xff", 1, "\"\\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(std::string_view(c.in, c.len)), c.want);
  }
  EXPECT_EQ(QuoteRune('x'), "'x'");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

TEST(FormatTest, TypeNamesAndLists) {
  EXPECT_EQ(TypeName<KindError>(), "binkeeper::(anonymous namespace)::KindError");
  // The expected text includes the default allocator and the space in "> >", so it depends on how
  // the toolchain spells type names.
  EXPECT_EQ(TypeName<std::vector<std::string>>(),
            "std::vector<std::string, std::allocator<std::string > >");
  EXPECT_EQ(FormatList(std::vector<int>{3, 4}), "[3 4]");
  EXPECT_EQ(FormatList(std::vector<int>{}), "[]");
}

TEST(ContextTest, ValuesCancellationAndDeadlines) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_EQ(bg.Value<int>(), nullptr);

  Context with = bg.WithValue(std::make_shared<int>(7));
  Context hidden = with.WithValue(std::make_shared<int>(8));
  EXPECT_EQ(*with.Value<int>(), 7);
  EXPECT_EQ(*hidden.Value<int>(), 8);

  auto [child, cancel] = with.WithCancel();
  Context grandchild = child.WithValue(std::make_shared<double>(1.5));
  EXPECT_FALSE(grandchild.Err());
  cancel();
  EXPECT_TRUE(grandchild.Err().is<CanceledError>());
  EXPECT_EQ(grandchild.Err().message(), "context canceled");
  // Cancellation travels down to the grandchild but not up to the parent.
  EXPECT_FALSE(with.Err());

  Context late = bg.WithDeadline(Context::Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.Err().message(), "context deadline exceeded");

  // The earliest deadline of the chain holds, whichever node set it, through value nodes and
  // under a cancellation.
  const auto now = Context::Clock::now();
  Context outer = bg.WithDeadline(now + std::chrono::hours(2));
  Context inner =
      outer.WithValue(std::make_shared<int>(1)).WithDeadline(now + std::chrono::hours(1));
  EXPECT_EQ(inner.Deadline(), now + std::chrono::hours(1));
  // Asking for three hours beneath a one-hour deadline leaves one hour.
  EXPECT_EQ(inner.WithDeadline(now + std::chrono::hours(3)).Deadline(),
            now + std::chrono::hours(1));
  // The parent has already expired, so the new child starts out with the deadline error; once
  // stop() is called, its own cancellation is reported instead.
  auto [under, stop] = late.WithValue(std::make_shared<int>(2)).WithCancel();
  EXPECT_TRUE(under.Err().is<DeadlineExceededError>());
  stop();
  EXPECT_TRUE(under.Err().is<CanceledError>());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(inner.Err());
}

}  // namespace
}  // namespace binkeeper
