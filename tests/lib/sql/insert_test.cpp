// The INSERT builder: statement texts and bound arguments, one row per builder state.
#include "lib/sql/insert.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"

namespace binkeeper::sql {
namespace {

// Each case runs through one loop that builds a fresh builder and asks it for its statement twice,
// first as a named object and then as a moved one. Both answers must have the same text and
// arguments.
TEST(InsertTest, Statements) {
  const std::vector<Value> row1 = {int64_t{1}, std::string("a")};
  const std::vector<Value> row2 = {Null{}, std::string("b")};
  struct Case {
    const char* name;
    std::function<InsertBuilder()> build;
    const char* text;
    std::vector<Value> args;
  } cases[] = {
      {"one row",
       [&] {
         // The chain works on the temporary made by Insert and hands back a reference to it, so
         // std::move lets the returned builder take over its contents before the temporary dies at
         // the end of the statement.
         return std::move(Insert("t").Columns({"a", "b"}).Values(row1));
       },
       "INSERT INTO `t` (`a`, `b`) VALUES (?, ?)",
       {int64_t{1}, std::string("a")}},
      {"rows and returning",
       [&] {
         return std::move(Insert("t")
                              .Columns({"a", "b"})
                              .Reserve(2)
                              .Values(row1)
                              .Values(row2)
                              .Returning({"id"}));
       },
       "INSERT INTO `t` (`a`, `b`) VALUES (?, ?), (?, ?) RETURNING `id`",
       {int64_t{1}, std::string("a"), Null{}, std::string("b")}},
      {"rows moved in",
       [] {
         // Two rows lie back to back in one vector: subspan(0, 2) is the row 1, "a" and subspan(2,
         // 2) is 2, "b". The vector dies when the lambda returns, yet the arguments are compared
         // later, so the builder must hold the values itself by then.
         std::vector<Value> flat = {int64_t{1}, std::string("a"), int64_t{2}, std::string("b")};
         InsertBuilder insert = Insert("t");
         insert.Columns({"a", "b"})
             .MoveValues(std::span<Value>(flat).subspan(0, 2))
             .MoveValues(std::span<Value>(flat).subspan(2, 2));
         return insert;
       },
       "INSERT INTO `t` (`a`, `b`) VALUES (?, ?), (?, ?)",
       {int64_t{1}, std::string("a"), int64_t{2}, std::string("b")}},
      {"identifiers are single names",
       [&] {
         // A backtick inside a name is doubled, and a dot stays inside the quotes, so "x.y" is one
         // column name and not a column qualified by its table.
         return std::move(Insert("my`t").Columns({"group", "x.y"}).Values(row1));
       },
       "INSERT INTO `my``t` (`group`, `x.y`) VALUES (?, ?)",
       {int64_t{1}, std::string("a")}},
      {"defaults only",
       [] { return std::move(Insert("t").Values({})); },
       "INSERT INTO `t` DEFAULT VALUES",
       {}},
      {"defaults only, returning",
       [] {
         // An empty row with no columns set selects the DEFAULT VALUES form, which has no
         // placeholders and so no arguments.
         return std::move(Insert("t").Values({}).Returning({"id", "n"}));
       },
       "INSERT INTO `t` DEFAULT VALUES RETURNING `id`, `n`",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertBuilder insert = c.build();
    EXPECT_FALSE(insert.Err()) << insert.Err().message();
    // This call must leave the builder whole, because the moved call below reads it again.
    Statement copied = insert.Query();
    EXPECT_EQ(copied.text, c.text);
    EXPECT_EQ(copied.args, c.args);
    Statement moved = std::move(insert).Query();
    EXPECT_EQ(moved.text, c.text);
    EXPECT_EQ(moved.args, c.args);
  }
}

// The chained calls have no failure result of their own; a misuse is read from Err at the end. The
// "no row" case makes no wrong call at all, so Err must also judge the state the builder was left
// in.
TEST(InsertTest, BuildErrors) {
  const std::vector<Value> one = {int64_t{1}};
  struct Case {
    const char* name;
    std::function<InsertBuilder()> build;
    const char* message;
  } cases[] = {
      {"short row",
       [&] {
         return std::move(Insert("t").Columns({"a", "b"}).Values(one));
       },
       "sql: insert into \"t\": 1 values for 2 columns"},
      {"no row", [] { return std::move(Insert("t").Columns({"a"})); },
       "sql: insert into \"t\": no values"},
      {"columns after a row",
       [&] { return std::move(Insert("t").Columns({"a"}).Values(one).Columns({"b"})); },
       "sql: insert into \"t\": columns set after values"},
      {"two rows of defaults", [] { return std::move(Insert("t").Values({}).Values({})); },
       "sql: insert into \"t\": DEFAULT VALUES inserts a single row"},
      {"a moved row of the wrong size",
       [] {
         // No columns were named, so only an empty row would fit; one value against zero columns
         // is an error.
         std::vector<Value> row = {int64_t{1}};
         return std::move(Insert("t").MoveValues(row));
       },
       "sql: insert into \"t\": 1 values for 0 columns"},
      {"two moved rows of defaults",
       [] { return std::move(Insert("t").MoveValues({}).MoveValues({})); },
       "sql: insert into \"t\": DEFAULT VALUES inserts a single row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build().Err().message(), c.message);
  }
}

}  // namespace
}  // namespace binkeeper::sql
