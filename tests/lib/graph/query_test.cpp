/*
 * Checks how a query specification becomes SQL and how the resulting rows are fetched. The first
 * tests build a query and a count from one spec and compare text and arguments, with no database
 * behind them. Others cover the kept column selections and the choice of a holder from a declared
 * column type. The fetch tests run QueryNodes and CountNodes against a small recording driver:
 * RecordingDb notes the statement text and hands out RecordingRows, which report their closing to
 * a counter in the database object. That counter outlives the rows, so it can be read after the
 * fetch has returned or thrown.
 */
#include "lib/graph/query.hpp"

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace binkeeper::graph {
namespace {

using sql::Holder;
using sql::Value;

// Writes the arguments on one line with a type prefix, so that a number and a string of the same
// digits differ: "root" and 2 give "s:root i:2". Alternatives other than int64_t and std::string
// come out as "other", without their value.
std::string ArgsText(const std::vector<Value>& args) {
  std::string out;
  for (const Value& v : args) {
    if (!out.empty()) out += ' ';
    if (const auto* n = std::get_if<int64_t>(&v)) {
      out += "i:" + std::to_string(*n);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      out += "s:" + *s;
    } else {
      out += "other";
    }
  }
  return out;
}

// Leaves the callbacks, predicate, order and limits unset, which is enough for building
// statements. Tests that fetch rows must add scan_values and assign themselves.
QuerySpec ProjectsSpec(std::vector<std::string> columns) {
  QuerySpec spec;
  spec.node.table = "projects";
  spec.node.columns = std::move(columns);
  spec.node.id = FieldSpec{.column = "id", .type = FieldType::kInt64};
  return spec;
}

// The source a traversal from projects to their log entries hands over.
std::shared_ptr<sql::Selector> LogentriesOfUser(const std::string& user) {
  // The inner statement carries its own argument, the user. Inside the join it is rendered before
  // the outer WHERE, so its argument comes first: "s:u i:1" in the case that adds id > 1.
  sql::Selector projects = sql::Select().From(sql::Table("projects"));
  projects.Select(projects.C("id")).Where(sql::EQ(projects.C("user"), user));
  auto source = std::make_shared<sql::Selector>(sql::Select().From(sql::Table("logentries")));
  source->Join(projects.As("t1")).On(source->C("project_logentries"), "t1.id");
  return source;
}

TEST(QuerySelectorTest, StatementsOfQueryAndCount) {
  // The expected counts follow a pattern: with at most one column and no limit or offset, that
  // column or the id is counted directly; several columns, a limit or an offset put the query into
  // a subselect under COUNT(*).
  struct Case {
    const char* name;
    std::function<QuerySpec()> spec;
    const char* query;
    const char* count;
    const char* args;  // the same for both statements
  };
  const Case cases[] = {
      {"columns in order, no limit or offset",
       [] {
         return ProjectsSpec({"id", "user", "group"});
       },
       "SELECT `projects`.`id`, `projects`.`user`, `projects`.`group` FROM `projects`",
       "SELECT COUNT(*) FROM (SELECT `projects`.`id`, `projects`.`user`, `projects`.`group` "
       "FROM `projects`) AS `t1`",
       ""},
      {"no columns: the table's columns, and the id is counted", [] { return ProjectsSpec({}); },
       "SELECT `projects`.* FROM `projects`", "SELECT COUNT(`projects`.`id`) FROM `projects`", ""},
      {"one column counted as such", [] { return ProjectsSpec({"user"}); },
       "SELECT `projects`.`user` FROM `projects`",
       "SELECT COUNT(`projects`.`user`) FROM `projects`", ""},
      {"unique",
       [] {
         QuerySpec spec = ProjectsSpec({"user"});
         spec.unique = true;
         return spec;
       },
       "SELECT DISTINCT `projects`.`user` FROM `projects`",
       "SELECT COUNT(DISTINCT `projects`.`user`) FROM `projects`", ""},
      {"unique without columns counts distinct ids",
       [] {
         QuerySpec spec = ProjectsSpec({});
         spec.unique = true;
         return spec;
       },
       "SELECT DISTINCT `projects`.* FROM `projects`",
       "SELECT COUNT(DISTINCT `projects`.`id`) FROM `projects`", ""},
      {"predicate and order; the count drops the order",
       [] {
         QuerySpec spec = ProjectsSpec({});
         // Two Where calls are joined by AND, and the arguments keep the order of the calls.
         spec.predicate = [](sql::Selector& s) {
           s.Where(sql::EQ(s.C("user"), "root")).Where(sql::GT(s.C("id"), 2));
         };
         spec.order = [](sql::Selector& s) { s.OrderBy(sql::Desc(s.C("id"))); };
         return spec;
       },
       "SELECT `projects`.* FROM `projects` WHERE `projects`.`user` = ? AND `projects`.`id` > ? "
       "ORDER BY `projects`.`id` DESC",
       "SELECT COUNT(`projects`.`id`) FROM `projects` WHERE `projects`.`user` = ? AND "
       "`projects`.`id` > ?",
       "s:root i:2"},
      {"limit",
       [] {
         QuerySpec spec = ProjectsSpec({"id"});
         // A single column would be counted directly, but the limit has to act before the
         // counting. A LIMIT beside COUNT would only limit the one result row, hence the
         // subselect.
         spec.limit = 2;
         return spec;
       },
       "SELECT `projects`.`id` FROM `projects` LIMIT 2",
       "SELECT COUNT(*) FROM (SELECT `projects`.`id` FROM `projects` LIMIT 2) AS `t1`", ""},
      {"offset alone",
       [] {
         QuerySpec spec = ProjectsSpec({"id"});
         // SQLite accepts OFFSET only after a LIMIT, so a limit of -1, which means no bound, is
         // written in front of it.
         spec.offset = 5;
         return spec;
       },
       "SELECT `projects`.`id` FROM `projects` LIMIT -1 OFFSET 5",
       "SELECT COUNT(*) FROM (SELECT `projects`.`id` FROM `projects` LIMIT -1 OFFSET 5) AS `t1`",
       ""},
      {"limit and offset, unique, predicate, order",
       [] {
         QuerySpec spec = ProjectsSpec({"id"});
         spec.limit = 3;
         spec.offset = 5;
         spec.unique = true;
         spec.predicate = [](sql::Selector& s) { s.Where(sql::EQ(s.C("group"), "g")); };
         // The count leaves the order out even inside the subselect: sorting does not change how
         // many rows the limit and offset let through.
         spec.order = [](sql::Selector& s) { s.OrderBy(s.C("id")); };
         return spec;
       },
       "SELECT DISTINCT `projects`.`id` FROM `projects` WHERE `projects`.`group` = ? ORDER BY "
       "`projects`.`id` LIMIT 3 OFFSET 5",
       "SELECT COUNT(*) FROM (SELECT DISTINCT `projects`.`id` FROM `projects` WHERE "
       "`projects`.`group` = ? LIMIT 3 OFFSET 5) AS `t1`",
       "s:g"},
      {"source statement stands in for the table",
       [] {
         QuerySpec spec = ProjectsSpec({"id", "date"});
         // The table name still qualifies the selected columns while the rows come from the
         // statement in from, so the two must agree.
         spec.node.table = "logentries";
         spec.from = LogentriesOfUser("u");
         spec.unique = true;
         spec.predicate = [](sql::Selector& s) { s.Where(sql::GT(s.C("id"), 1)); };
         return spec;
       },
       "SELECT DISTINCT `logentries`.`id`, `logentries`.`date` FROM `logentries` JOIN (SELECT "
       "`projects`.`id` FROM `projects` WHERE `projects`.`user` = ?) AS `t1` ON "
       "`logentries`.`project_logentries` = `t1`.`id` WHERE `logentries`.`id` > ?",
       "SELECT COUNT(*) FROM (SELECT DISTINCT `logentries`.`id`, `logentries`.`date` FROM "
       "`logentries` JOIN (SELECT `projects`.`id` FROM `projects` WHERE `projects`.`user` = ?) "
       "AS `t1` ON `logentries`.`project_logentries` = `t1`.`id` WHERE `logentries`.`id` > ?) AS "
       "`t1`",
       "s:u i:1"},
      {"source statement, counting distinct ids",
       [] {
         // With no columns and no limit the join is counted in place, and DISTINCT on the id keeps
         // an entry that the join repeats from counting twice.
         QuerySpec spec = ProjectsSpec({});
         spec.node.table = "logentries";
         spec.from = LogentriesOfUser("u");
         spec.unique = true;
         return spec;
       },
       "SELECT DISTINCT `logentries`.* FROM `logentries` JOIN (SELECT `projects`.`id` FROM "
       "`projects` WHERE `projects`.`user` = ?) AS `t1` ON `logentries`.`project_logentries` = "
       "`t1`.`id`",
       "SELECT COUNT(DISTINCT `logentries`.`id`) FROM `logentries` JOIN (SELECT `projects`.`id` "
       "FROM `projects` WHERE `projects`.`user` = ?) AS `t1` ON "
       "`logentries`.`project_logentries` = `t1`.`id`",
       "s:u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuerySpec spec = c.spec();
    const std::string source_before = spec.from ? spec.from->Query().text : "";

    sql::Selector query = QuerySelector(spec);
    EXPECT_FALSE(query.Err());
    EXPECT_EQ(query.Query().text, c.query);
    EXPECT_EQ(ArgsText(query.Query().args), c.args);

    // Built from the same spec object as the query, so the predicate runs a second time on another
    // selector; its arguments must appear once, not doubled.
    sql::Selector count = CountSelector(spec);
    EXPECT_FALSE(count.Err());
    EXPECT_EQ(count.Query().text, c.count);
    EXPECT_EQ(ArgsText(count.Query().args), c.args);

    // Building works on a copy: the caller's source statement stays as it was.
    if (spec.from) {
      EXPECT_EQ(spec.from->Query().text, source_before);
    }
  }
}

// The kept selections: one per table and column list, shared while kept; a selector that
// holds one is unaffected when the cache lets it go.
TEST(SelectionOfTest, KeepsOneSelectionPerShape) {
  const std::vector<std::string> columns{"id", "user"};
  const TableSelection first = SelectionOf("projects", columns);
  // Fatal checks, because the pointers are dereferenced below.
  ASSERT_NE(first.table, nullptr);
  ASSERT_NE(first.columns, nullptr);
  EXPECT_EQ(first.columns->Text(), "`projects`.`id`, `projects`.`user`");
  // Identity is compared, not text: asking again with the same table and columns must return the
  // object already kept.
  EXPECT_EQ(SelectionOf("projects", columns).columns, first.columns);
  EXPECT_EQ(SelectionOf("projects", columns).table, first.table);

  EXPECT_NE(SelectionOf("projects", {"id"}).columns, first.columns);
  EXPECT_NE(SelectionOf("logentries", columns).columns, first.columns);
  EXPECT_EQ(SelectionOf("logentries", columns).columns->Text(),
            "`logentries`.`id`, `logentries`.`user`");
  EXPECT_EQ(SelectionOf("projects", {}).columns->Text(), "`projects`.*");

  // This selector refers to the kept table and columns while the loop below pushes them out.
  // Rendering it afterwards shows that it does not depend on the cache.
  sql::Selector held;
  held.From(first.table).Select(first.columns).Where(sql::EQ("id", int64_t{1}));
  // Far more shapes than are kept: the first is dropped and made anew on its next use.
  for (int i = 0; i < 200; ++i) {
    std::string table = "t";  // appended: g++ 12 warns falsely (-Wrestrict) on "t" + string
    table += std::to_string(i);
    (void)SelectionOf(table, columns);
  }
  const TableSelection again = SelectionOf("projects", columns);
  // A different pointer with the same text shows that the selection was rebuilt and not found
  // again.
  EXPECT_NE(again.columns, first.columns);
  EXPECT_EQ(again.columns->Text(), first.columns->Text());
  EXPECT_EQ(held.Query().text,
            "SELECT `projects`.`id`, `projects`.`user` FROM `projects` WHERE `id` = ?");
}

// Letter case is ignored, and a length such as (255) does not disturb the match. An empty type,
// blob and numeric yield no holder at all.
TEST(TypedHolderTest, FollowsTheDeclaredType) {
  struct Case {
    const char* decl;
    int index;  // alternative of sql::Holder; -1 for none
  } cases[] = {
      {"integer", 0},   {"INTEGER", 0}, {"bigint", 0},   {"real", 1},
      {"double", 1},    {"float", 1},   {"text", 2},     {"varchar(255)", 2},
      {"bool", 3},      {"boolean", 3}, {"datetime", 4}, {"DATE", 4},
      {"timestamp", 4}, {"", -1},       {"blob", -1},    {"numeric", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decl);
    std::optional<Holder> h = TypedHolder(c.decl);
    if (c.index < 0) {
      EXPECT_FALSE(h.has_value());
    } else {
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(static_cast<int>(h->index()), c.index);
    }
  }
}

// Rows that hand out fixed values and record what was asked of them: the real driver cannot
// show whether a statement was closed, and the fetch must close it on every way out.
class RecordingRows : public sql::Rows {
 public:
  // closes is borrowed: it points into the database object, which must outlive the rows.
  RecordingRows(std::vector<std::vector<Value>> data, int* closes)
      : data_(std::move(data)), closes_(closes) {}
  const std::vector<std::string>& Columns() const override { return columns_; }
  const std::vector<std::string>& DeclTypes() const override { return decl_types_; }
  Result<bool> Next() override {
    // at_ + 1 is the row about to be entered. With fail_next_at_ = 1 the first call moves to row 0
    // and returns true; the second fails and leaves at_ at 0.
    if (fail_next_at_ >= 0 && at_ + 1 == fail_next_at_) {
      return std::unexpected(NewError("step failed"));
    }
    return ++at_ < static_cast<int>(data_.size());
  }
  // Needs a preceding Next that returned true, and at least as many holders as the row has values.
  // Holders other than AnyValue and NullInt64 are refused, so a wrongly chosen type surfaces as a
  // fetch error.
  Error Scan(std::span<Holder> dest) override {
    const std::vector<Value>& row = data_[at_];
    for (size_t i = 0; i < row.size(); ++i) {
      if (auto* any = std::get_if<sql::AnyValue>(&dest[i])) {
        any->value = row[i];
      } else if (auto* n = std::get_if<sql::NullInt64>(&dest[i])) {
        if (const auto* v = std::get_if<int64_t>(&row[i])) *n = {*v, true};
      } else {
        return NewError("unsupported holder");
      }
    }
    return Error();
  }
  Error Close() override {
    // Repeated calls count too, which is why the tests ask for at least one close and not exactly
    // one.
    ++*closes_;
    return Error();
  }

  int fail_next_at_ = -1;

 private:
  std::vector<std::string> columns_{"id", "n"};
  // The declared type is what makes the fetch swap the AnyValue holders for NullInt64.
  std::vector<std::string> decl_types_{"integer", "integer"};
  std::vector<std::vector<Value>> data_;
  int at_ = -1;
  int* closes_;
};

class RecordingDb : public sql::ExecQuerier {
 public:
  Result<sql::ExecResult> Exec(const Context&, std::string_view, std::span<const Value>) override {
    return std::unexpected(NewError("not used"));
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context&, std::string_view query,
                                           std::span<const Value>) override {
    // Noted before any rows exist, so an empty list proves that no query reached the driver.
    queries.emplace_back(query);
    auto rows = std::make_unique<RecordingRows>(
        std::vector<std::vector<Value>>{{int64_t{1}, int64_t{10}}, {int64_t{2}, int64_t{20}}},
        &closes);
    rows->fail_next_at_ = fail_next_at;
    return rows;
  }

  std::vector<std::string> queries;
  int closes = 0;
  int fail_next_at = -1;
};

TEST(QueryNodesTest, ClosesTheRowsOnEveryWayOut) {
  struct Case {
    const char* name;
    int fail_next_at;    // row whose step fails, -1 for none
    int fail_assign_at;  // row whose assign fails, -1 for none
    bool throw_in_assign;
    const char* want_error;
    int want_assigned;
  } cases[] = {
      {"all rows", -1, -1, false, "", 2},
      {"step error", 1, -1, false, "step failed", 1},
      {"assign error stops the fetch", -1, 0, false, "bad row", 0},
      {"callback throws", -1, 1, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDb db;
    db.fail_next_at = c.fail_next_at;
    QuerySpec spec = ProjectsSpec({"id", "n"});
    int assigned = 0;
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return std::vector<Holder>(columns.size(), sql::AnyValue{});
    };
    spec.assign = [&](const std::vector<std::string>&, std::vector<Holder>& values) -> Error {
      // The AnyValue holders were replaced after the declared type "integer".
      EXPECT_TRUE(std::holds_alternative<sql::NullInt64>(values[1]));
      // assigned counts the rows accepted so far and so equals the index of the current row. In
      // "callback throws" row 0 is accepted, then row 1 meets assigned == 1 and throws, leaving 1;
      // an error at row 0 leaves 0.
      if (assigned == c.fail_assign_at) {
        if (c.throw_in_assign) throw std::runtime_error("thrown");
        return NewError("bad row");
      }
      ++assigned;
      return Error();
    };
    if (c.throw_in_assign) {
      EXPECT_THROW((void)QueryNodes(Context::Background(), db, spec), std::runtime_error);
    } else {
      Error err = QueryNodes(Context::Background(), db, spec);
      EXPECT_EQ(err.message(), c.want_error);
    }
    EXPECT_EQ(assigned, c.want_assigned);
    EXPECT_GE(db.closes, 1);
    EXPECT_THAT(db.queries, testing::ElementsAre("SELECT `projects`.`id`, `projects`.`n` FROM "
                                                 "`projects`"));
  }
}

TEST(QueryNodesTest, BuildErrorRunsNoStatement) {
  RecordingDb db;
  QuerySpec spec = ProjectsSpec({"id"});
  spec.scan_values = [](const std::vector<std::string>& columns) {
    return std::vector<Holder>(columns.size(), sql::AnyValue{});
  };
  spec.assign = [](const std::vector<std::string>&, std::vector<Holder>&) { return Error(); };
  // A predicate has no return value, so it leaves its error on the selector. The fetch and the
  // count must both look there before sending anything.
  spec.predicate = [](sql::Selector& s) { s.AddError(NewError("bad predicate")); };
  EXPECT_EQ(QueryNodes(Context::Background(), db, spec).message(), "bad predicate");
  ASSERT_FALSE(CountNodes(Context::Background(), db, spec).has_value());
  EXPECT_EQ(CountNodes(Context::Background(), db, spec).error().message(), "bad predicate");
  EXPECT_TRUE(db.queries.empty());

  // With the bad predicate gone, the missing assign is the one error left. scan_values is still
  // set, yet the message names both callbacks.
  spec.predicate = nullptr;
  spec.assign = nullptr;
  EXPECT_EQ(QueryNodes(Context::Background(), db, spec).message(),
            "graph: query spec of table projects lacks its scan_values or assign callback");
  EXPECT_TRUE(db.queries.empty());
}

TEST(QueryNodesTest, CancelledContextEndsTheFetch) {
  RecordingDb db;
  auto [ctx, cancel] = Context::Background().WithCancel();
  QuerySpec spec = ProjectsSpec({"id", "n"});
  int assigned = 0;
  spec.scan_values = [](const std::vector<std::string>& columns) {
    return std::vector<Holder>(columns.size(), sql::AnyValue{});
  };
  // cancel is a structured binding, which not every compiler lets a lambda capture by plain name,
  // so it is copied under the same name.
  spec.assign = [&, cancel = cancel](const std::vector<std::string>&, std::vector<Holder>&) {
    ++assigned;
    // The callback itself succeeds, and the recording driver ignores the context and has a second
    // row ready. The fetch has to check the context between rows, or assigned would reach 2.
    cancel();
    return Error();
  };
  Error err = QueryNodes(ctx, db, spec);
  EXPECT_TRUE(err.is<CanceledError>()) << err.message();
  EXPECT_EQ(assigned, 1);
  EXPECT_GE(db.closes, 1);
}

}  // namespace
}  // namespace binkeeper::graph
