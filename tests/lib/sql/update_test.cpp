// The UPDATE and DELETE builders: statement texts and bound arguments, one row per builder
// state, and the build errors they carry.
#include "lib/sql/update.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"

namespace binkeeper::sql {
namespace {

// A selector over `t` with the condition a store predicate would add: qualified columns.
Selector Over(std::function<void(Selector&)> predicate) {
  // The table is set before the predicate runs, so that s.C("user") can yield the qualified
  // `t`.`user`.
  Selector s = Select().From(Table("t"));
  predicate(s);
  return s;
}

// The builder is a function so that it runs inside the loop, under the trace that names its row.
// The arguments are listed in the order of the question marks in the text.
struct Case {
  const char* name;
  std::function<Statement()> build;
  const char* text;
  std::vector<Value> args;
};

void ExpectStatements(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Statement st = c.build();
    EXPECT_EQ(st.text, c.text);
    EXPECT_EQ(st.args, c.args);
  }
}

// SetNull writes a literal NULL and binds nothing, while Set with Null{} writes a question mark
// and binds the null. Clearing and setting one column keeps both assignments, the NULL first.
TEST(UpdateTest, Statements) {
  ExpectStatements({
      {"a value",
       [] { return Update("t").Set("a", int64_t{1}).Query(); },
       "UPDATE `t` SET `a` = ?",
       {int64_t{1}}},
      {"NULL assignments come first",
       [] { return Update("t").Set("b", "x").SetNull("a").Set("c", Null{}).SetNull("d").Query(); },
       "UPDATE `t` SET `a` = NULL, `d` = NULL, `b` = ?, `c` = ?",
       {std::string("x"), Null{}}},
      {"a column cleared and set",
       [] { return Update("t").SetNull("p").Set("p", "x").Query(); },
       "UPDATE `t` SET `p` = NULL, `p` = ?",
       {std::string("x")}},
      {"where, joined with AND",
       [] {
         return Update("t").Set("a", true).Where(EQ("id", int64_t{3})).Where(IsNull("p")).Query();
       },
       "UPDATE `t` SET `a` = ? WHERE `id` = ? AND `p` IS NULL",
       {true, int64_t{3}}},
      {"the condition of a selector",
       [] {
         return Update("t")
             .Set("a", int64_t{1})
             .FromSelect(Over([](Selector& s) {
               // In writes one question mark per element, so {1, 2} becomes (?, ?). These
               // arguments follow the assigned value, as WHERE follows SET.
               s.Where(EQ(s.C("user"), "ann")).Where(In(s.C("id"), std::vector<int64_t>{1, 2}));
             }))
             .Query();
       },
       "UPDATE `t` SET `a` = ? WHERE `t`.`user` = ? AND `t`.`id` IN (?, ?)",
       {int64_t{1}, std::string("ann"), int64_t{1}, int64_t{2}}},
      {"a selector without condition",
       [] { return Update("t").SetNull("a").FromSelect(Over([](Selector&) {})).Query(); },
       "UPDATE `t` SET `a` = NULL",
       {}},
      {"quoted identifiers",
       [] { return Update("a`b").Set("group", int64_t{1}).Query(); },
       "UPDATE `a``b` SET `group` = ?",
       {int64_t{1}}},
  });
}

// An update without assignments is an error, and SetNull alone is enough to avoid it. A delete
// without a condition is valid and covers every row.
TEST(UpdateTest, Errors) {
  EXPECT_TRUE(Update("t").Empty());
  EXPECT_EQ(Update("t").Err().message(), "sql: update of \"t\" assigns nothing");
  EXPECT_FALSE(Update("t").SetNull("a").Err());
  Selector broken = Over([](Selector& s) { s.On("a", "b"); });  // ON without a join
  ASSERT_TRUE(broken.Err());
  // FromSelect takes over the selector's error, so a caller need only check the final builder.
  EXPECT_EQ(Update("t").Set("a", int64_t{1}).FromSelect(broken).Err().message(),
            broken.Err().message());
  EXPECT_EQ(Delete("t").FromSelect(broken).Err().message(), broken.Err().message());
  EXPECT_FALSE(Delete("t").Err());
}

TEST(DeleteTest, Statements) {
  ExpectStatements({
      {"every row", [] { return Delete("t").Query(); }, "DELETE FROM `t`", {}},
      {"where",
       [] { return Delete("t").Where(GT("id", int64_t{4})).Query(); },
       "DELETE FROM `t` WHERE `id` > ?",
       {int64_t{4}}},
      {"the condition of a selector",
       [] {
         // The OR stands alone after WHERE and is written without parentheses.
         return Delete("t")
             .FromSelect(
                 Over([](Selector& s) { s.Where(Or(EQ(s.C("user"), "a"), NotNull(s.C("p")))); }))
             .Query();
       },
       "DELETE FROM `t` WHERE `t`.`user` = ? OR `t`.`p` IS NOT NULL",
       {std::string("a")}},
  });
}

}  // namespace
}  // namespace binkeeper::sql
