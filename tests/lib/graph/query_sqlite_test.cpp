// Node queries and counts against a real SQLite file.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/graph/query.hpp"
#include "lib/sql/open.hpp"
#include "lib/sql/pool.hpp"

namespace binkeeper::graph {
namespace {

using sql::Holder;
using sql::Value;
using testing::ElementsAre;

// Half a second past the full second and one hour ahead of UTC: 14:07:09.5+01:00 on 2024-03-05. A
// round trip that dropped the fraction or the offset would show. The second time has neither.
const Time kBorn1 = Time::Unix(1709644029, 500000000, 3600);
const Time kBorn2 = Time::Unix(1709644030, 0, 0);

// Gives each test a new database file with three parents, named a, b and a, and four children. The
// tests depend on these rows and on their ids being 1, 2 and 3 in insertion order.
class GraphSqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "binkeeper-graph-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the path is
    // copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto db = sql::Open("sqlite3",
                        "file:" + (dir_ / "graph.db").string() + "?mode=rwc&cache=private&_fk=1");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
    // The declared types matter beyond storage: they decide which typed holder a fetch uses for a
    // column that the caller doesn't recognise.
    Exec(
        "CREATE TABLE `parents` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` text "
        "NOT NULL, `born` datetime NOT NULL, `active` bool NOT NULL, `score` real NULL, `data` "
        "blob NULL)");
    Exec(
        "CREATE TABLE `children` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` text "
        "NOT NULL, `parent_children` integer NULL REFERENCES `parents` (`id`))");
    Exec("INSERT INTO `parents` (`name`, `born`, `active`, `score`, `data`) VALUES (?, ?, ?, ?, ?)",
         {"a", kBorn1, true, 1.5, sql::Null{}});
    // This row holds the opposite of its neighbours: no score but a blob, while the others have a
    // score and no blob. Anything carried over from one row to the next becomes visible.
    Exec("INSERT INTO `parents` (`name`, `born`, `active`, `score`, `data`) VALUES (?, ?, ?, ?, ?)",
         {"b", kBorn2, false, sql::Null{}, sql::Blob{{0x00, 0xff}}});
    Exec("INSERT INTO `parents` (`name`, `born`, `active`, `score`, `data`) VALUES (?, ?, ?, ?, ?)",
         {"a", kBorn2, true, 2.5, sql::Null{}});
    // Parent 1 has two children, parent 3 has one and parent 2 none, while c4 has no parent. A
    // join thus yields a duplicate and also leaves rows out on both sides.
    for (auto [name, parent] : std::vector<std::pair<const char*, Value>>{
             {"c1", int64_t{1}}, {"c2", int64_t{1}}, {"c3", int64_t{3}}, {"c4", sql::Null{}}}) {
      Exec("INSERT INTO `children` (`name`, `parent_children`) VALUES (?, ?)", {name, parent});
    }
  }

  void TearDown() override {
    // The pointer is still null when setup stopped before the database was opened. Closing comes
    // before the directory is removed, and a failed close doesn't prevent the removal.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }

  void Exec(const std::string& query, std::vector<Value> args = {}) {
    auto result = db_->Exec(Context::Background(), query, args);
    // A failed assertion here leaves this helper but not its caller, which runs on with the test
    // marked as failed.
    ASSERT_TRUE(result.has_value()) << query << ": " << result.error().message();
  }

  // Every connection is back in the pool: no rows were left open.
  void ExpectNoOpenRows() {
    // Stats belongs to the pool and not to the driver interface that db_ is held by, hence the
    // cast.
    auto* pool = dynamic_cast<sql::Pool*>(db_.get());
    ASSERT_NE(pool, nullptr);
    sql::PoolStats stats = pool->Stats();
    // A result set left open would keep its connection in use, so that open would exceed idle.
    EXPECT_EQ(stats.open, stats.idle);
  }

  // Sets the id column apart from the fetched ones, so a count can fall back on it when the column
  // list is empty.
  static QuerySpec Spec(std::string table, std::vector<std::string> columns) {
    QuerySpec spec;
    spec.node.table = std::move(table);
    spec.node.columns = std::move(columns);
    spec.node.id.column = "id";
    return spec;
  }

  // A spec whose callbacks recognise no column (every holder AnyValue) and keep each scanned
  // row.
  static QuerySpec Collecting(QuerySpec spec, std::vector<std::vector<Holder>>* rows) {
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return std::vector<Holder>(columns.size(), sql::AnyValue{});
    };
    spec.assign = [rows](const std::vector<std::string>&, std::vector<Holder>& values) {
      // Stores a copy of the row, because the same holders are filled again for the next one.
      rows->push_back(values);
      return Error();
    };
    return spec;
  }

  // Needs the id as the first column and its holder turned into NullInt64; std::get throws on
  // another alternative.
  static std::vector<int64_t> Ids(const std::vector<std::vector<Holder>>& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows) ids.push_back(std::get<sql::NullInt64>(row.at(0)).Int64);
    return ids;
  }

  std::filesystem::path dir_;
  std::shared_ptr<sql::Driver> db_;
};

// The callbacks offer AnyValue for all six columns. Five of them are expected back as typed
// holders matching integer, text, datetime, bool and real.
TEST_F(GraphSqliteTest, UnrecognisedHoldersFollowTheDeclaredTypes) {
  std::vector<std::vector<Holder>> rows;
  QuerySpec spec =
      Collecting(Spec("parents", {"id", "name", "born", "active", "score", "data"}), &rows);
  spec.order = [](sql::Selector& s) { s.OrderBy(s.C("id")); };
  ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
  ASSERT_EQ(rows.size(), 3u);

  const std::vector<Holder>& first = rows[0];
  EXPECT_EQ(std::get<sql::NullInt64>(first[0]).Int64, 1);
  EXPECT_EQ(std::get<sql::NullString>(first[1]).String, "a");
  const auto& born = std::get<sql::NullTime>(first[2]);
  EXPECT_TRUE(born.Valid);
  EXPECT_EQ(born.Time, kBorn1);  // the same instant and the same offset
  EXPECT_TRUE(std::get<sql::NullBool>(first[3]).Bool);
  EXPECT_EQ(std::get<sql::NullFloat64>(first[4]).Float64, 1.5);
  // A blob column has no typed holder; it stays as the driver read it.
  EXPECT_EQ(std::get<sql::AnyValue>(first[5]).value, Value(sql::Null{}));

  // A NULL in a typed column keeps its typed holder and is marked by Valid being false.
  const std::vector<Holder>& second = rows[1];
  EXPECT_FALSE(std::get<sql::NullBool>(second[3]).Bool);
  EXPECT_FALSE(std::get<sql::NullFloat64>(second[4]).Valid);
  EXPECT_EQ(std::get<sql::AnyValue>(second[5]).value, Value(sql::Blob{{0x00, 0xff}}));
  ExpectNoOpenRows();
}

// scan_values runs once per fetch, so one set of holders serves all the rows and must be reset by
// each scan.
TEST_F(GraphSqliteTest, HoldersAreMadeOnceAndCarryNothingToTheNextRow) {
  int made = 0;
  std::vector<std::pair<bool, Value>> seen;  // score's validity, data's value
  QuerySpec spec = Spec("parents", {"id", "score", "data"});
  spec.scan_values = [&made](const std::vector<std::string>& columns) {
    ++made;
    return std::vector<Holder>(columns.size(), sql::AnyValue{});
  };
  spec.assign = [&seen](const std::vector<std::string>&, std::vector<Holder>& values) {
    seen.emplace_back(std::get<sql::NullFloat64>(values[1]).Valid,
                      std::get<sql::AnyValue>(values[2]).value);
    // Taking a value away leaves nothing wrong for the next row.
    std::get<sql::AnyValue>(values[2]).value = sql::Value(std::string("taken"));
    return Error();
  };
  spec.order = [](sql::Selector& s) { s.OrderBy(s.C("id")); };
  ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
  EXPECT_EQ(made, 1);
  // The middle row's missing score and its blob don't leak into the third row, and the "taken"
  // text put in by assign shows up nowhere.
  const std::vector<std::pair<bool, Value>> want = {
      {true, sql::Null{}}, {false, sql::Blob{{0x00, 0xff}}}, {true, sql::Null{}}};
  EXPECT_EQ(seen, want);

  // No row, no holders.
  made = 0;
  // With no match, the holders are not even requested, as they are made when the first row
  // arrives.
  spec.predicate = [](sql::Selector& s) { s.Where(sql::EQ(s.C("name"), "nobody")); };
  ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
  EXPECT_EQ(made, 0);
  ExpectNoOpenRows();
}

TEST_F(GraphSqliteTest, RecognisedHoldersAreKept) {
  // The caller's own holder for "active" is an integer one; it must not be replaced.
  std::vector<int64_t> active;
  QuerySpec spec = Spec("parents", {"id", "active"});
  spec.scan_values = [](const std::vector<std::string>&) {
    // Both holders have a concrete type, so the declared bool of "active" doesn't override the
    // second one and the flags arrive as 1, 0 and 1.
    return std::vector<Holder>{sql::NullInt64{}, sql::NullInt64{}};
  };
  spec.assign = [&active](const std::vector<std::string>& columns, std::vector<Holder>& values) {
    EXPECT_THAT(columns, ElementsAre("id", "active"));
    active.push_back(std::get<sql::NullInt64>(values[1]).Int64);
    return Error();
  };
  spec.order = [](sql::Selector& s) { s.OrderBy(s.C("id")); };
  ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
  EXPECT_THAT(active, ElementsAre(1, 0, 1));
}

// A limit or offset of 0 means that none is set. An offset alone has to work too, although SQLite
// accepts OFFSET only after a LIMIT.
TEST_F(GraphSqliteTest, PredicateOrderLimitAndOffset) {
  struct Case {
    const char* name;
    int64_t limit, offset;
    bool with_predicate;
    std::vector<int64_t> want;
  } cases[] = {
      {"all", 0, 0, false, {3, 2, 1}},       {"limit", 2, 0, false, {3, 2}},
      {"offset alone", 0, 1, false, {2, 1}}, {"limit and offset", 1, 1, false, {2}},
      {"predicate", 0, 0, true, {3, 1}},     {"predicate and offset", 0, 1, true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Holder>> rows;
    QuerySpec spec = Collecting(Spec("parents", {"id"}), &rows);
    spec.limit = c.limit;
    spec.offset = c.offset;
    if (c.with_predicate) {
      spec.predicate = [](sql::Selector& s) { s.Where(sql::EQ(s.C("name"), "a")); };
    }
    spec.order = [](sql::Selector& s) { s.OrderBy(sql::Desc(s.C("id"))); };
    ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
    EXPECT_EQ(Ids(rows), c.want);

    // The count sees the same rows as the fetch.
    spec.node.columns.clear();
    Result<int64_t> n = CountNodes(Context::Background(), *db_, spec);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, static_cast<int64_t>(c.want.size()));
  }
  ExpectNoOpenRows();
}

TEST_F(GraphSqliteTest, AssignOrScanErrorStopsTheFetch) {
  int assigned = 0;
  QuerySpec spec = Spec("parents", {"id", "name"});
  spec.scan_values = [](const std::vector<std::string>& columns) {
    return std::vector<Holder>(columns.size(), sql::AnyValue{});
  };
  spec.assign = [&assigned](const std::vector<std::string>&, std::vector<Holder>&) {
    // An empty Error means success. The second of three rows fails, and the counter staying at 2
    // shows that the third was never handed over.
    return ++assigned == 2 ? NewError("unexpected type for field name") : Error();
  };
  Error err = QueryNodes(Context::Background(), *db_, spec);
  EXPECT_EQ(err.message(), "unexpected type for field name");
  EXPECT_EQ(assigned, 2);
  ExpectNoOpenRows();

  // A holder that cannot take the column's value fails the scan before assign sees the row.
  assigned = 0;
  spec.scan_values = [](const std::vector<std::string>&) {
    // The second holder is for "name", whose text "a" can't be read as a bool.
    return std::vector<Holder>{sql::NullInt64{}, sql::NullBool{}};
  };
  err = QueryNodes(Context::Background(), *db_, spec);
  EXPECT_TRUE(err);
  EXPECT_EQ(assigned, 0);
  ExpectNoOpenRows();

  // A failing statement comes back as the driver's error.
  QuerySpec missing = Collecting(Spec("nowhere", {"id"}), nullptr);
  EXPECT_THAT(QueryNodes(Context::Background(), *db_, missing).message(),
              testing::HasSubstr("no such table"));
  EXPECT_FALSE(CountNodes(Context::Background(), *db_, missing).has_value());
  ExpectNoOpenRows();
}

// Limit and offset apply to the rows before they are counted, not to the single row that a count
// returns: with three parents, a limit of 2 gives 2 and an offset of 2 gives 1. Distinct pairs of
// name and active are (a, true) and (b, false), hence 2.
TEST_F(GraphSqliteTest, Counts) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    bool unique;
    int64_t limit, offset;
    int64_t want;
  } cases[] = {
      {"ids", {}, false, 0, 0, 3},
      {"distinct ids", {}, true, 0, 0, 3},
      {"a column", {"name"}, false, 0, 0, 3},
      {"a column, distinct", {"name"}, true, 0, 0, 2},
      {"NULLs are not counted", {"score"}, false, 0, 0, 2},
      {"several columns", {"name", "active"}, false, 0, 0, 3},
      {"several columns, distinct", {"name", "active"}, true, 0, 0, 2},
      {"limit bounds the counted rows", {}, false, 2, 0, 2},
      {"offset skips counted rows", {}, false, 0, 2, 1},
      {"offset past the end", {}, false, 0, 5, 0},
      {"distinct under a limit", {"name"}, true, 5, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuerySpec spec = Spec("parents", c.columns);
    spec.unique = c.unique;
    spec.limit = c.limit;
    spec.offset = c.offset;
    spec.order = [](sql::Selector& s) { s.OrderBy(s.C("no_such_column")); };  // never rendered
    Result<int64_t> n = CountNodes(Context::Background(), *db_, spec);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, c.want);
  }
  ExpectNoOpenRows();
}

TEST_F(GraphSqliteTest, SourceStatementOfATraversal) {
  // From children to their parents: parent 1 has two children, so it comes twice unless the
  // query is unique.
  auto source = [] {
    sql::Selector children = sql::Select().From(sql::Table("children"));
    children.Select(children.C("parent_children"));
    auto s = std::make_shared<sql::Selector>(sql::Select().From(sql::Table("parents")));
    // The join matches parent 1 through c1 and c2 and parent 3 through c3. The NULL of c4 equals
    // no id, so it adds nothing.
    s->Join(children.As("t1")).On(s->C("id"), "t1.parent_children");
    return s;
  };
  for (bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "not unique");
    std::vector<std::vector<Holder>> rows;
    QuerySpec spec = Collecting(Spec("parents", {"id", "name"}), &rows);
    // The fetch and the count below both start from this one selector, so the count also checks
    // that it is still usable after a fetch.
    spec.from = source();
    spec.unique = unique;
    spec.order = [](sql::Selector& s) { s.OrderBy(s.C("id")); };
    ASSERT_FALSE(QueryNodes(Context::Background(), *db_, spec));
    // Unique folds the two hits on parent 1 into one, and the count has to agree: 2 with it, 3
    // without.
    std::vector<int64_t> want = unique ? std::vector<int64_t>{1, 3} : std::vector<int64_t>{1, 1, 3};
    EXPECT_EQ(Ids(rows), want);

    spec.node.columns.clear();
    Result<int64_t> n = CountNodes(Context::Background(), *db_, spec);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, static_cast<int64_t>(want.size()));
  }
  ExpectNoOpenRows();
}

}  // namespace
}  // namespace binkeeper::graph
