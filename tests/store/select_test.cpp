/*
 * Checks, against a real database, how the builders made by Select, GroupBy and Aggregate become
 * SQL and how their rows come back. The fixture inserts three projects, and a test then builds a
 * query, runs it through Scan or a typed accessor, and compares both the result and the text that
 * the recording driver kept. Selected fields and clauses live in the query that a builder refers
 * to, so several tests change a query through one handle and run it through another. Tests of
 * early failures empty the driver's record first and then require that it stays empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "store/client.hpp"
#include "store/core/aggregate.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::Row;
using testing::StoreTest;

using Rows = std::vector<std::vector<sql::Value>>;

// The fixture of these tests: three projects with the ids 1, 2 and 3, on which the expected rows
// and counts rest.
class SelectTest : public StoreTest {
 protected:
  // The user "a" appears twice, so that grouping by user gives a = 2 and b = 1. Only row 2 has a
  // target path, which makes it the one row with `move_to_target` set and the only one that a
  // count of `binary_target_path` finds. Another insert here changes the expected sums, counts and
  // row orders throughout.
  void SetUp() override {
    StoreTest::SetUp();
    InsertProject("a");
    InsertProject("b", "/opt/b");
    InsertProject("a");
  }
  // Each call starts a new query, so that the clauses one check adds don't reach the next.
  ProjectQuery Projects() { return ProjectClient(config_).Query(); }
  // The result refers into the driver's record, so a test that runs further statements before
  // comparing has to copy it. With nothing recorded the expectation fails the test, and the static
  // empty string keeps the returned reference valid.
  const std::string& LastText() {
    EXPECT_FALSE(driver_->calls.empty());
    static const std::string none;
    return driver_->calls.empty() ? none : driver_->calls.back().text;
  }
  const Context ctx_ = Context::Background();
};

// Each case runs one way of building a scan on a query of its own and compares the exact SQL as
// well as the rows, since two different statements can return the same rows on this small table.
TEST_F(SelectTest, StatementAndRowsPerBuilder) {
  struct Case {
    const char* name;
    // Takes the query by value, so a case may change it or move from it freely.
    std::function<Error(ProjectQuery, std::vector<Row>*)> scan;
    std::string text;
    Rows rows;
  };
  const Context ctx = ctx_;
  const Case cases[] = {
      {"one field",
       [&](ProjectQuery q, std::vector<Row>* out) { return q.Select({"user"}).Scan(ctx, out); },
       "SELECT `projects`.`user` FROM `projects`",
       {{"a"}, {"b"}, {"a"}}},
      {"a second Select adds to the same query",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // The second Select appends to the fields of the first, in call order, rather than
         // replacing them.
         return q.Select({"user"}).Select({"group"}).Scan(ctx, out);
       },
       "SELECT `projects`.`user`, `projects`.`group` FROM `projects`",
       {{"a", "www"}, {"b", "www"}, {"a", "www"}}},
      {"query operations act on the projection's query",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // The clauses are set through `s` in separate statements with their results dropped,
         // which works because each call changes the underlying query in place. Ids 2 and 3 pass
         // the filter, the offset skips 2 and the limit then leaves 3.
         auto s = std::move(q).Select({"id"});
         s.Where(project::IDIn({2, 3})).Limit(1);
         s.Offset(1);
         s.Unique(true);
         return s.Scan(ctx, out);
       },
       "SELECT DISTINCT `projects`.`id` FROM `projects` WHERE `projects`.`id` IN (?, ?) LIMIT 1 "
       "OFFSET 1",
       {{int64_t{3}}}},
      {"aggregate alone",
       [&](ProjectQuery q, std::vector<Row>* out) { return q.Aggregate(Count()).Scan(ctx, out); },
       "SELECT COUNT(*) FROM `projects`",
       {{int64_t{3}}}},
      {"aggregates over columns",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // Over the ids 1, 2 and 3 the sum is 6 and the mean is 6 / 3 = 2.0, a double where the
         // other results are integers. COUNT of a column skips NULLs, hence 1 for
         // `binary_target_path` and not 3.
         return q
             .Aggregate(Sum("id"), Min("id"), Max("id"), Mean("id"), Count("binary_target_path"))
             .Scan(ctx, out);
       },
       "SELECT SUM(`projects`.`id`), MIN(`projects`.`id`), MAX(`projects`.`id`), "
       "AVG(`projects`.`id`), COUNT(`projects`.`binary_target_path`) FROM `projects`",
       {{int64_t{6}, int64_t{1}, int64_t{3}, 2.0, int64_t{1}}}},
      {"aggregates follow the selected fields",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // Without a GROUP BY the statement gives a single row, and SQLite takes the bare `user`
         // column from an arbitrary one of the rows counted. Filtering to id 2 leaves one
         // candidate, which makes "b" a definite answer.
         q.Where(project::ID(2));
         return q.Select({"user"}).Aggregate(As(Count(), "n")).Scan(ctx, out);
       },
       "SELECT `projects`.`user`, COUNT(*) AS `n` FROM `projects` WHERE `projects`.`id` = ?",
       {{"b", int64_t{1}}}},
      {"Select on a projection drops its aggregates",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // Only the aggregate goes: the new field is still added to the same query, so the scan
         // lists all three users instead of a count.
         auto counted = q.Aggregate(Count());
         return counted.Select({"user"}).Scan(ctx, out);
       },
       "SELECT `projects`.`user` FROM `projects`",
       {{"a"}, {"b"}, {"a"}}},
      {"group by one field",
       [&](ProjectQuery q, std::vector<Row>* out) {
         return q.GroupBy("user").Aggregate(Count()).Scan(ctx, out);
       },
       "SELECT `projects`.`user`, COUNT(*) FROM `projects` GROUP BY `projects`.`user`",
       {{"a", int64_t{2}}, {"b", int64_t{1}}}},
      {"group by two fields without aggregates",
       [&](ProjectQuery q, std::vector<Row>* out) {
         return q.GroupBy("user", "group").Scan(ctx, out);
       },
       "SELECT `projects`.`user`, `projects`.`group` FROM `projects` GROUP BY `projects`.`user`, "
       "`projects`.`group`",
       {{"a", "www"}, {"b", "www"}}},
      {"group by replaces the selected fields and keeps the query's clauses",
       [&](ProjectQuery q, std::vector<Row>* out) {
         (void)q.Select({"id"});
         // Row 3 also belongs to "a", so a lost filter would show as a maximum of 3 instead of 1.
         // The earlier selection of `id` must leave no trace in the statement, while the filter,
         // order, limit and DISTINCT must all remain.
         q.Where(project::IDIn({1, 2})).Order(project::ByUser()).Limit(5).Unique(true);
         return q.GroupBy("user").Aggregate(Max("id")).Scan(ctx, out);
       },
       "SELECT DISTINCT `projects`.`user`, MAX(`projects`.`id`) FROM `projects` WHERE "
       "`projects`.`id` IN (?, ?) GROUP BY `projects`.`user` ORDER BY `projects`.`user` ASC "
       "LIMIT 5",
       {{"a", int64_t{1}}, {"b", int64_t{2}}}},
      {"group by on a projection",
       [&](ProjectQuery q, std::vector<Row>* out) {
         // The grouping takes the place of the selected `id`. SQLite has no boolean storage class,
         // so an untyped Row holds the flag as 0 or 1: rows 1 and 3 count under 0, row 2 under 1.
         return q.Select({"id"}).GroupBy("move_to_target").Aggregate(Count()).Scan(ctx, out);
       },
       "SELECT `projects`.`move_to_target`, COUNT(*) FROM `projects` GROUP BY "
       "`projects`.`move_to_target`",
       {{int64_t{0}, int64_t{2}}, {int64_t{1}, int64_t{1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> out;
    Error err = c.scan(Projects(), &out);
    // Stops at a failed scan, because the text and rows compared below would then say nothing
    // about the case.
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(LastText(), c.text);
    Rows rows;
    // Unwraps the rows to plain values, so that one comparison covers their number, order, types
    // and contents.
    for (auto& r : out) rows.push_back(r.values);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(SelectTest, LogentryGroupingByTheForeignKey) {
  // Entries x and y belong to project 1 and z to none, so the foreign key yields one NULL group
  // and one group of two.
  Exec(
      "INSERT INTO logentries (date, content, project_logentries) VALUES "
      "('2024-03-05 14:07:09+00:00', 'x', 1), ('2024-03-05 14:07:09+00:00', 'y', 1), "
      "('2024-03-05 14:07:09+00:00', 'z', NULL)");
  // An sql::Value as the first element can hold the NULL key as well as the integer one.
  std::vector<std::tuple<sql::Value, int64_t>> out;
  Error err = LogentryClient(config_)
                  .Query()
                  .GroupBy("project_logentries")
                  .Aggregate(Count())
                  .Scan(ctx_, &out);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(LastText(),
            "SELECT `logentries`.`project_logentries`, COUNT(*) FROM `logentries` GROUP BY "
            "`logentries`.`project_logentries`");
  // GROUP BY puts all NULLs in one group, and SQLite sorts NULL before any number, so that group
  // comes first.
  EXPECT_EQ(out, (std::vector<std::tuple<sql::Value, int64_t>>{{sql::Null{}, 1}, {int64_t{1}, 2}}));
  // MAX over a text column compares the strings, so of x, y and z it returns "z".
  EXPECT_EQ(LogentryClient(config_).Query().Aggregate(Max("content")).StringX(ctx_), "z");
}

TEST_F(SelectTest, ListAccessorsInRowOrder) {
  EXPECT_EQ(Projects().Select({"user"}).StringsX(ctx_), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(LastText(), "SELECT `projects`.`user` FROM `projects`");
  EXPECT_EQ(Projects().Select({"id"}).IntsX(ctx_), (std::vector<int64_t>{1, 2, 3}));
  // Integer columns can be read as doubles; the accessor decides the element type, not the column.
  EXPECT_EQ(Projects().Select({"id"}).Float64sX(ctx_), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Projects().Select({"move_to_target"}).BoolsX(ctx_),
            (std::vector<bool>{false, true, false}));
  EXPECT_EQ(Projects().GroupBy("user").StringsX(ctx_), (std::vector<std::string>{"a", "b"}));
  // Repeated Aggregate calls add up: one grouped field and two counts make three columns. Only one
  // of them is a field, so the check on the number of fields passes and the scan itself reports
  // the mismatch.
  EXPECT_EQ(
      Projects().GroupBy("user").Aggregate(Count()).Aggregate(Count()).Ints(ctx_).error().message(),
      "sql: expected 3 destination arguments in Scan, not 1");
  EXPECT_EQ(Projects().Aggregate(Mean("id")).Float64X(ctx_), 2.0);
}

// The single accessors require exactly one row, so each is run on three rows, one and none, and
// has to tell the two failures apart.
TEST_F(SelectTest, SingleAccessorsOnZeroOneAndThreeRows) {
  struct Case {
    const char* name;
    std::function<Error(ProjectQuery)> run;  // empty error: a value came back
    // The list accessor that the single form names in its error: String on three rows reports
    // "Strings returned 3 results".
    const char* plural;
  };
  const Context ctx = ctx_;
  // Reduces a Result of whatever type to its error, so that accessors with different value types
  // fit in one table.
  auto status = [](auto result) { return result ? Error() : result.error(); };
  const Case cases[] = {
      {"String", [&](ProjectQuery q) { return status(q.Select({"user"}).String(ctx)); }, "Strings"},
      {"Int", [&](ProjectQuery q) { return status(q.Select({"id"}).Int(ctx)); }, "Ints"},
      {"Float64", [&](ProjectQuery q) { return status(q.Select({"id"}).Float64(ctx)); },
       "Float64s"},
      {"Bool", [&](ProjectQuery q) { return status(q.Select({"move_to_target"}).Bool(ctx)); },
       "Bools"},
      {"grouped String", [&](ProjectQuery q) { return status(q.GroupBy("id").String(ctx)); },
       "Strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three rows.
    EXPECT_EQ(c.run(Projects()).message(),
              std::string("store: ") + c.plural + " returned 3 results when one was expected");
    // One row.
    EXPECT_FALSE(c.run(std::move(Projects().Where(project::ID(2)))));
    // No row.
    Error none = c.run(std::move(Projects().Where(project::ID(9))));
    // An assertion and not an expectation, because the next line dereferences the error as this
    // type.
    ASSERT_TRUE(none.is<NotFoundError>()) << none.message();
    EXPECT_EQ(none.as<NotFoundError>()->label(), "project");
  }
  EXPECT_EQ(Projects().Where(project::ID(2)).Select({"user"}).StringX(ctx_), "b");
  EXPECT_EQ(Projects().Where(project::ID(2)).Select({"id"}).IntX(ctx_), 2);
  EXPECT_EQ(Projects().Where(project::ID(2)).Select({"move_to_target"}).BoolX(ctx_), true);
  // Needs no filter: an ungrouped count gives one row however many rows it counts.
  EXPECT_EQ(Projects().Aggregate(Count()).IntX(ctx_), 3);
  EXPECT_EQ(LastText(), "SELECT COUNT(*) FROM `projects`");
  // The X forms treat not-found as fatal too.
  EXPECT_THROW(Projects().Where(project::ID(9)).Select({"user"}).StringX(ctx_), FatalError);
  // Id 9 matches no row, so the text column `user` is never converted to an integer and the
  // failure is the missing row.
  EXPECT_THROW(Projects().Where(project::ID(9)).GroupBy("user").IntX(ctx_), FatalError);
  // The log entries' label.
  EXPECT_EQ(LogentryClient(config_).Query().Select({"content"}).String(ctx_).error().message(),
            "store: logentry not found");
}

TEST_F(SelectTest, TypedListsOverManyFieldsFailBeforeAnyStatement) {
  // Drops what was recorded before, so that the check for an empty record speaks only of the calls
  // below.
  driver_->calls.clear();
  auto two = [&] { return Projects().Select({"user", "group"}); };
  EXPECT_EQ(two().Strings(ctx_).error().message(),
            "store: Strings is not achievable when selecting more than 1 field");
  // The single form goes through the list form, so its message names Strings as well; Float64
  // below likewise reports Float64s.
  EXPECT_EQ(two().String(ctx_).error().message(),
            "store: Strings is not achievable when selecting more than 1 field");
  EXPECT_EQ(two().Ints(ctx_).error().message(),
            "store: Ints is not achievable when selecting more than 1 field");
  EXPECT_EQ(two().Float64(ctx_).error().message(),
            "store: Float64s is not achievable when selecting more than 1 field");
  EXPECT_EQ(two().Bools(ctx_).error().message(),
            "store: Bools is not achievable when selecting more than 1 field");
  EXPECT_EQ(Projects().GroupBy("user", "group").Strings(ctx_).error().message(),
            "store: Strings is not achievable when selecting more than 1 field");
  EXPECT_THROW(two().StringsX(ctx_), FatalError);
  // The number of fields is known from the builder alone, so the refusal has to come before the
  // database is asked.
  EXPECT_TRUE(driver_->calls.empty());
  // Aggregates do not count as fields.
  EXPECT_EQ(Projects().Select({"user"}).Aggregate(Count()).Strings(ctx_).error().message(),
            "sql: expected 2 destination arguments in Scan, not 1");
}

// Names are checked against the entity's own columns while the statement is being built, so a bad
// one never gets into SQL text.
TEST_F(SelectTest, BadNamesAndBrokenStatementsFailBeforeAnyStatement) {
  driver_->calls.clear();
  std::vector<Row> out;
  struct Case {
    const char* name;
    std::function<Error()> scan;
    std::string message;
  };
  // The name with a quote in it shows that the message escapes what it repeats.
  // `project_logentries` is a real column, but of the other table, and is refused here just like
  // an unknown name.
  const Case cases[] = {
      {"aggregate over a bad column",
       [&] { return Projects().Aggregate(Sum("nope")).Scan(ctx_, &out); },
       "store: invalid field \"nope\" for query"},
      {"grouped aggregate over a bad column",
       [&] { return Projects().GroupBy("user").Aggregate(Max("us\"er")).Scan(ctx_, &out); },
       "store: invalid field \"us\\\"er\" for query"},
      {"foreign key of log entries is no project column",
       [&] { return Projects().Aggregate(Count("project_logentries")).Scan(ctx_, &out); },
       "store: invalid field \"project_logentries\" for query"},
      {"bad grouped field",
       [&] { return Projects().GroupBy("nope").Aggregate(Count()).Scan(ctx_, &out); },
       "store: invalid field \"nope\" for query"},
      {"bad selected field",
       [&] {
         return Projects().Select({"user", "nope"}).Scan(ctx_, &out);
       },
       "store: invalid field \"nope\" for query"},
      {"null aggregate function",
       [&] { return Projects().Aggregate(AggregateFunc()).Scan(ctx_, &out); },
       "store: uninitialized aggregate function"},
      {"null aggregate function in a grouping",
       [&] { return Projects().GroupBy("user").Aggregate(AggregateFunc()).Scan(ctx_, &out); },
       "store: uninitialized aggregate function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.scan();
    EXPECT_EQ(err.message(), c.message);
    // Bad names have to be recognizable by type as validation errors; for the null aggregate only
    // the message is checked.
    if (c.message.find("invalid field") != std::string::npos) {
      EXPECT_TRUE(err.is<ValidationError>());
    }
  }
  EXPECT_TRUE(driver_->calls.empty());
  // One list is shared by all cases, so this shows that no failed scan left a row in it.
  EXPECT_TRUE(out.empty());
}

TEST_F(SelectTest, BuildersKeptInVariablesRunLater) {
  // Each builder outlives the query and client expressions that made it.
  auto projection = ProjectClient(config_).Query().Select({"user"});
  auto grouping = ProjectClient(config_).Query().GroupBy("user");
  auto aggregate = ProjectClient(config_).Query().Aggregate(Count());
  // Changes the kept builder in place, so the dropped result doesn't matter: the scan below gets
  // the count as its second column.
  grouping.Aggregate(Count());
  auto ids = [&] {
    ProjectQuery local = Projects();
    // The returned projection has to keep the query alive by itself, since `local` is gone before
    // IntsX runs.
    return local.Select({"id"});  // a projection of a query that goes out of scope
  }();

  std::vector<std::string> users;
  ASSERT_FALSE(projection.Scan(ctx_, &users));
  EXPECT_EQ(users, (std::vector<std::string>{"a", "b", "a"}));
  std::vector<std::tuple<std::string, int64_t>> groups;
  ASSERT_FALSE(grouping.Scan(ctx_, &groups));
  EXPECT_EQ(groups, (std::vector<std::tuple<std::string, int64_t>>{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(aggregate.IntX(ctx_), 3);
  EXPECT_EQ(ids.IntsX(ctx_), (std::vector<int64_t>{1, 2, 3}));

  // A copy of a projection runs on the same query.
  auto copy = projection;
  // The copy shares its query with the original, so a filter set through the copy also narrows
  // `projection` to row 2, user "b". Clone is the call for an independent one.
  copy.Where(project::ID(2));
  EXPECT_EQ(projection.StringsX(ctx_), std::vector<std::string>{"b"});
}

// A projection runs, many others of different shapes follow on the same thread, and the first runs
// again. It must give the same text and rows, which shows that a builder doesn't depend on its
// shared selection still being there.
TEST_F(SelectTest, AKeptProjectionOutlivesTheSharedSelectionsOfOtherShapes) {
  auto projection = Projects().Select({"user", "group"});
  projection.Order(project::ByUser());
  std::vector<std::tuple<std::string, std::string>> first;
  ASSERT_FALSE(projection.Scan(ctx_, &first)) << "first run";
  EXPECT_EQ(first, (std::vector<std::tuple<std::string, std::string>>{
                       {"a", "www"}, {"a", "www"}, {"b", "www"}}));
  // A copy, since the loop below adds to the record that LastText refers into.
  const std::string text = LastText();
  EXPECT_EQ(text,
            "SELECT `projects`.`user`, `projects`.`group` FROM `projects` ORDER BY "
            "`projects`.`user` ASC");

  // More shapes than are kept per thread, so that the first one's is dropped and made anew.
  const auto columns = ProjectEntity::Columns();
  int shapes = 0;
  // Ordered pairs count as different shapes, because the column order changes the text. Nine
  // columns give 9 * 8 = 72 shapes.
  for (auto a : columns) {
    for (auto b : columns) {
      if (a == b) continue;
      auto other = Projects().Select({std::string(a), std::string(b)});
      std::vector<Row> rows;
      ASSERT_FALSE(other.Scan(ctx_, &rows)) << a << ", " << b;
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(LastText(), "SELECT `projects`.`" + std::string(a) + "`, `projects`.`" +
                                std::string(b) + "` FROM `projects`");
      ++shapes;
    }
  }
  // Guards the premise of the test. With eight columns the loop would make only 8 * 7 = 56 shapes,
  // and the second run would no longer prove anything about a dropped selection.
  ASSERT_GT(shapes, 64);

  std::vector<std::tuple<std::string, std::string>> again;
  ASSERT_FALSE(projection.Scan(ctx_, &again)) << "second run";
  EXPECT_EQ(LastText(), text);
  EXPECT_EQ(again, first);
}

TEST_F(SelectTest, AScanWithoutADestinationFailsBeforeAnyStatement) {
  driver_->calls.clear();
  // A typed null pointer, because Scan deduces the element type from its argument and a bare
  // nullptr would give it none.
  std::vector<std::string>* none = nullptr;
  EXPECT_EQ(Projects().Select({"user"}).Scan(ctx_, none).message(),
            "store: Scan called without a destination");
  EXPECT_EQ(Projects().GroupBy("user").Scan(ctx_, none).message(),
            "store: Scan called without a destination");
  EXPECT_THROW(Projects().Select({"user"}).ScanX(ctx_, none), FatalError);
  EXPECT_THROW(Projects().GroupBy("user").ScanX(ctx_, none), FatalError);
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(SelectTest, ScanAppendsToTheList) {
  std::vector<std::string> users = {"before"};
  // An empty Select adds no field, so the row still has one column and fits a string. The row
  // found is added behind the element already in the list.
  ASSERT_FALSE(Projects().Select({"user"}).Where(project::ID(2)).Select({}).Scan(ctx_, &users));
  EXPECT_EQ(users, (std::vector<std::string>{"before", "b"}));
}

TEST_F(SelectTest, RowsWithMoreColumnsThanTheElementFail) {
  // This element has to survive the failed scan, which shows that an error leaves the caller's
  // list as it was.
  std::vector<std::string> users = {"kept"};
  Error err = Projects().Select({"user", "group"}).Scan(ctx_, &users);
  EXPECT_EQ(err.message(), "sql: expected 2 destination arguments in Scan, not 1");
  // A tuple counts by its elements, so a tuple of one is as short for two columns as a plain
  // string.
  std::vector<std::tuple<std::string>> one;
  EXPECT_EQ(Projects().Select({"user", "group"}).Scan(ctx_, &one).message(),
            "sql: expected 2 destination arguments in Scan, not 1");
  EXPECT_EQ(users, std::vector<std::string>{"kept"});
}

TEST_F(SelectTest, RecordsTakeTheColumnsByName) {
  std::vector<Project> projects;
  ASSERT_FALSE(Projects().Select({"user", "binary_target_path"}).Scan(ctx_, &projects));
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[1].User, "b");
  EXPECT_EQ(projects[1].BinaryTargetPath, "/opt/b");
  // `id` was not selected, so the member keeps its default although the row in the table has id 2.
  EXPECT_EQ(projects[1].ID, 0);

  std::vector<Project> groups;
  ASSERT_FALSE(Projects().GroupBy("user").Aggregate(As(Count(), "n")).Scan(ctx_, &groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].User, "a");
  // A record has no member for the alias `n`, so the count is kept beside the members and read
  // back by name. The value comes as a std::any holding an int64_t, and a cast to any other type
  // would throw.
  EXPECT_EQ(std::any_cast<int64_t>(groups[0].Value("n").value()), 2);
}

TEST_F(SelectTest, AllAfterSelectFillsOnlyTheChosenMembers) {
  auto projection = Projects().Select({"user"});
  auto records = projection.AllX(ctx_);
  // Fetching records adds `id` in front of the chosen fields, unlike Scan, which selects exactly
  // what was asked for. The members that were not selected keep their defaults.
  EXPECT_EQ(LastText(), "SELECT `projects`.`id`, `projects`.`user` FROM `projects`");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]->ID, 2);
  EXPECT_EQ(records[1]->User, "b");
  EXPECT_EQ(records[1]->Group, "");
  EXPECT_EQ(records[1]->BinaryTargetPath, "");
  EXPECT_EQ(records[1]->CreateTime, Time());

  // The query a projection was made from sees the selected fields too.
  ProjectQuery q = Projects();
  (void)q.Select({"group"});
  // The Select above dropped its projection, yet the field stays, because it was recorded in the
  // query that `q` shares with it.
  EXPECT_EQ(q.FirstX(ctx_)->Group, "www");
  EXPECT_EQ(LastText(), "SELECT `projects`.`id`, `projects`.`group` FROM `projects` LIMIT 1");

  // A clone of a projection's query takes the fields along.
  EXPECT_EQ(projection.Clone().AllX(ctx_).size(), 3u);
  EXPECT_EQ(LastText(), "SELECT `projects`.`id`, `projects`.`user` FROM `projects`");
}

TEST_F(SelectTest, EagerLoadsAskedOnAProjectionReachItsQuery) {
  Exec(
      "INSERT INTO logentries (date, content, project_logentries) VALUES "
      "('2024-03-05 14:07:09+00:00', 'x', 2)");
  auto projects = Projects().Select({"user"});
  // WithLogentries hands back the projection and not a query of entries, so this filter narrows
  // the projects to row 2. OnlyX depends on that, as it accepts exactly one record.
  projects.WithLogentries().Where(project::ID(2));
  auto project = projects.OnlyX(ctx_);
  EXPECT_EQ(project->User, "b");
  ASSERT_EQ(project->Edges.LogentriesOrErr().value().size(), 1u);

  auto entries = LogentryClient(config_).Query().Select({"content"});
  // The key to the project is not among the selected fields; the eager load has to bring it along
  // by itself for the edge to be filled.
  entries.WithProject();
  auto entry = entries.OnlyX(ctx_);
  EXPECT_EQ(entry->Content, "x");
  ASSERT_NE(entry->Edges.ProjectOrErr().value(), nullptr);
  EXPECT_EQ(entry->Edges.ProjectOrErr().value()->User, "b");
}

// Typed scans go through the interceptor chain like other queries, so an interceptor can observe
// one, replace its result or refuse it.
TEST_F(SelectTest, ScansPassTheInterceptorsUnderTheirOperationName) {
  std::vector<std::string> seen;
  auto spy = InterceptFunc([&seen](Querier next) -> Querier {
    return [&seen, next](const Context& inner, Query& query) {
      auto qc = QueryFromContext(inner);
      // Records the operation name together with the dynamic type, since an interceptor gets only
      // a Query reference and has to cast it to reach the project query behind a projection or
      // grouping.
      seen.push_back((qc ? qc->Op : "none") + "/" +
                     (dynamic_cast<ProjectQuery*>(&query) ? "ProjectQuery" : "other"));
      return next(inner, query);
    };
  });
  ProjectQuery q(config_, {spy});
  (void)q.Select({"user"}).StringsX(ctx_);
  (void)ProjectQuery(config_, {spy}).GroupBy("user").StringsX(ctx_);
  (void)ProjectQuery(config_, {spy}).Aggregate(Count()).IntX(ctx_);
  // An aggregate without a grouping runs under the name Select, because it is a projection with no
  // fields.
  EXPECT_EQ(seen, (std::vector<std::string>{"Select/ProjectQuery", "GroupBy/ProjectQuery",
                                            "Select/ProjectQuery"}));

  // An interceptor may replace the result of a typed scan.
  auto replace = InterceptFunc([](Querier next) -> Querier {
    return [next](const Context& inner, Query& query) -> Result<Value> {
      BK_TRY(next(inner, query));
      // The value must have the type the scan would have produced, here a list of strings. StringX
      // takes its single value from this list, so it succeeds although the table has three rows.
      return Value(std::vector<std::string>{"replaced"});
    };
  });
  EXPECT_EQ(ProjectQuery(config_, {replace}).Select({"user"}).StringX(ctx_), "replaced");
  EXPECT_EQ(ProjectQuery(config_, {replace}).GroupBy("user").StringsX(ctx_),
            std::vector<std::string>{"replaced"});

  // A failing interceptor ends the scan with its own error.
  auto refuse = InterceptFunc([](Querier) -> Querier {
    // Never calls the next querier, so the error is the chain's whole result and must reach the
    // caller without added text.
    return [](const Context&, Query&) -> Result<Value> {
      return std::unexpected(NewError("refused"));
    };
  });
  EXPECT_EQ(ProjectQuery(config_, {refuse}).GroupBy("user").Strings(ctx_).error().message(),
            "refused");
}

TEST_F(SelectTest, DriverErrorsComeBackUnchanged) {
  // Set only after SetUp has inserted its rows, so that the failure falls on the scans alone.
  driver_->fail_queries = true;
  EXPECT_EQ(Projects().Select({"user"}).Strings(ctx_).error().message(), "disk I/O error");
  EXPECT_EQ(Projects().GroupBy("user").Strings(ctx_).error().message(), "disk I/O error");
}

TEST_F(SelectTest, AStoreWithoutADriverFailsClearly) {
  // A default config has no driver. Building on it still works, and the error appears only when a
  // scan runs, with a message that tells the caller how to supply one.
  store::config empty;
  EXPECT_EQ(ProjectClient(empty).Query().Select({"user"}).Strings(ctx_).error().message(),
            "store: the client has no driver (open the store with Open or give the Driver option)");
  EXPECT_EQ(ProjectClient(empty).Query().GroupBy("user").Strings(ctx_).error().message(),
            "store: the client has no driver (open the store with Open or give the Driver option)");
}

}  // namespace
}  // namespace binkeeper::store
