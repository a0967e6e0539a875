/*
 * Runs project and log entry queries through a driver that records each statement, then compares
 * the SQL text, the bound arguments and the records or errors that come back. Builder state flows
 * into a statement, the statement into driver_->calls, and the rows into records; tests that
 * compare two runs must copy or clear that shared vector between them. Interceptors divide the
 * paths: queries without one may reuse a kept statement, and several tests run the same work both
 * ways and demand equal results. The last fixture feeds queries from a joined source, where one
 * project can appear in several rows. Expected ids rest on rows being numbered from 1 in order of
 * insertion.
 */
#include <gtest/gtest.h>

#include "store/client.hpp"
#include "store/fake_mutation.hpp"
#include "store/schema_texts.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::StoreTest;

using testing::kLogentrySelection;
using testing::kProjectSelection;

// The clients are made anew on each call but share the fixture's config, and with it the driver
// and the interceptor registry.
class QueryTest : public StoreTest {
 protected:
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }
  // Needs at least one recorded statement. The reference points into the driver's vector, so
  // another query or a clear can invalidate it; copy the call to keep it longer.
  const testing::RecordingDriver::Call& LastCall() {
    EXPECT_FALSE(driver_->calls.empty());
    return driver_->calls.back();
  }
};

TEST_F(QueryTest, RecordFetchStatementPerBuilderState) {
  struct Case {
    const char* name;
    std::function<void(ProjectQuery&)> build;
    std::string text;
    std::vector<sql::Value> args;
  };
  const std::string all = std::string("SELECT ") + kProjectSelection + " FROM `projects`";
  // Limit(0) counts as no limit here. SQLite allows OFFSET only after a LIMIT, so an offset alone
  // is given LIMIT -1, which means unbounded. Arguments follow the order of the placeholders:
  // ID(3) with IDIn({3, 4}) binds 3, 3, 4.
  const Case cases[] = {
      {"plain", [](ProjectQuery&) {}, all, {}},
      {"limit", [](ProjectQuery& q) { q.Limit(3); }, all + " LIMIT 3", {}},
      {"limit 0 is absent", [](ProjectQuery& q) { q.Limit(0); }, all, {}},
      {"offset", [](ProjectQuery& q) { q.Offset(5); }, all + " LIMIT -1 OFFSET 5", {}},
      {"both", [](ProjectQuery& q) { q.Offset(5).Limit(3); }, all + " LIMIT 3 OFFSET 5", {}},
      {"unique",
       [](ProjectQuery& q) { q.Unique(true); },
       std::string("SELECT DISTINCT ") + kProjectSelection + " FROM `projects`",
       {}},
      {"predicates joined with AND",
       [](ProjectQuery& q) {
         q.Where(project::ID(3), project::IDIn({3, 4}));
       },
       all + " WHERE `projects`.`id` = ? AND `projects`.`id` IN (?, ?)",
       {int64_t{3}, int64_t{3}, int64_t{4}}},
      {"order",
       [](ProjectQuery& q) { q.Order(project::ByID(Desc())); },
       all + " ORDER BY `projects`.`id` DESC",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectQuery q = Projects().Query();
    c.build(q);
    // Asserted, because a query that failed before its statement would leave LastCall showing the
    // previous row's.
    ASSERT_TRUE(q.All(Context::Background()).has_value());
    EXPECT_EQ(LastCall().text, c.text);
    EXPECT_EQ(LastCall().args, c.args);
  }
}

// The id column leads even when it is asked for last or not at all, and naming it does not repeat
// it: user, id becomes id, user.
TEST_F(QueryTest, SelectedFieldsPutIdFirstAndOnce) {
  ProjectQuery q = Projects().Query();
  (void)q.Select({"user", "id"});
  ASSERT_TRUE(q.All(Context::Background()).has_value());
  EXPECT_EQ(LastCall().text, "SELECT `projects`.`id`, `projects`.`user` FROM `projects`");
}

TEST_F(QueryTest, CountDropsOrderAndKeepsTheRest) {
  InsertProject("a");
  InsertProject("b");
  ProjectQuery q = Projects().Query();
  // No row has id 9, so three ids are asked for and two are counted. The ORDER BY is dropped since
  // it cannot change a count.
  q.Order(project::ByID(Desc())).Where(project::IDIn({1, 2, 9}));
  auto n = q.Count(Context::Background());
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(LastCall().text,
            "SELECT COUNT(`projects`.`id`) FROM `projects` WHERE `projects`.`id` IN (?, ?, ?)");

  // With a selected field, the count is over that column instead of the id, and Unique moves
  // inside as COUNT(DISTINCT ...).
  ProjectQuery distinct = Projects().Query();
  distinct.Unique(true);
  (void)distinct.Select({"user"});
  EXPECT_EQ(distinct.Count(Context::Background()).value(), 2);
  EXPECT_EQ(LastCall().text, "SELECT COUNT(DISTINCT `projects`.`user`) FROM `projects`");
}

// Reading ids renders limits differently from reading records. An offset alone gets the bound
// 2147483647 instead of -1, and Limit(0) stays in the text, so IDs returns nothing where All would
// return every row.
TEST_F(QueryTest, ProjectionStatementBoundsEveryOffset) {
  struct Case {
    const char* name;
    std::function<void(ProjectQuery&)> build;
    std::string text;
  };
  const Case cases[] = {
      {"plain", [](ProjectQuery&) {}, "SELECT `projects`.`id` FROM `projects`"},
      {"offset", [](ProjectQuery& q) { q.Offset(5); },
       "SELECT `projects`.`id` FROM `projects` LIMIT 2147483647 OFFSET 5"},
      {"offset and limit", [](ProjectQuery& q) { q.Offset(5).Limit(3); },
       "SELECT `projects`.`id` FROM `projects` LIMIT 3 OFFSET 5"},
      {"limit 0 stays", [](ProjectQuery& q) { q.Limit(0); },
       "SELECT `projects`.`id` FROM `projects` LIMIT 0"},
      {"unique", [](ProjectQuery& q) { q.Unique(true); },
       "SELECT DISTINCT `projects`.`id` FROM `projects`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectQuery q = Projects().Query();
    c.build(q);
    ASSERT_TRUE(q.IDs(Context::Background()).has_value());
    EXPECT_EQ(LastCall().text, c.text);
  }
}

TEST_F(QueryTest, ShortcutsOnZeroOneAndTwoRows) {
  const Context ctx = Context::Background();
  // No row.
  EXPECT_TRUE(Projects().Query().First(ctx).error().is<NotFoundError>());
  EXPECT_EQ(Projects().Query().First(ctx).error().message(), "store: project not found");
  // On no match, FirstX and FirstIDX give null and 0 instead of throwing, while OnlyX throws.
  // Callers of FirstX must therefore check the pointer.
  EXPECT_EQ(Projects().Query().FirstX(ctx), nullptr);
  EXPECT_EQ(Projects().Query().FirstIDX(ctx), 0);
  EXPECT_TRUE(IsNotFound(Projects().Query().Only(ctx).error()));
  EXPECT_TRUE(IsNotFound(Projects().Query().OnlyID(ctx).error()));
  EXPECT_EQ(Projects().Query().Exist(ctx).value(), false);
  // No rows is a success with an empty list for All; just the single-row shortcuts turn it into an
  // error.
  EXPECT_TRUE(Projects().Query().All(ctx)->empty());
  EXPECT_THROW(Projects().Query().OnlyX(ctx), FatalError);

  InsertProject("first");
  EXPECT_EQ(Projects().Query().First(ctx).value()->User, "first");
  EXPECT_EQ(Projects().Query().Only(ctx).value()->User, "first");
  EXPECT_EQ(Projects().Query().OnlyID(ctx).value(), 1);
  EXPECT_EQ(Projects().Query().Exist(ctx).value(), true);

  InsertProject("second");
  EXPECT_EQ(Projects().Query().First(ctx).value()->User, "first");
  EXPECT_EQ(LastCall().text,
            std::string("SELECT ") + kProjectSelection + " FROM `projects` LIMIT 1");
  // Only asks for two rows: that is enough to tell one match from several without reading them
  // all. With one row it succeeds, with two it is not singular.
  auto only = Projects().Query().Only(ctx);
  ASSERT_FALSE(only.has_value());
  EXPECT_TRUE(only.error().is<NotSingularError>());
  EXPECT_EQ(only.error().message(), "store: project not singular");
  EXPECT_EQ(LastCall().text,
            std::string("SELECT ") + kProjectSelection + " FROM `projects` LIMIT 2");
  EXPECT_TRUE(Projects().Query().OnlyID(ctx).error().is<NotSingularError>());
  // FirstID is content with several matches and takes the first, where OnlyID above refuses.
  EXPECT_EQ(Projects().Query().FirstID(ctx).value(), 1);
  EXPECT_EQ(Projects().Query().IDsX(ctx), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Projects().Query().CountX(ctx), 2);
}

// A query with no interceptor keeps the statement of its shape and runs it again with the
// arguments of its conditions; a pass-through interceptor takes the usual path, which renders
// the statement afresh. Both run the same statements and give the same results, also when one
// shape runs again with other values, and for shapes that are not kept (a custom condition).
TEST_F(QueryTest, KeptStatementsAreThoseOfTheUsualPath) {
  InsertProject("alice", "/usr/local/bin/a");
  InsertProject("bob");
  InsertProject("carol", "/usr/local/bin/c");
  store::config intercepted = config_;
  // The copy gets its own registry. If it shared the fixture's, the pass-through would reach the
  // direct queries as well, and both sides would take the same path, leaving nothing compared.
  intercepted.inters = std::make_shared<InterceptorRegistry>();
  ProjectClient through(intercepted);
  through.Intercept({InterceptFunc([](Querier next) { return next; })});

  struct Case {
    const char* name;
    // The second parameter changes values but not the shape, so repeated runs use the same kept
    // statement with new arguments.
    std::function<void(ProjectQuery&, int64_t)> build;
  };
  const Case cases[] = {
      {"id", [](ProjectQuery& q, int64_t v) { q.Where(project::ID(v)); }},
      {"id among",
       [](ProjectQuery& q, int64_t v) {
         // At v = 3 this asks for 3 and 4, and no row has id 4, so a partly matching list is
         // covered.
         q.Where(project::IDIn({v, v + 1}));
       }},
      {"no id among", [](ProjectQuery& q, int64_t) { q.Where(project::IDIn({})); }},
      {"text and order",
       [](ProjectQuery& q, int64_t v) {
         q.Where(project::UserNEQ(v == 1 ? "alice" : "bob")).Order(project::ByID(Desc()));
       }},
      {"nil, limit and offset",
       [](ProjectQuery& q, int64_t v) {
         // The offset runs through 0, 1 and 2 as v does, which includes an explicit offset of
         // zero.
         q.Where(project::BinaryTargetPathNotNil(), project::IDGTE(v)).Limit(2).Offset(v - 1);
       }},
      {"unique with fields",
       [](ProjectQuery& q, int64_t v) {
         // The bound widens with v: below 2 leaves one row, below 4 all three.
         q.Unique(true).Where(project::IDLT(v + 1));
         (void)q.Select({"user"});
       }},
      {"custom condition",
       [](ProjectQuery& q, int64_t v) {
         // At v = 3 no id is greater, so this case also compares how the paths report that nothing
         // was found.
         q.Where([v](sql::Selector& s) { s.Where(sql::GT(s.C(project::FieldID), v)); });
       }},
  };
  // These helpers turn a result into text, errors included, so a failure on one path must be
  // matched by the same failure on the other.
  auto ids = [](const auto& r) {
    if (!r) return r.error().message();
    std::string out;
    for (int64_t id : *r) out += std::to_string(id) + " ";
    return out;
  };
  auto records = [](const auto& r) {
    if (!r) return r.error().message();
    std::string out;
    for (const auto& node : *r) out += node->String() + " ";
    return out;
  };
  auto one = [](const auto& r) {
    if (!r) return r.error().message();
    // Picked at compile time, since the result may hold an id, a bool or a record pointer, and
    // only the matching branch would compile. The bool branch builds a std::string because all
    // returns of the lambda must have one type.
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, int64_t>) {
      return std::to_string(*r);
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, bool>) {
      return std::string(*r ? "true" : "false");
    } else {
      return (*r)->String();
    }
  };
  // Each operation gets the builder as const, and the loop below runs one builder twice to show
  // that it really stays unchanged.
  const std::function<std::string(const ProjectQuery&, const Context&)> operations[] = {
      [&](const ProjectQuery& q, const Context& c) { return records(q.All(c)); },
      [&](const ProjectQuery& q, const Context& c) { return one(q.First(c)); },
      [&](const ProjectQuery& q, const Context& c) { return one(q.Only(c)); },
      [&](const ProjectQuery& q, const Context& c) { return ids(q.IDs(c)); },
      [&](const ProjectQuery& q, const Context& c) { return one(q.FirstID(c)); },
      [&](const ProjectQuery& q, const Context& c) { return one(q.OnlyID(c)); },
      [&](const ProjectQuery& q, const Context& c) { return one(q.Exist(c)); },
  };
  const Context ctx = Context::Background();
  for (const auto& c : cases) {
    for (size_t op = 0; op < std::size(operations); ++op) {
      // Returning to 1 after 2 and 3 would expose arguments left over from an earlier run of the
      // same shape.
      for (int64_t v : {1, 2, 3, 1}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", operation " << op << ", value " << v);
        ProjectQuery direct = Projects().Query();
        c.build(direct, v);
        const std::string got = operations[op](direct, ctx);
        // Copied before the clear, because the second path records into the same vector.
        const std::vector<testing::RecordingDriver::Call> direct_calls = driver_->calls;
        driver_->calls.clear();
        ProjectQuery usual = through.Query();
        c.build(usual, v);
        EXPECT_EQ(got, operations[op](usual, ctx));
        // Asserted, since the loop uses one index for both lists.
        ASSERT_EQ(direct_calls.size(), driver_->calls.size());
        for (size_t i = 0; i < direct_calls.size(); ++i) {
          EXPECT_EQ(direct_calls[i].text, driver_->calls[i].text);
          EXPECT_EQ(direct_calls[i].args, driver_->calls[i].args);
        }
        driver_->calls.clear();
        // The run changed nothing of the builder: it gives the same again.
        EXPECT_EQ(operations[op](direct, ctx), got);
        // The next round takes the whole vector as its direct calls, so it has to start empty.
        driver_->calls.clear();
      }
    }
  }
}

// A cancelled context stops a fetch on the kept statement as on the usual path, before its
// first row.
TEST_F(QueryTest, AKeptStatementStopsAtACancelledContext) {
  InsertProject("a");
  // This first run gets the statement of the shape kept, so that the cancelled fetch below goes
  // through the kept path and not through a first rendering.
  ASSERT_TRUE(Projects().Query().Where(project::ID(1)).All(Context::Background()).has_value());
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  auto all = Projects().Query().Where(project::ID(1)).All(ctx);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "context canceled");
}

// Rows that run a function of the test's after each scan of a row.
class HookedRows : public sql::Rows {
 public:
  // Keeps a reference to the driver's function, not a copy, so setting or dropping the hook
  // affects rows already open. The driver must outlive its rows.
  HookedRows(std::unique_ptr<sql::Rows> inner, std::function<void(int)>& after_scan)
      : inner_(std::move(inner)), after_scan_(after_scan) {}
  const std::vector<std::string>& Columns() const override { return inner_->Columns(); }
  const std::vector<std::string>& DeclTypes() const override { return inner_->DeclTypes(); }
  Result<bool> Next() override { return inner_->Next(); }
  // The inner scan comes first, so dest is already filled when the hook runs. The hook gets the
  // count of scans so far, starting at 1, and runs after a failed scan too; the scan's own error
  // is what is returned.
  Error Scan(std::span<sql::Holder> dest) override {
    Error err = inner_->Scan(dest);
    if (after_scan_) after_scan_(++scans_);
    return err;
  }
  Error Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<sql::Rows> inner_;
  std::function<void(int)>& after_scan_;
  int scans_ = 0;
};

// A driver whose rows run the test's function after each scan.
class HookedDriver : public testing::RecordingDriver {
 public:
  using RecordingDriver::RecordingDriver;
  // Still records the statement through the base class. A failed query returns its error at once
  // and no rows are wrapped.
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    BK_ASSIGN_OR_RETURN(auto rows, RecordingDriver::Query(ctx, query, args));
    return std::unique_ptr<sql::Rows>(std::make_unique<HookedRows>(std::move(rows), after_scan));
  }
  std::function<void(int)> after_scan;
};

// A query of one shape that runs while another of that shape reads its rows (from a driver
// that reads the store itself, here between the scan of a row and its record) reads its own
// rows into its own records, and leaves the other's scanned row as it was.
TEST_F(QueryTest, AQueryRunInsideAnotherOfItsShapeReadsItsOwnRows) {
  for (const char* user : {"a", "b", "c"}) InsertProject(user);
  auto hooked = std::make_shared<HookedDriver>(pool_);
  // Only the driver is swapped. It reads from the same pool, so it sees the rows inserted above.
  store::config cfg = config_;
  cfg.driver = hooked;
  ProjectClient client(cfg);
  const Context ctx = Context::Background();
  auto users = [](const Result<std::vector<std::shared_ptr<Project>>>& nodes) {
    std::string out;
    if (!nodes) return nodes.error().message();
    for (const auto& node : *nodes) out += node->User;
    return out;
  };
  std::string inner;
  bool nested = false;
  hooked->after_scan = [&](int scan) {
    if (scan != 2 || nested) return;  // once, at the outer query's second row
    // Set before the inner query starts. That query uses the same driver, so its own second scan
    // calls this hook with 2 again and, without the flag, would start yet another query, without
    // end.
    nested = true;
    // At this moment the outer query has scanned "b" but not yet made its record. If the two
    // shared their scan buffers, the inner query's last row "c" would overwrite it and the outer
    // result would read "acc" instead of "abc".
    inner = users(client.Query().Where(project::IDGT(1)).All(ctx));
  };
  EXPECT_EQ(users(client.Query().Where(project::IDGT(0)).All(ctx)), "abc");
  EXPECT_EQ(inner, "bc");
  hooked->after_scan = nullptr;
  // The shape must still work once the nested use is over.
  EXPECT_EQ(users(client.Query().Where(project::IDGT(2)).All(ctx)), "c");
}

TEST_F(QueryTest, FirstRunsOnItsOwnCopyAndLeavesTheLimit) {
  InsertProject("a");
  ProjectQuery q = Projects().Query();
  q.Limit(10);
  ASSERT_TRUE(q.First(Context::Background()).has_value());
  // First puts its limit of 1 and its operation name on a copy. The caller's builder keeps its
  // limit of 10 and an empty Op, so it can be run again as it was built.
  EXPECT_TRUE(driver_->calls.back().text.ends_with(" LIMIT 1"));
  ASSERT_NE(q.queryContext()->Limit, nullptr);
  EXPECT_EQ(*q.queryContext()->Limit, 10);
  EXPECT_TRUE(q.queryContext()->Op.empty());
}

// An empty condition fails the statement: it is never left out, which would widen a delete
// to every row.
TEST_F(QueryTest, AnEmptyConditionFailsTheStatement) {
  InsertProject("a");
  const std::string text = "store: uninitialized predicate on Project";
  auto all = Projects().Query().Where(predicate::Project{}).All(Context::Background());
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), text);
  auto deleted = Projects().Delete().Where(predicate::Project{}).Exec(Context::Background());
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message(), text);
  // The refused delete left the row in place.
  EXPECT_EQ(Projects().Query().CountX(Context::Background()), 1);
  // An empty order option is refused in the same way, with its own text.
  auto ordered = Projects().Query().Order(project::OrderOption{}).All(Context::Background());
  ASSERT_FALSE(ordered.has_value());
  EXPECT_EQ(ordered.error().message(), "store: uninitialized order option on Project");
}

TEST_F(QueryTest, ExistWrapsOtherFailures) {
  driver_->fail_queries = true;
  auto exist = Projects().Query().Exist(Context::Background());
  ASSERT_FALSE(exist.has_value());
  EXPECT_EQ(exist.error().message(), "store: check existence: disk I/O error");
  // The added prefix does not hide the original error, which stays reachable through cause().
  EXPECT_EQ(exist.error().cause().message(), "disk I/O error");
  // FirstX gives null only when nothing is found; a failing driver still makes it throw.
  EXPECT_THROW(Projects().Query().FirstX(Context::Background()), FatalError);
}

TEST_F(QueryTest, CloneIsIndependent) {
  InsertProject("a");
  InsertProject("b");
  ProjectQuery source = Projects().Query();
  source.Limit(1);
  ProjectQuery copy = source.Clone();
  // Touches limit, conditions and fields, the three parts of the builder that the checks below
  // look for in the source.
  copy.Limit(5).Where(project::ID(2));
  (void)copy.Select({"user"});
  EXPECT_EQ(*source.queryContext()->Limit, 1);
  EXPECT_TRUE(source.queryContext()->Fields.empty());
  EXPECT_TRUE(source.predicates().empty());
  // Two rows exist, so a single result shows that the source still runs with its own limit of 1.
  EXPECT_EQ(source.AllX(Context::Background()).size(), 1u);
  auto copied = copy.AllX(Context::Background());
  ASSERT_EQ(copied.size(), 1u);
  // Only user was selected, but the id is read along with it and is set on the record.
  EXPECT_EQ(copied[0]->ID, 2);
}

TEST_F(QueryTest, AnInvalidFieldFailsBeforeAnyStatement) {
  ProjectQuery q = Projects().Query();
  (void)q.Select({"project_logentries"});
  auto all = q.All(Context::Background());
  ASSERT_FALSE(all.has_value());
  // as gives a null pointer for another kind of error, so this is asserted before Name is read
  // through it.
  ASSERT_NE(all.error().as<ValidationError>(), nullptr);
  EXPECT_EQ(all.error().as<ValidationError>()->Name, "project_logentries");
  EXPECT_EQ(all.error().message(), "store: invalid field \"project_logentries\" for query");
  // The name is checked before anything is sent, so a wrong field costs no statement.
  EXPECT_TRUE(driver_->calls.empty());

  // The foreign key is a valid field of log entries.
  LogentryQuery l = Logentries().Query();
  (void)l.Select({"project_logentries"});
  EXPECT_TRUE(l.All(Context::Background()).has_value());
}

TEST_F(QueryTest, InterceptorsSeeTheOutermostOperationName) {
  // One row lets Only and OnlyID succeed like the other operations.
  InsertProject("a");
  struct Case {
    const char* op;
    std::function<void(ProjectQuery&)> run;
  };
  const Context ctx = Context::Background();
  // A shortcut may be carried out by another operation, but the name the caller used must be what
  // an interceptor sees, or rules that depend on the name would misjudge the query.
  const Case cases[] = {
      {"First", [&](ProjectQuery& q) { (void)q.First(ctx); }},
      {"FirstID", [&](ProjectQuery& q) { (void)q.FirstID(ctx); }},
      {"Only", [&](ProjectQuery& q) { (void)q.Only(ctx); }},
      {"OnlyID", [&](ProjectQuery& q) { (void)q.OnlyID(ctx); }},
      {"All", [&](ProjectQuery& q) { (void)q.All(ctx); }},
      {"IDs", [&](ProjectQuery& q) { (void)q.IDs(ctx); }},
      {"Count", [&](ProjectQuery& q) { (void)q.Count(ctx); }},
      {"Exist", [&](ProjectQuery& q) { (void)q.Exist(ctx); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    std::vector<std::string> seen;
    // The returned function runs after this one has ended, so it holds next by value; seen
    // outlives both and is held by reference.
    auto spy = InterceptFunc([&seen](Querier next) -> Querier {
      return [&seen, next](const Context& inner, Query& query) {
        auto qc = QueryFromContext(inner);
        seen.push_back(qc ? qc->Op + "/" + qc->Type : "none");
        return next(inner, query);
      };
    });
    // The spy is handed straight to the query, so nothing is left in the shared registry for the
    // next case.
    ProjectQuery q(config_, {spy});
    c.run(q);
    // Without this, the loop below would pass with nothing seen.
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) EXPECT_EQ(s, std::string(c.op) + "/Project");
  }
}

TEST_F(QueryTest, PreparationRunsTraversersAndRejectsNullInterceptors) {
  int traversed = 0;
  auto traverser = TraverseFunc([&traversed](const Context&, Query& q) {
    // A traverser gets the base type Query, and can reach the concrete builder by a cast.
    EXPECT_NE(dynamic_cast<ProjectQuery*>(&q), nullptr);
    ++traversed;
    return Error();
  });
  ProjectQuery q(config_, {traverser});
  ASSERT_TRUE(q.All(Context::Background()).has_value());
  EXPECT_EQ(traversed, 1);
  // Cleared so that the last check counts only the refused queries.
  driver_->calls.clear();

  // An error from a traverser ends the query with its text unchanged, before any statement.
  auto refusing = TraverseFunc([](const Context&, Query&) { return NewError("no access"); });
  EXPECT_EQ(ProjectQuery(config_, {refusing}).All(Context::Background()).error().message(),
            "no access");
  EXPECT_EQ(ProjectQuery(config_, {nullptr}).Count(Context::Background()).error().message(),
            "store: uninitialized interceptor (forgotten import store/runtime?)");
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(QueryTest, RowsWrittenByPlainSqlReadBackIntoRecords) {
  // The third argument is the stored time as text. It has to come back with its own offset, +01:00
  // as 3600 seconds, and with the fraction .5 as 500,000,000 nanoseconds.
  InsertProject("with-target", "/usr/local/bin/app", "2024-03-05 14:07:09.5+01:00");
  InsertProject("without", nullptr, "2024-12-25 00:00:01-05:30");
  auto all = Projects().Query().AllX(Context::Background());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->ID, 1);
  EXPECT_TRUE(all[0]->MoveToTarget);
  EXPECT_EQ(all[0]->BinaryTargetPath, "/usr/local/bin/app");
  EXPECT_EQ(all[0]->CreateTime.Offset(), 3600);
  EXPECT_EQ(all[0]->CreateTime.Nanosecond(), 500'000'000);
  EXPECT_EQ(all[0]->recordConfig().driver, config_.driver);
  EXPECT_EQ(all[0]->config_, all[1]->config_);  // one configuration for the whole result
  EXPECT_FALSE(all[1]->MoveToTarget);
  // A NULL path reads as an empty string, so the record alone does not tell NULL from a stored
  // empty text.
  EXPECT_EQ(all[1]->BinaryTargetPath, "");
  EXPECT_EQ(all[1]->CreateTime.Offset(), -(5 * 3600 + 30 * 60));
  // The time is printed on the clock of its own offset: 00:00:01 stays as stored, where UTC would
  // show 05:30:01.
  EXPECT_EQ(all[1]->String(),
            "Project(id=2, create_time=Wed Dec 25 00:00:01 2024, user=without, group=www, "
            "root_path=/srv/app, service_name=app.service, binary_path=app, "
            "move_to_target=false, binary_target_path=)");
  // An edge that was not loaded is an error, which keeps it apart from a project with no log
  // entries.
  EXPECT_FALSE(all[1]->Edges.LogentriesOrErr().has_value());
}

TEST_F(QueryTest, AStoredBoolOtherThanZeroOrOneFailsTheRead) {
  // Written as plain SQL because the typed setter takes a bool and could not store a 2.
  Exec(
      "INSERT INTO projects (create_time, user, `group`, root_path, service_name, binary_path, "
      "move_to_target) VALUES ('2024-03-05 14:07:09+00:00', 'u', 'g', '/r', 's', 'b', 2)");
  auto all = Projects().Query().All(Context::Background());
  ASSERT_FALSE(all.has_value());
  // Only part of the message is looked for, so text around the conversion error does not matter
  // here.
  EXPECT_NE(all.error().message().find("sql/driver: couldn't convert 2 into type bool"),
            std::string::npos)
      << all.error().message();
}

TEST_F(QueryTest, LogentriesReadTheirForeignKeyOnlyWhenAsked) {
  InsertProject("owner");
  Exec(
      "INSERT INTO logentries (date, content, project_logentries) VALUES "
      "('2024-03-05 14:07:09+00:00', 'built', 1), ('2024-03-05 14:07:10+00:00', 'orphan', NULL)");
  auto plain = Logentries().Query().AllX(Context::Background());
  ASSERT_EQ(plain.size(), 2u);
  // The row does have an owner, but the column was not selected, so the field is empty. An empty
  // foreign key therefore does not prove that the entry has no project.
  EXPECT_FALSE(plain[0]->project_logentries.has_value());
  EXPECT_EQ(LastCall().text, std::string("SELECT ") + kLogentrySelection + " FROM `logentries`");

  LogentryQuery with_fks = Logentries().Query();
  with_fks.setWithFKs(true);
  auto read = with_fks.AllX(Context::Background());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]->project_logentries, 1);
  // Here the column was read and is NULL, which looks the same on the record as not having asked.
  EXPECT_FALSE(read[1]->project_logentries.has_value());
  EXPECT_EQ(read[0]->Content, "built");
}

TEST_F(QueryTest, GetFindsByIdOrReportsNotFound) {
  InsertProject("a");
  const Context ctx = Context::Background();
  EXPECT_EQ(Projects().Get(ctx, 1).value()->User, "a");
  // The LIMIT 2 is that of Only, through which a lookup by id is made.
  EXPECT_EQ(LastCall().text, std::string("SELECT ") + kProjectSelection +
                                 " FROM `projects` WHERE `projects`.`id` = ? LIMIT 2");
  EXPECT_EQ(Projects().Get(ctx, 7).error().message(), "store: project not found");
  EXPECT_EQ(Logentries().Get(ctx, 7).error().message(), "store: logentry not found");
  EXPECT_THROW(Projects().GetX(ctx, 7), FatalError);
}

// Get with no interceptor runs the statement its query would, with the id bound, and reads
// the same record; with an interceptor it makes the query, which the interceptor sees.
TEST_F(QueryTest, GetWithoutAnInterceptorIsItsQuery) {
  InsertProject("a", "/usr/local/bin/a");
  InsertProject("b");
  const Context ctx = Context::Background();
  store::config intercepted = config_;
  // A separate registry again, so that the interceptor sees the lookups of one client and not the
  // direct ones.
  intercepted.inters = std::make_shared<InterceptorRegistry>();
  ProjectClient through(intercepted);
  std::vector<std::string> ops;
  through.Intercept({InterceptFunc([&ops](Querier next) -> Querier {
    return [&ops, next](const Context& c, Query& q) {
      ops.push_back(QueryFromContext(c)->Op);
      return next(c, q);
    };
  })});
  // Id 3 has no row. Asking for 2 again afterwards shows that a miss does not disturb the
  // statement that is reused.
  for (int64_t id : {1, 2, 3, 2}) {
    SCOPED_TRACE(id);
    auto direct = Projects().Get(ctx, id);
    // A copy, because the next lookup adds to the vector that LastCall refers to.
    const testing::RecordingDriver::Call call = LastCall();
    auto usual = through.Get(ctx, id);
    EXPECT_EQ(LastCall().text, call.text);
    EXPECT_EQ(LastCall().args, call.args);
    EXPECT_EQ(call.args, std::vector<sql::Value>{id});
    // Asserted, since the branch on direct below dereferences both results.
    ASSERT_EQ(direct.has_value(), usual.has_value());
    if (direct) {
      EXPECT_EQ((*direct)->String(), (*usual)->String());
      EXPECT_EQ((*direct)->recordConfig().driver, config_.driver);
    } else {
      EXPECT_EQ(direct.error().message(), usual.error().message());
      EXPECT_TRUE(IsNotFound(direct.error()));
    }
  }
  // One entry for each of the four ids: Get appears to an interceptor under the name Only. The
  // parentheses select the constructor that repeats a value.
  EXPECT_EQ(ops, (std::vector<std::string>(4, "Only")));
}

TEST_F(QueryTest, ARegistrationReachesOnlyQueriesMadeAfterIt) {
  int calls = 0;
  auto counting = InterceptFunc([&calls](Querier next) -> Querier {
    return [&calls, next](const Context& ctx, Query& q) {
      ++calls;
      return next(ctx, q);
    };
  });
  ProjectClient projects = Projects();
  // The query takes its interceptors when it is made, so a registration on the client afterwards
  // does not reach it even though it has not run yet.
  ProjectQuery before = projects.Query();
  projects.Intercept({counting});
  ASSERT_TRUE(before.All(Context::Background()).has_value());
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(projects.Query().All(Context::Background()).has_value());
  EXPECT_EQ(calls, 1);
  // The log entries' list is separate.
  ASSERT_TRUE(Logentries().Query().All(Context::Background()).has_value());
  // Still 1: interceptors of projects do not run for log entries, although both clients share one
  // config.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace binkeeper::store

namespace binkeeper::store {
namespace {

// A query whose rows come from a traversal's source statement: projects joined to their log
// entries, so each project stands once per log entry.
class TraversalQueryTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the inserts below need its database. Project 1 gets
    // two log entries and project 2 gets one, so the join has three rows: 1, 1, 2.
    StoreTest::SetUp();
    InsertProject("one");
    InsertProject("two");
    Exec(
        "INSERT INTO logentries (date, content, project_logentries) VALUES "
        "('2024-03-05 14:07:09+00:00', 'a', 1), ('2024-03-05 14:07:09+00:00', 'b', 1), "
        "('2024-03-05 14:07:09+00:00', 'c', 2)");
  }
  ProjectQuery Traversal() {
    ProjectQuery q = ProjectClient(config_).Query();
    // The function supplies the source statement when the query runs, and the query then adds its
    // own columns and DISTINCT to it.
    q.setPath([](const Context&) -> Result<sql::Selector> {
      sql::Selector s = sql::Select().From(sql::Table("projects"));
      s.Join(sql::Table("logentries")).On(s.C("id"), "logentries.project_logentries");
      return s;
    });
    return q;
  }
};

TEST_F(TraversalQueryTest, DistinctByDefaultAndDuplicatesWhenAsked) {
  const Context ctx = Context::Background();
  // A query with a path is distinct unless told otherwise, unlike a plain one, which has no
  // DISTINCT by default.
  EXPECT_EQ(Traversal().IDsX(ctx), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(driver_->calls.back().text,
            "SELECT DISTINCT `projects`.`id` FROM `projects` JOIN `logentries` ON "
            "`projects`.`id` = `logentries`.`project_logentries`");
  ProjectQuery duplicates = Traversal();
  // An explicit false differs from leaving Unique unset: it turns off the default and brings back
  // the row that project 1 has for its second entry.
  duplicates.Unique(false);
  EXPECT_EQ(duplicates.IDsX(ctx).size(), 3u);

  EXPECT_EQ(Traversal().AllX(ctx).size(), 2u);
  // The count is over distinct ids as well, so it gives 2 and agrees with the length of All, not
  // with the three joined rows.
  EXPECT_EQ(Traversal().CountX(ctx), 2);
  EXPECT_EQ(driver_->calls.back().text,
            "SELECT COUNT(DISTINCT `projects`.`id`) FROM `projects` JOIN `logentries` ON "
            "`projects`.`id` = `logentries`.`project_logentries`");
}

TEST_F(TraversalQueryTest, APathThatFailsEndsTheQueryBeforeAnyStatement) {
  ProjectQuery q = ProjectClient(config_).Query();
  q.setPath([](const Context&) -> Result<sql::Selector> {
    return std::unexpected(NewError("source query failed"));
  });
  // The error of the path comes back as it is, with no prefix.
  EXPECT_EQ(q.All(Context::Background()).error().message(), "source query failed");
  EXPECT_TRUE(driver_->calls.empty());
}

}  // namespace
}  // namespace binkeeper::store
