/*
 * Checks the SQL builder in two ways: by comparing the text and the ordered arguments of a
 * Selector with expected ones, and by running built statements on an in-memory SQLite table. A
 * Selector is changed by chained calls and rendered by Query into a Statement, whose arguments
 * must stand in the order of their placeholders in the text. Mistakes made while building do not
 * interrupt the chain; they collect in Err, which the text cases check before they look at the
 * statement. Predicates are trees rendered into the WHERE, HAVING and ON parts, and the SQLite
 * fixture confirms that grouping and escaping select the intended rows.
 */
#include <sqlite3.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/sql/builder.hpp"
#include "lib/sql/select.hpp"

namespace binkeeper::sql {
namespace {

// Arguments as one comparable line, so that a failing case shows what it bound.
std::string ArgsText(const std::vector<Value>& args) {
  std::string out;
  for (const Value& v : args) {
    // The separator goes in front of each later argument, so an empty list gives an empty string
    // and there is no trailing space.
    if (!out.empty()) out += ' ';
    std::visit(
        [&out](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          // The branch is picked at compile time for the type held, so a branch need only compile
          // for its own type. The prefixes keep an integer 3 ("i:3") apart from a string "3"
          // ("s:3").
          if constexpr (std::is_same_v<X, Null>) {
            out += "NULL";
          } else if constexpr (std::is_same_v<X, int64_t>) {
            out += "i:" + std::to_string(x);
          } else if constexpr (std::is_same_v<X, double>) {
            // std::to_string prints six decimals, so 1.5 appears as f:1.500000 in the expected
            // values.
            out += "f:" + std::to_string(x);
          } else if constexpr (std::is_same_v<X, bool>) {
            out += x ? "b:true" : "b:false";
          } else if constexpr (std::is_same_v<X, std::string>) {
            out += "s:" + x;
          } else {
            out += "other";
          }
        },
        v);
  }
  return out;
}

// A plain name is quoted, and a dotted one is quoted part by part with a star left bare. Input
// that already holds backticks, parentheses or a suffix such as DESC is returned untouched, which
// lets callers pass names and ready SQL through the same parameter.
TEST(IdentTest, QuotesPlainNamesAndKeepsWrittenSql) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"user", "`user`"},
      {"group", "`group`"},
      {"project_logentries", "`project_logentries`"},
      {"projects.id", "`projects`.`id`"},
      {"t1.*", "`t1`.*"},
      {"*", "*"},
      {"`projects`.`id`", "`projects`.`id`"},
      {"COUNT(*)", "COUNT(*)"},
      {"`id` DESC", "`id` DESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Ident(c.in), c.want);
  }
  // QuoteIdent, unlike Ident, treats its input as one raw name, so a backtick inside it is doubled
  // rather than taken as written SQL.
  EXPECT_EQ(QuoteIdent("a`b"), "`a``b`");
}

// `build` is a function rather than a finished Selector, so each case makes its own inside the
// loop, under its own trace. `args` is compared with the output of ArgsText.
struct TextCase {
  const char* name;
  std::function<Selector()> build;
  const char* text;
  const char* args;
};

void ExpectStatements(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Selector s = c.build();
    // Checked first, since a statement from a selector with a build error would only give a
    // confusing text difference.
    EXPECT_FALSE(s.Err()) << s.Err().message();
    Statement st = s.Query();
    EXPECT_EQ(st.text, c.text);
    EXPECT_EQ(ArgsText(st.args), c.args);
  }
}

Selector Projects() {
  return Select().From(Table("projects"));
}

TEST(SelectorTest, SelectionDistinctWhereOrderLimitOffset) {
  ExpectStatements({
      {"no selection is star", [] { return Projects(); }, "SELECT * FROM `projects`", ""},
      {"columns qualified by the table",
       [] {
         // The selector is a named variable because `s.C` needs its source to qualify the columns.
         // The lambda's return type is deduced as a value, so the selector is copied out before
         // `s` goes away.
         Selector s = Projects();
         return s.Select(s.C("id"), s.C("user"), s.C("group"));
       },
       "SELECT `projects`.`id`, `projects`.`user`, `projects`.`group` FROM `projects`", ""},
      {"select replaces, append appends",
       [] {
         // The second Select drops `user` chosen by the first one, while AppendSelect keeps `id`
         // and adds `group`.
         Selector s = Projects();
         s.Select(s.C("user")).Select(s.C("id")).AppendSelect(s.C("group"));
         return s;
       },
       "SELECT `projects`.`id`, `projects`.`group` FROM `projects`", ""},
      {"full statement",
       [] {
         // The unqualified columns given at the start are replaced by the qualified ones from
         // Columns. Limit and offset are written into the text as numbers, so 7 is the only bound
         // argument.
         Selector s = Select("id", "user").From(Table("projects"));
         s.Select(s.Columns({"id", "user"}))
             .Distinct()
             .Where(EQ(s.C("id"), int64_t{7}))
             .OrderBy(Desc(s.C("id")))
             .Limit(2)
             .Offset(5);
         return s;
       },
       "SELECT DISTINCT `projects`.`id`, `projects`.`user` FROM `projects` WHERE "
       "`projects`.`id` = ? ORDER BY `projects`.`id` DESC LIMIT 2 OFFSET 5",
       "i:7"},
      {"distinct cleared", [] { return Projects().Distinct().SetDistinct(false); },
       "SELECT * FROM `projects`", ""},
      {"where calls joined with AND, args in order",
       [] {
         // Four separate Where calls give one flat chain of ANDs, and the arguments follow the
         // order of the calls.
         Selector s = Projects();
         s.Where(EQ(s.C("user"), "root"))
             .Where(GT(s.C("id"), 3))
             .Where(LTE(s.C("id"), 9))
             .Where(NEQ(s.C("group"), "wheel"));
         return s;
       },
       "SELECT * FROM `projects` WHERE `projects`.`user` = ? AND `projects`.`id` > ? AND "
       "`projects`.`id` <= ? AND `projects`.`group` <> ?",
       "s:root i:3 i:9 s:wheel"},
      {"nested and/or/not keep their grouping",
       [] {
         // The OR sits beside another condition joined with AND, so it needs parentheses; without
         // them `d` IS NOT NULL would bind only to the last alternative. IsNull and NotNull bind
         // nothing, which leaves the arguments 1, 2 and 4.
         Selector s = Projects();
         s.Where(Or(EQ("a", 1), And(GTE("b", 2), Not(IsNull("c"))), LT("e", 4)))
             .Where(NotNull("d"));
         return s;
       },
       "SELECT * FROM `projects` WHERE (`a` = ? OR (`b` >= ? AND NOT (`c` IS NULL)) OR `e` < ?) "
       "AND `d` IS NOT NULL",
       "i:1 i:2 i:4"},
      {"one or predicate needs no parentheses",
       [] { return Projects().Where(Or(EQ("a", 1), EQ("b", 2))); },
       "SELECT * FROM `projects` WHERE `a` = ? OR `b` = ?", "i:1 i:2"},
      {"in with several args, not in",
       [] {
         // The values keep the order given, 3 1 2, and are not sorted. The list for NotIn follows
         // in the same argument sequence.
         Selector s = Projects();
         s.Where(In(s.C("id"), std::vector<int64_t>{3, 1, 2})).Where(NotIn("user", {"a", "b"}));
         return s;
       },
       "SELECT * FROM `projects` WHERE `projects`.`id` IN (?, ?, ?) AND `user` NOT IN (?, ?)",
       "i:3 i:1 i:2 s:a s:b"},
      {"empty in lists",
       [] { return Projects().Where(In("id", std::vector<Value>{})).Where(NotIn("id", {})); },
       "SELECT * FROM `projects` WHERE FALSE AND TRUE", ""},
      {"text matches bind escaped patterns",
       [] {
         // Like passes its pattern through, while the other three build GLOB patterns and put
         // special characters in brackets. "/srv/a*" becomes "/srv/a[*]*": the first star is
         // literal, the last one is the wildcard. In "[b]" only the opening bracket is wrapped,
         // giving "*[[]b]*", because a closing bracket alone has no special meaning in GLOB.
         return Projects()
             .Where(Like("user", "r%"))
             .Where(HasPrefix("root_path", "/srv/a*"))
             .Where(HasSuffix("binary_path", "?x"))
             .Where(Contains("service_name", "[b]"));
       },
       "SELECT * FROM `projects` WHERE `user` LIKE ? AND `root_path` GLOB ? AND `binary_path` "
       "GLOB ? AND `service_name` GLOB ?",
       "s:r% s:/srv/a[*]* s:*[?]x s:*[[]b]*"},
      {"folded matches compare without case and escape LIKE's characters",
       [] {
         // The input is the three characters %, _ and a backslash. Each gets a backslash in front,
         // and the whole is put between two wildcards, so the bound pattern is %\%\_\\%. The
         // ESCAPE clause is what makes SQLite read the backslashes that way.
         return Projects().Where(EqualFold("user", "Ann")).Where(ContainsFold("path", "%_\\"));
       },
       "SELECT * FROM `projects` WHERE `user` = ? COLLATE NOCASE AND `path` LIKE ? ESCAPE '\\'",
       "s:Ann s:%\\%\\_\\\\%"},
      {"order terms in order",
       [] {
         // Both OrderBy calls add to the same list. The plain name `group` gets no direction, as
         // Asc and Desc were not used for it.
         Selector s = Projects();
         s.OrderBy(Asc(s.C("user")), Desc(s.C("id"))).OrderBy("group");
         return s;
       },
       "SELECT * FROM `projects` ORDER BY `projects`.`user` ASC, `projects`.`id` DESC, `group`",
       ""},
      {"order cleared", [] { return Projects().OrderBy("id").ClearOrder(); },
       "SELECT * FROM `projects`", ""},
      {"limit alone", [] { return Projects().Limit(2); }, "SELECT * FROM `projects` LIMIT 2", ""},
      {"limit zero is a limit", [] { return Projects().Limit(0); },
       "SELECT * FROM `projects` LIMIT 0", ""},
      {"offset alone gets an unbounded limit", [] { return Projects().Offset(5); },
       "SELECT * FROM `projects` LIMIT -1 OFFSET 5", ""},
      {"limit and offset", [] { return Projects().Offset(5).Limit(3); },
       "SELECT * FROM `projects` LIMIT 3 OFFSET 5", ""},
      {"bool, null and float arguments",
       [] {
         // Values keep their own type when bound: the boolean is not turned into 1 here, and a
         // Null argument takes a placeholder like the others.
         return Projects()
             .Where(EQ("move_to_target", true))
             .Where(EQ("a", Null{}))
             .Where(GT("b", 1.5));
       },
       "SELECT * FROM `projects` WHERE `move_to_target` = ? AND `a` = ? AND `b` > ?",
       "b:true NULL f:1.500000"},
  });
}

TEST(SelectorTest, GroupByCountAndAggregates) {
  ExpectStatements({
      {"group by with count and having",
       [] {
         // "COUNT(*)" is passed where a column name is expected; it is left unquoted because it is
         // already written SQL. The HAVING argument is bound like a WHERE argument.
         Selector s = Projects();
         s.Select(s.C("user"))
             .AppendSelectExpr({Count("*")})
             .GroupBy(s.C("user"))
             .Having(GT("COUNT(*)", 1));
         return s;
       },
       "SELECT `projects`.`user`, COUNT(*) FROM `projects` GROUP BY `projects`.`user` HAVING "
       "COUNT(*) > ?",
       "i:1"},
      {"count star", [] { return Projects().Count(); }, "SELECT COUNT(*) FROM `projects`", ""},
      {"count column",
       [] {
         Selector s = Projects();
         return s.Count(s.C("id"));
       },
       "SELECT COUNT(`projects`.`id`) FROM `projects`", ""},
      {"count moves distinct inside",
       [] {
         // DISTINCT has to move inside COUNT. Left in front, it would remove duplicates from the
         // single result row and not from the counted users.
         Selector s = Projects();
         return s.Distinct().Count(s.C("user"));
       },
       "SELECT COUNT(DISTINCT `projects`.`user`) FROM `projects`", ""},
      {"aggregate helpers",
       [] {
         // Aggregates quote plain names, so "id" becomes `id`, and accept names that are already
         // quoted. Distinct is used here as a function that gives the inner part of COUNT.
         Selector s = Projects();
         return s.SelectExpr(
             {Sum(s.C("id")), Max("id"), Min("id"), Avg("id"), Count(Distinct({s.C("user")}))});
       },
       "SELECT SUM(`projects`.`id`), MAX(`id`), MIN(`id`), AVG(`id`), "
       "COUNT(DISTINCT `projects`.`user`) FROM `projects`",
       ""},
  });
  // Selection lists what is selected, expressions included, while SelectedColumns leaves out what
  // was added as an expression.
  Selector s = Projects();
  s.Select(s.C("user")).AppendSelectExpr({Count("*")});
  EXPECT_THAT(s.SelectedColumns(), testing::ElementsAre("`projects`.`user`"));
  EXPECT_THAT(s.Selection(), testing::ElementsAre("`projects`.`user`", "COUNT(*)"));
}

TEST(SelectorTest, JoinsAndSubSelects) {
  ExpectStatements({
      {"join on the alias",
       [] {
         // Inside the sub-select the column keeps its `projects` prefix; outside it is reached
         // through the alias, as "t1.id". The join stands before WHERE in the text, so its
         // argument 1 comes before 2, although both belong to different selectors.
         Selector source = Projects();
         source.Select(source.C("id")).Where(GT(source.C("id"), 1));
         Selector s = Select().From(Table("logentries"));
         s.Join(source.As("t1")).On(s.C("project_logentries"), "t1.id").Where(EQ(s.C("id"), 2));
         return s;
       },
       "SELECT * FROM `logentries` JOIN (SELECT `projects`.`id` FROM `projects` WHERE "
       "`projects`.`id` > ?) AS `t1` ON `logentries`.`project_logentries` = `t1`.`id` WHERE "
       "`logentries`.`id` = ?",
       "i:1 i:2"},
      {"sub-select as FROM: its args first",
       [] {
         // The alias is set before From, because From takes a copy and the outer `s.C` qualifies
         // by the alias that the copy has.
         Selector inner = Projects();
         inner.Where(EQ(inner.C("user"), "a")).Where(EQ(inner.C("group"), "b")).As("t1");
         Selector s = Select().From(inner);
         s.Select(s.C("id")).Where(GT(s.C("id"), 3));
         return s;
       },
       "SELECT `t1`.`id` FROM (SELECT * FROM `projects` WHERE `projects`.`user` = ? AND "
       "`projects`.`group` = ?) AS `t1` WHERE `t1`.`id` > ?",
       "s:a s:b i:3"},
      {"args of from, join, where and having in text order",
       [] {
         // The argument values are numbered by the place of their clause in the text: 1 in FROM, 2
         // in the joined sub-select, 3 in ON, 4 in WHERE and 5 in HAVING. A clause rendered or
         // collected out of turn shows up as a changed sequence.
         Selector from = Select().From(Table("a"));
         from.Where(EQ("x", 1)).As("f");
         Selector joined = Select().From(Table("b"));
         joined.Where(EQ("y", 2)).As("j");
         Selector s = Select().From(from);
         s.Join(joined).OnP(EQ("j.z", 3)).Where(EQ("f.w", 4)).GroupBy("f.w").Having(GT("f.v", 5));
         return s;
       },
       "SELECT * FROM (SELECT * FROM `a` WHERE `x` = ?) AS `f` JOIN (SELECT * FROM `b` WHERE "
       "`y` = ?) AS `j` ON `j`.`z` = ? WHERE `f`.`w` = ? GROUP BY `f`.`w` HAVING `f`.`v` > ?",
       "i:1 i:2 i:3 i:4 i:5"},
      {"table alias and left join",
       [] {
         // The second On call does not start a new join; it adds its condition to the LEFT JOIN
         // with AND.
         Selector s = Select().From(Table("projects").As("p"));
         s.Select(s.C("id"))
             .LeftJoin(Table("logentries").As("l"))
             .On(s.C("id"), "l.project_logentries")
             .On("l.id", "p.id");
         return s;
       },
       "SELECT `p`.`id` FROM `projects` AS `p` LEFT JOIN `logentries` AS `l` ON `p`.`id` = "
       "`l`.`project_logentries` AND `l`.`id` = `p`.`id`",
       ""},
  });
}

TEST(SelectorTest, NamesOfTheSource) {
  Selector plain = Projects();
  EXPECT_EQ(plain.TableName(), "projects");
  EXPECT_EQ(plain.C("id"), "`projects`.`id`");
  // A name that is already quoted or carries a table prefix is not qualified a second time.
  EXPECT_EQ(plain.C("`projects`.`id`"), "`projects`.`id`");
  EXPECT_EQ(plain.C("t1.id"), "`t1`.`id`");

  // With an alias, TableName still gives the real table, but columns must use the alias, because
  // SQL no longer accepts the original name as a qualifier in that statement.
  Selector aliased = Select().From(Table("projects").As("p"));
  EXPECT_EQ(aliased.TableName(), "projects");
  EXPECT_EQ(aliased.C("id"), "`p`.`id`");

  // A sub-select has no table name of its own, so its alias serves for both TableName and the
  // column prefix.
  Selector inner = Projects();
  Selector outer = Select().From(inner.As("t1"));
  EXPECT_EQ(outer.TableName(), "t1");
  EXPECT_EQ(outer.C("id"), "`t1`.`id`");

  EXPECT_EQ(Select().C("id"), "`id`");
  EXPECT_EQ(Table("logentries").C("date"), "`logentries`.`date`");
}

// A shared column list stands for the same columns given one by one: the same text, the
// same selection, and what is appended or replaced afterwards behaves as before.
TEST(SelectorTest, ColumnListSelectsAsTheColumnsDo) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> columns;
  };
  // No expected text is given: the selector built column by column supplies it. The cases cover
  // names where quoting could differ, such as a dot or a backtick in the table's name, besides
  // empty input.
  const Case cases[] = {
      {"plain names", "projects", {"id", "user", "group"}},
      {"all columns", "projects", {"*"}},
      {"already qualified and written SQL", "projects", {"t1.id", "`p`.`user`", "COUNT(*)"}},
      {"a backtick in the table's name", "odd`name", {"id"}},
      {"a dot in the table's name", "a.b", {"id", "*"}},
      {"no source to qualify by", "", {"id", "user"}},
      {"no columns", "projects", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selector by_columns;
    Selector by_list;
    // An empty name means no From at all, so the columns have nothing to be qualified by.
    if (!c.table.empty()) {
      by_columns.From(Table(c.table));
      by_list.From(std::make_shared<const SelectTable>(c.table));
    }
    // Here Columns qualifies the names through the selector's source; the ColumnList on the next
    // line gets the table's name and has to reach the same result by itself.
    by_columns.Select(by_columns.Columns(c.columns));
    by_list.Select(std::make_shared<const ColumnList>(c.table, c.columns));
    EXPECT_EQ(by_list.Query().text, by_columns.Query().text);
    EXPECT_EQ(by_list.Selection(), by_columns.Selection());
    EXPECT_EQ(by_list.SelectedColumns(), by_columns.SelectedColumns());
    EXPECT_EQ(by_list.TableName(), by_columns.TableName());

    // Both selectors have already been rendered, so this also shows that a selector can be
    // extended and rendered again after Query.
    by_columns.AppendSelect("extra").AppendSelectExpr({"1"}).Where(EQ("id", int64_t{3}));
    by_list.AppendSelect("extra").AppendSelectExpr({"1"}).Where(EQ("id", int64_t{3}));
    EXPECT_EQ(by_list.Query().text, by_columns.Query().text);
    EXPECT_EQ(by_list.SelectedColumns(), by_columns.SelectedColumns());

    // Count changes the selector it is called on, so it runs on copies. The originals keep their
    // selection for the replacing Select on the next lines.
    Selector counted = by_list;
    EXPECT_EQ(counted.Count().Query().text, Selector(by_columns).Count().Query().text);
    EXPECT_EQ(by_list.Select("id").Query().text, by_columns.Select("id").Query().text);
  }
  // The list is const and held by a shared pointer, and its joined text and its single columns are
  // both available from it.
  const auto list =
      std::make_shared<const ColumnList>("projects", std::vector<std::string>{"id", "user"});
  EXPECT_EQ(list->Text(), "`projects`.`id`, `projects`.`user`");
  EXPECT_EQ(list->Columns(), (std::vector<std::string>{"`projects`.`id`", "`projects`.`user`"}));
}

TEST(SelectorTest, CloneAndFromAreIndependent) {
  Selector source = Projects();
  // The rendered text is kept as the reference for what the clone must not alter.
  source.Where(EQ(source.C("id"), 1)).OrderBy("id").Limit(3);
  const std::string before = source.Query().text;

  Selector clone = source.Clone();
  // Touches conditions, selection, limit, offset, distinct, order and joins, so that state shared
  // between clone and source would show in the source's text or arguments.
  clone.Where(EQ("user", "x")).Select("id").Limit(9).Offset(1).Distinct().ClearOrder();
  clone.Join(Table("logentries")).On("a", "b");
  EXPECT_EQ(source.Query().text, before);
  EXPECT_EQ(ArgsText(source.Query().args), "i:1");

  // Now the other direction: the clone must show neither `group` nor the limit of 4, but still the
  // condition on `id` it got when it was cloned.
  source.Where(EQ("group", "g")).Limit(4);
  EXPECT_EQ(clone.Query().text,
            "SELECT DISTINCT `id` FROM `projects` JOIN `logentries` ON `a` = `b` WHERE "
            "`projects`.`id` = ? AND `user` = ? LIMIT 9 OFFSET 1");
  EXPECT_EQ(ArgsText(clone.Query().args), "i:1 s:x");

  // A source taken into FROM is a copy: changing the original later does not reach it.
  Selector inner = Projects();
  inner.As("t1");
  Selector outer = Select().From(inner);
  // Both a condition and a new alias are added after From, and the expected text holds neither.
  inner.Where(EQ("id", 5)).As("other");
  EXPECT_EQ(outer.Query().text, "SELECT * FROM (SELECT * FROM `projects`) AS `t1`");
}

TEST(SelectorTest, AccumulatesBuildErrors) {
  EXPECT_FALSE(Projects().Err());

  // On has no join to attach to. The call does not throw; the error waits in Err.
  Selector no_join = Projects();
  no_join.On("a", "b");
  ASSERT_TRUE(no_join.Err());
  EXPECT_EQ(no_join.Err().message(), "sql: ON clause without a JOIN");

  Selector two = Projects();
  two.Count("a", "b");
  ASSERT_TRUE(two.Err());
  EXPECT_EQ(two.Err().message(), "sql: COUNT takes one column in sqlite3, got 2");

  // COUNT(*) has no column that DISTINCT could apply to, so asking for both is an error.
  Selector star = Projects();
  star.Distinct().Count();
  EXPECT_EQ(star.Err().message(), "sql: COUNT(DISTINCT ...) needs a column");

  // Several errors are all reported; the first stays reachable as the cause.
  Selector many = Projects();
  // Kept in a variable so that the cause can later be compared by pointer, not just by message.
  Error first = NewError("first");
  many.AddError(first);
  // An empty Error means success and must leave no trace, such as an extra "; " in the joined
  // message.
  many.AddError(Error());
  many.AddError(NewError("second"));
  EXPECT_EQ(many.Err().message(), "first; second");
  EXPECT_EQ(many.Err().cause().get(), first.get());

  // A sub-select brings its errors along, and clones keep them.
  Selector outer = Select().From(no_join.As("t1"));
  EXPECT_EQ(outer.Err().message(), "sql: ON clause without a JOIN");
  Selector joined = Projects();
  joined.Join(no_join);
  EXPECT_TRUE(joined.Err());
  EXPECT_TRUE(outer.Clone().Err());
}

// An empty predicate stands for no condition, which is the same as true. And therefore skips it,
// while Or with an empty operand becomes empty as a whole, since true OR x is true. Not of it is
// FALSE. An Or over an empty list is a different thing: it has no alternative that could hold, so
// it renders FALSE.
TEST(PredicateTest, EmptyPredicatesAndApplier) {
  EXPECT_TRUE(Predicate().empty());
  EXPECT_TRUE(And(std::vector<Predicate>{}).empty());
  EXPECT_TRUE(And(Predicate(), Predicate()).empty());
  EXPECT_EQ(And(Predicate(), EQ("a", 1)).Render().text, "`a` = ?");
  EXPECT_TRUE(Or(EQ("a", 1), Predicate()).empty());
  EXPECT_EQ(Or(std::vector<Predicate>{}).Render().text, "FALSE");
  EXPECT_EQ(Not(Predicate()).Render().text, "FALSE");

  // Predicates serve as the store's selector functions.
  std::function<void(Selector&)> apply = EQ("id", 3);
  // The second call shows that applying a predicate does not use it up: the condition appears
  // twice.
  Selector s = Projects();
  apply(s);
  apply(s);
  EXPECT_EQ(s.Query().text, "SELECT * FROM `projects` WHERE `id` = ? AND `id` = ?");
  // Where with an empty predicate adds nothing.
  EXPECT_EQ(Projects().Where(Predicate()).Query().text, "SELECT * FROM `projects`");
}

// Runs predicates against a real SQLite table, so that precedence, escaping and NULL handling
// are checked by the engine rather than by reading text.
class PredicateOnSqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    // An in-memory database lives only as long as its connection, so each test starts with a fresh
    // table.
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The names hold the characters that LIKE and GLOB treat specially (_, *, %, [ and ?), and
    // "abc" and "ABC" differ only in case. Rows 2 and 6 have no `n`, for the NULL checks.
    const char* setup =
        "CREATE TABLE t (id integer, name text, n integer NULL);"
        "INSERT INTO t VALUES (1, 'abc', 1), (2, 'ABC', NULL), (3, 'a_c', 3), (4, 'a*c', 4),"
        " (5, '50%', 5), (6, '[x]', NULL), (7, 'a?c', 7);";
    ASSERT_EQ(sqlite3_exec(db_, setup, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  // Sorting by `id` makes the result order fixed, which ElementsAre needs.
  std::vector<int64_t> Ids(const Predicate& p) {
    Selector s = Select("id").From(Table("t"));
    s.Where(p).OrderBy("id");
    return Ids(s);
  }

  // Runs a built statement and returns its first column as integers, in the order SQLite delivers
  // them.
  std::vector<int64_t> Ids(const Selector& s) {
    Statement st = s.Query();
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, st.text.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << st.text << ": " << sqlite3_errmsg(db_);
    // SQLite counts parameters from 1, the argument vector from 0.
    for (size_t i = 0; i < st.args.size(); ++i) {
      int at = static_cast<int>(i + 1);
      // Integers and strings are bound as such, and other kinds arrive as NULL, so the predicates
      // run through here use only those two.
      if (const auto* n = std::get_if<int64_t>(&st.args[i])) {
        sqlite3_bind_int64(stmt, at, *n);
      } else if (const auto* text = std::get_if<std::string>(&st.args[i])) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
        // vector's memory.
        sqlite3_bind_text(stmt, at, text->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, at);
      }
    }
    std::vector<int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt, 0));
    // Statements must be finalized before TearDown, because sqlite3_close refuses to close a
    // connection that still has open ones.
    sqlite3_finalize(stmt);
    return ids;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(PredicateOnSqliteTest, SelectsTheRightRows) {
  using testing::ElementsAre;
  using testing::IsEmpty;
  // GLOB gives _ and % no special meaning, while *, ? and [ must be escaped. An unescaped * would
  // match the whole table instead of row 4 alone.
  EXPECT_THAT(Ids(Contains("name", "_")), ElementsAre(3));
  EXPECT_THAT(Ids(Contains("name", "*")), ElementsAre(4));
  EXPECT_THAT(Ids(Contains("name", "?")), ElementsAre(7));
  EXPECT_THAT(Ids(Contains("name", "%")), ElementsAre(5));
  EXPECT_THAT(Ids(Contains("name", "[x]")), ElementsAre(6));
  EXPECT_THAT(Ids(HasPrefix("name", "a")), ElementsAre(1, 3, 4, 7));  // not "ABC"
  EXPECT_THAT(Ids(HasSuffix("name", "C")), ElementsAre(2));
  // The contrast to the cases above: Like leaves _ as a wildcard for one character and ignores
  // ASCII case, so it finds "abc", "ABC", "a_c", "a*c" and "a?c".
  EXPECT_THAT(Ids(Like("name", "a_c")), ElementsAre(1, 2, 3, 4, 7));
  EXPECT_THAT(Ids(In("id", std::vector<Value>{})), IsEmpty());
  EXPECT_THAT(Ids(NotIn("id", std::vector<Value>{})), ElementsAre(1, 2, 3, 4, 5, 6, 7));
  EXPECT_THAT(Ids(NotIn("id", std::vector<int64_t>{1, 2, 3, 4, 5})), ElementsAre(6, 7));
  EXPECT_THAT(Ids(IsNull("n")), ElementsAre(2, 6));
  // AND binds tighter than OR in SQL; the rendered grouping must keep the tree's meaning.
  EXPECT_THAT(Ids(And(Or(EQ("id", 1), EQ("id", 2)), NotNull("n"))), ElementsAre(1));
  // Row 2 has a NULL `n`, so only the first alternative gives a row.
  EXPECT_THAT(Ids(Or(EQ("id", 1), And(EQ("id", 2), NotNull("n")))), ElementsAre(1));
  // The inner OR covers rows 1 to 5 and row 7, so NOT leaves 6. Applied to the first half alone,
  // NOT would give other rows.
  EXPECT_THAT(Ids(Not(Or(LT("id", 6), EQ("id", 7)))), ElementsAre(6));
  EXPECT_THAT(Ids(And(GTE("id", 2), LTE("id", 3), NEQ("id", 2))), ElementsAre(3));
  EXPECT_THAT(Ids(EqualFold("name", "aBc")), ElementsAre(1, 2));
  // This is a comparison with =, not a pattern, so _ matches only itself and "abc" is not found.
  EXPECT_THAT(Ids(EqualFold("name", "a_C")), ElementsAre(3));
  EXPECT_THAT(Ids(ContainsFold("name", "B")), ElementsAre(1, 2));
  EXPECT_THAT(Ids(ContainsFold("name", "A_")), ElementsAre(3));
  EXPECT_THAT(Ids(ContainsFold("name", "0%")), ElementsAre(5));
  // An empty text leaves only wildcards in the pattern, which match each of the seven names.
  EXPECT_THAT(Ids(ContainsFold("name", "")), ElementsAre(1, 2, 3, 4, 5, 6, 7));
}

TEST(SelectorTest, TakeWhereLeavesNoConditionAndPutsBackAsItWas) {
  Selector s = Select("id").From(Table("t"));
  // The second condition is an OR, so putting the taken predicate back must also restore the
  // parentheses it needs beside the AND.
  s.Where(EQ("a", 1)).Where(Or(EQ("b", 2), EQ("c", 3)));
  const std::string before = s.Query().text;
  Predicate taken = s.TakeWhere();
  EXPECT_EQ(s.Query().text, "SELECT `id` FROM `t`");
  s.Where(taken);
  EXPECT_EQ(s.Query().text, before);
}

TEST_F(PredicateOnSqliteTest, StatementsRunAsBuilt) {
  using testing::ElementsAre;
  // SQLite has no OFFSET without LIMIT, so this runs the LIMIT -1 form: of seven rows the first
  // five are skipped.
  Selector offset = Select("id").From(Table("t"));
  offset.OrderBy("id").Offset(5);
  EXPECT_THAT(Ids(offset), ElementsAre(6, 7));
  // Sorted downwards the ids are 7, 6, 5 and so on; skipping one and taking two gives 6 and 5.
  Selector both = Select("id").From(Table("t"));
  both.OrderBy(Desc("id")).Offset(1).Limit(2);
  EXPECT_THAT(Ids(both), ElementsAre(6, 5));

  // A sub-select with its own argument as FROM, and the outer argument after it.
  Selector inner = Select().From(Table("t"));
  // Ids above 2 inside and below 5 outside leave 3 and 4. With the two arguments swapped the
  // conditions would be above 5 and below 2, and nothing would remain.
  inner.Where(GT(inner.C("id"), 2)).As("t1");
  Selector outer = Select().From(inner);
  outer.Select(outer.C("id")).Where(LT(outer.C("id"), 5)).OrderBy(outer.C("id"));
  EXPECT_THAT(Ids(outer), ElementsAre(3, 4));

  // A join on a sub-select, and a grouped count.
  Selector joined = Select().From(Table("t"));
  Selector evens = Select("id").From(Table("t"));
  evens.Where(In("id", std::vector<int64_t>{2, 4, 6})).As("e");
  // Both sides of the join have an `id`, so the selection, the condition and the order all need
  // the qualified name.
  joined.Select(joined.C("id")).Join(evens).On(joined.C("id"), "e.id").OrderBy(joined.C("id"));
  EXPECT_THAT(Ids(joined), ElementsAre(2, 4, 6));

  // The count comes back as a single row, so 5 is the number of rows with a value in `n` and not
  // an id.
  Selector counted = Select().From(Table("t"));
  counted.Where(NotNull("n")).Count();
  EXPECT_THAT(Ids(counted), ElementsAre(5));
  // COUNT(DISTINCT) skips NULL, so rows 2 and 6 do not count and the values 1, 3, 4, 5 and 7
  // remain.
  Selector distinct = Select().From(Table("t"));
  distinct.Distinct().Count(distinct.C("n"));
  EXPECT_THAT(Ids(distinct), ElementsAre(5));
}

}  // namespace
}  // namespace binkeeper::sql
