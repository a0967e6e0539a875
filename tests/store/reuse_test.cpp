// Builders kept and run more than once: every builder made from a query (traversal,
// projection, grouping, aggregate) sees the later changes of its source, whatever they are, and
// no terminal operation changes the builder it runs on or its source. Each case is checked
// against the same question asked in plain SQL.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/sql/value.hpp"
#include "store/client.hpp"
#include "store/logentry/where.hpp"
#include "store/project/where.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

// The operations a case can ask for. The query ones are carried out by QueryOp and the last five
// by ScanOp; each answers with a fixed text when given one of the other's.
enum class Terminal {
  kAll,
  kIDs,
  kCount,
  kFirst,
  kFirstID,
  kOnly,
  kOnlyID,
  kExist,
  kStrings,
  kString,
  kInts,
  kInt,
  kScan,
};

const char* OpName(Terminal op) {
  switch (op) {
    case Terminal::kAll:
      return "All";
    case Terminal::kIDs:
      return "IDs";
    case Terminal::kCount:
      return "Count";
    case Terminal::kFirst:
      return "First";
    case Terminal::kFirstID:
      return "FirstID";
    case Terminal::kOnly:
      return "Only";
    case Terminal::kOnlyID:
      return "OnlyID";
    case Terminal::kExist:
      return "Exist";
    case Terminal::kStrings:
      return "Strings";
    case Terminal::kString:
      return "String";
    case Terminal::kInts:
      return "Ints";
    case Terminal::kInt:
      return "Int";
    case Terminal::kScan:
      return "Scan";
  }
  // Reached only by a value that is no enumerator. Having no default above lets a compiler warn
  // when a new operation lacks a name.
  return "?";
}

const std::vector<Terminal> kQueryOps = {Terminal::kAll,    Terminal::kIDs,     Terminal::kCount,
                                         Terminal::kFirst,  Terminal::kFirstID, Terminal::kOnly,
                                         Terminal::kOnlyID, Terminal::kExist};
// The operations that return records, for a builder whose records carry loaded edges.
const std::vector<Terminal> kRecordOps = {Terminal::kAll, Terminal::kCount, Terminal::kFirst,
                                          Terminal::kOnly, Terminal::kExist};
// Scan is in both this list and the next. The operation does not say what it reads into, so ScanOp
// is told through its ints argument.
const std::vector<Terminal> kTextOps = {Terminal::kStrings, Terminal::kString, Terminal::kScan};
const std::vector<Terminal> kIntOps = {Terminal::kInts, Terminal::kInt, Terminal::kScan};

// The common text form of a list: "1" and "3" give "[1 3]", and no items give "[]".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return "[" + out + "]";
}

// What `op` gives when the question's answer is `rows`, in the text form of Outcome.
std::string Expected(Terminal op, const std::vector<std::string>& rows) {
  // The rule for operations that want exactly one row: one row is the answer, none is "not found",
  // and more give the text passed in, which differs per operation.
  const auto single = [&](const std::string& many) {
    if (rows.size() == 1) return rows[0];
    return rows.empty() ? std::string("not found") : many;
  };
  switch (op) {
    case Terminal::kCount:
      return std::to_string(rows.size());
    // Takes the first row as the SQL returned it, so the SQL must order its rows the way the
    // builder does.
    case Terminal::kFirst:
    case Terminal::kFirstID:
      return rows.empty() ? "not found" : rows[0];
    case Terminal::kOnly:
    case Terminal::kOnlyID:
      return single("not singular");
    case Terminal::kString:
      return single("store: Strings returned " + std::to_string(rows.size()) +
                    " results when one was expected");
    case Terminal::kInt:
      return single("store: Ints returned " + std::to_string(rows.size()) +
                    " results when one was expected");
    case Terminal::kExist:
      return rows.empty() ? "false" : "true";
    // The list operations, All, IDs, Strings, Ints and Scan, for which no rows is an empty list
    // and not an error.
    default:
      return Join(rows);
  }
}

// The two errors with a type of their own become fixed words, so Expected need not know which
// entity was asked for. Other errors keep their message; that is how the "Strings returned 4
// results" text of String gets compared word for word.
std::string ErrorText(const Error& err) {
  if (err.is<NotFoundError>()) return "not found";
  if (err.is<NotSingularError>()) return "not singular";
  return err.message();
}

// Turns a result of whatever type into text to compare. Callers have to spell out T, because it
// cannot be deduced from a lambda passed as std::function.
template <class T>
std::string Outcome(const Result<T>& result, const std::function<std::string(const T&)>& text) {
  return result ? text(*result) : ErrorText(result.error());
}

// A record as the table shows it: the id, with the log entries loaded under it.
std::string RecordText(const std::shared_ptr<Project>& p) {
  // The flag tells the forms apart: a project without loaded edges is "4", and one whose loading
  // found no entries is "4:[]".
  if (!p->Edges.loadedTypes[0]) return std::to_string(p->ID);
  std::vector<std::string> entries;
  for (const auto& e : p->Edges.Logentries) entries.push_back(std::to_string(e->ID));
  return std::to_string(p->ID) + ":" + Join(entries);
}
// An overload under the same name, so that QueryOp can print the records of either kind of query.
std::string RecordText(const std::shared_ptr<Logentry>& e) {
  return std::to_string(e->ID);
}

// Runs one operation and gives its result or error as text. The query comes in by const reference,
// so this compiles only while the terminal operations are const.
template <class Q>
std::string QueryOp(const Q& q, Terminal op, const Context& ctx) {
  using RecordPtr = typename Q::RecordPtr;
  const auto records = [](const std::vector<RecordPtr>& all) {
    std::vector<std::string> out;
    for (const auto& r : all) out.push_back(RecordText(r));
    return Join(out);
  };
  const auto ids = [](const std::vector<int64_t>& all) {
    std::vector<std::string> out;
    for (int64_t id : all) out.push_back(std::to_string(id));
    return Join(out);
  };
  const auto record = [](const RecordPtr& r) { return RecordText(r); };
  const auto id = [](const int64_t& i) { return std::to_string(i); };
  switch (op) {
    case Terminal::kAll:
      return Outcome<std::vector<RecordPtr>>(q.All(ctx), records);
    case Terminal::kIDs:
      return Outcome<std::vector<int64_t>>(q.IDs(ctx), ids);
    case Terminal::kCount:
      return Outcome<int>(q.Count(ctx), [](const int& n) { return std::to_string(n); });
    case Terminal::kFirst:
      return Outcome<RecordPtr>(q.First(ctx), record);
    case Terminal::kFirstID:
      return Outcome<int64_t>(q.FirstID(ctx), id);
    case Terminal::kOnly:
      return Outcome<RecordPtr>(q.Only(ctx), record);
    case Terminal::kOnlyID:
      return Outcome<int64_t>(q.OnlyID(ctx), id);
    case Terminal::kExist:
      return Outcome<bool>(q.Exist(ctx), [](const bool& b) { return b ? "true" : "false"; });
    default:
      return "not a query operation";
  }
}

// The counterpart of QueryOp for projections, groupings and aggregates. The ints argument matters
// to Scan alone, where it picks the element type of the vector to fill.
template <class S>
std::string ScanOp(const S& s, Terminal op, const Context& ctx, bool ints) {
  const auto texts = [](const std::vector<std::string>& all) { return Join(all); };
  const auto numbers = [](const std::vector<int64_t>& all) {
    std::vector<std::string> out;
    for (int64_t n : all) out.push_back(std::to_string(n));
    return Join(out);
  };
  switch (op) {
    case Terminal::kStrings:
      return Outcome<std::vector<std::string>>(s.Strings(ctx), texts);
    case Terminal::kString:
      return Outcome<std::string>(s.String(ctx), [](const std::string& t) { return t; });
    case Terminal::kInts:
      return Outcome<std::vector<int64_t>>(s.Ints(ctx), numbers);
    case Terminal::kInt:
      return Outcome<int64_t>(s.Int(ctx), [](const int64_t& n) { return std::to_string(n); });
    case Terminal::kScan:
      if (ints) {
        std::vector<int64_t> out;
        // Scan reports through an Error and not a Result, so Outcome does not fit; the vector is
        // turned into text only when there was no error.
        Error err = s.Scan(ctx, &out);
        return err ? ErrorText(err) : numbers(out);
      } else {
        std::vector<std::string> out;
        Error err = s.Scan(ctx, &out);
        return err ? ErrorText(err) : texts(out);
      }
    default:
      return "not a scan operation";
  }
}

// Everything a run could leave behind in a query: its context and its lists.
template <class Q>
std::string StateOf(const Q& q) {
  const QueryContext& c = *q.queryContext();
  // An unset value prints as "-", so that a limit of 0 and no limit at all look different.
  const auto cell = [](const auto& p) { return p ? std::to_string(*p) : std::string("-"); };
  return "op=" + c.Op + " unique=" + cell(c.Unique) + " limit=" + cell(c.Limit) +
         " offset=" + cell(c.Offset) + " fields=" + Join(c.Fields) +
         " predicates=" + std::to_string(q.predicates().size());
}

// A change made to the source after the derived builder was made, and its SQL: a WHERE clause
// and what follows the table's conditions.
struct Change {
  // Shown in the trace of a failing case. The projection case also compares it with "unique" to
  // choose its SQL, so renaming that entry needs a change there too.
  const char* name;
  // The same change written for each kind of source query. A case applies the one that fits its
  // source, after it has derived its builder.
  std::function<void(ProjectQuery&)> projects;
  std::function<void(LogentryQuery&)> entries;
  // The conditions are separate per table, as their ids differ. The tail is shared, so it may name
  // only columns that both tables have, such as id.
  std::string project_where, entry_where, tail;
};

// Built on the first call and kept, so the reference stays valid. In each entry the builder calls
// and the SQL must ask for the same thing, since the SQL is what the builders are measured
// against.
const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"no change", [](ProjectQuery&) {}, [](LogentryQuery&) {}, "", "", ""},
      {"a condition",
       [](ProjectQuery& q) {
         // Users a and c, who also differ in how many entries they have: projects 1 and 3 have two
         // each, unlike 2 and 4, which are left out.
         q.Where(project::IDIn({1, 3}));
       },
       [](LogentryQuery& q) {
         // Entries 4 and 5 belong to project 3, and 6 to no project. Followed to their projects,
         // the three give project 3 once.
         q.Where(logentry::IDIn({4, 5, 6}));
       },
       "WHERE id IN (1, 3)", "WHERE id IN (4, 5, 6)", ""},
      {"an order and a limit", [](ProjectQuery& q) { q.Order(project::ByID(Desc())).Limit(1); },
       [](LogentryQuery& q) { q.Order(logentry::ByID(Desc())).Limit(1); }, "", "",
       "ORDER BY id DESC LIMIT 1"},
      {"an order, an offset and a limit",
       [](ProjectQuery& q) { q.Order(project::ByID(Desc())).Offset(1).Limit(2); },
       [](LogentryQuery& q) { q.Order(logentry::ByID(Desc())).Offset(1).Limit(2); }, "", "",
       "ORDER BY id DESC LIMIT 2 OFFSET 1"},
      {"unique", [](ProjectQuery& q) { q.Unique(true); }, [](LogentryQuery& q) { q.Unique(true); },
       "", "", ""},
  };
  return changes;
}

// A builder under test: made before the change, run after it. `sql` answers the same question
// given the change; `run` performs one terminal operation; `state` shows the builder and its
// source.
struct Subject {
  // Must suit the function behind run: query operations for QueryOp, scan operations for ScanOp.
  std::vector<Terminal> ops;
  // The cases capture their builders by value here, because the local variables they come from are
  // gone when run is called.
  std::function<std::string(Terminal)> run;
  std::function<std::string()> state;
  std::string sql;
  // The change's limit is the builder's own: First and Only replace it by theirs, and Count
  // keeps it on its one result row; those are checked where there is no limit.
  bool own_limit = false;
};

struct Builder {
  const char* name;
  // Makes the builder first and applies the change afterwards; the other order would not show
  // whether later changes of the source are seen.
  std::function<Subject(Client&, const Change&)> make;
};

class ReuseTest : public testing::WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so without this check the inserts
    // would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    // The projects get ids 1 to 4. User "b" comes twice, so that distinct and grouped users give
    // three rows where a plain projection gives four.
    for (const char* user : {"a", "b", "c", "b"}) InsertProject(user);
    // Entries get ids 1 to 6 in this order. Projects 1 and 3 have two, 2 has one, 4 has none, and
    // the last entry points to 0, which is no project's id.
    const std::pair<const char*, int64_t> entries[] = {{"x", 1}, {"y", 1}, {"z", 2},
                                                       {"w", 3}, {"v", 3}, {"u", 0}};
    for (const auto& [content, project] : entries) InsertLogentry(content, project);
  }

  // The first column of every row of `query`, as text.
  std::vector<std::string> Column(const std::string& query) {
    std::vector<std::string> out;
    auto rows = pool_->Query(Context::Background(), query, {});
    // The streamed part is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(rows.has_value()) << query << ": " << rows.error().message();
    if (!rows) return out;
    while ((*rows)->Next().value_or(false)) {
      // One holder per column, as Scan fills the whole row although only the first is read.
      // AnyValue takes any type, so ids, counts and texts go through the same code.
      std::vector<sql::Holder> holders((*rows)->Columns().size(), sql::AnyValue{});
      EXPECT_FALSE((*rows)->Scan(holders));
      out.push_back(sql::FormatValue(std::get<sql::AnyValue>(holders[0]).value));
    }
    (void)(*rows)->Close();
    return out;
  }
};

// One entry per way of getting a builder. The static table holds functions and not queries,
// because it outlives the client of a single test; each call makes its builders anew from the
// client it is given.
const std::vector<Builder>& Builders() {
  static const std::vector<Builder> builders = {
      {"the query itself",
       [](Client& c, const Change& change) {
         // The base case with nothing derived: the change goes straight into the query that is
         // run, so its limit is the builder's own.
         ProjectQuery q = c.Project.Query();
         change.projects(q);
         return Subject{
             kQueryOps, [q](Terminal op) { return QueryOp(q, op, Context::Background()); },
             [q] { return StateOf(q); },
             "SELECT id FROM projects " + change.project_where + " " + change.tail, true};
       }},
      {"log entries of a project query",
       [](Client& c, const Change& change) {
         ProjectQuery source = c.Project.Query();
         LogentryQuery entries = source.QueryLogentries();
         // Fixes the order of the derived query, to match the ORDER BY at the end of the SQL; the
         // order of the source only decides which projects are taken.
         entries.Order(logentry::ByID());
         // The change acts inside the subquery. With descending ids, offset 1 and limit 2 the
         // projects are 3 and 2, so the answer is entries 3, 4 and 5; with limit 1 it is project
         // 4, which has none.
         change.projects(source);
         return Subject{
             kQueryOps,
             [entries](Terminal op) { return QueryOp(entries, op, Context::Background()); },
             [entries, source] { return StateOf(entries) + " / " + StateOf(source); },
             "SELECT DISTINCT id FROM logentries WHERE project_logentries IN (SELECT "
             "id FROM projects " +
                 change.project_where + " " + change.tail + ") ORDER BY id"};
       }},
      {"projects of a log-entry query",
       [](Client& c, const Change& change) {
         LogentryQuery source = c.Logentry.Query();
         ProjectQuery projects = source.QueryProject();
         projects.Order(project::ByID());
         // With descending ids and limit 1 the source is entry 6 alone, which leads to no project,
         // so First must give "not found". With offset 1 and limit 2 it is entries 5 and 4, both
         // of project 3, which must come back once.
         change.entries(source);
         return Subject{
             kQueryOps,
             [projects](Terminal op) { return QueryOp(projects, op, Context::Background()); },
             [projects, source] { return StateOf(projects) + " / " + StateOf(source); },
             "SELECT DISTINCT id FROM projects WHERE id IN (SELECT project_logentries FROM "
             "logentries " +
                 change.entry_where + " " + change.tail + ") ORDER BY id"};
       }},
      {"projects of the log entries of a project query (a traversal of a traversal)",
       [](Client& c, const Change& change) {
         ProjectQuery source = c.Project.Query();
         // The log-entry query in the middle is a temporary that is gone after this statement, yet
         // the result must still follow changes made to the source two steps away.
         ProjectQuery back = source.QueryLogentries().QueryProject();
         back.Order(project::ByID());
         change.projects(source);
         // The SQL reads the foreign keys without joining back to projects: the subquery admits
         // only ids of existing projects, so the distinct keys are the ids wanted.
         return Subject{
             kQueryOps, [back](Terminal op) { return QueryOp(back, op, Context::Background()); },
             [back, source] { return StateOf(back) + " / " + StateOf(source); },
             "SELECT DISTINCT project_logentries FROM logentries WHERE "
             "project_logentries IN (SELECT id FROM projects " +
                 change.project_where + " " + change.tail + ") ORDER BY project_logentries"};
       }},
      {"log entries of a record",
       [](Client& c, const Change& change) {
         auto project = c.Project.GetX(Context::Background(), 3);
         LogentryQuery entries = project->QueryLogentries();
         // The source is a record here, not a query that could change later, so the change is
         // applied to the derived query and its limit counts as the builder's own.
         change.entries(entries);
         // The change's condition brings its own WHERE, so the restriction to project 3 sits in an
         // inner SELECT. With ids 4, 5 and 6 asked for, 4 and 5 remain.
         return Subject{
             kQueryOps,
             [entries](Terminal op) { return QueryOp(entries, op, Context::Background()); },
             [entries] { return StateOf(entries); },
             "SELECT DISTINCT id FROM (SELECT * FROM logentries WHERE "
             "project_logentries = 3) " +
                 change.entry_where + " " + change.tail,
             true};
       }},
      {"a query with its log entries loaded",
       [](Client& c, const Change& change) {
         // Ordering the loaded entries makes the text of a record predictable, as they are printed
         // in the order they were loaded.
         ProjectQuery q = c.Project.Query().WithLogentries(
             [](LogentryQuery& entries) { entries.Order(logentry::ByID()); });
         change.projects(q);
         // The SQL builds the same text as RecordText, such as "1:[1 2]". For project 4
         // group_concat has no rows and gives null, which coalesce turns into an empty text, hence
         // "4:[]". The operations returning ids are left out, as they would give a bare number.
         return Subject{
             kRecordOps, [q](Terminal op) { return QueryOp(q, op, Context::Background()); },
             [q] { return StateOf(q); },
             "SELECT id || ':[' || coalesce((SELECT group_concat(e.id, ' ') FROM (SELECT id "
             "FROM logentries WHERE project_logentries = p.id ORDER BY id) AS e), '') || ']' "
             "FROM (SELECT * FROM projects " +
                 change.project_where + " " + change.tail + ") AS p",
             true};
       }},
      {"a projection onto user",
       [](Client& c, const Change& change) {
         ProjectQuery source = c.Project.Query();
         ProjectSelect users = source.Select({"user"});
         change.projects(source);
         // Unique on the source must reach the projection as DISTINCT over user, giving a, b and
         // c, while the plain query gives "b" twice. The change's SQL fields are empty for it,
         // since the word belongs before the column.
         const bool distinct = std::string(change.name) == "unique";
         return Subject{
             kTextOps,
             [users](Terminal op) { return ScanOp(users, op, Context::Background(), false); },
             [source] { return StateOf(source); },
             std::string("SELECT ") + (distinct ? "DISTINCT " : "") + "user FROM projects " +
                 change.project_where + " " + change.tail};
       }},
      {"a grouping by user",
       [](Client& c, const Change& change) {
         ProjectQuery source = c.Project.Query();
         ProjectGroupBy users = source.GroupBy("user");
         change.projects(source);
         // The condition goes before GROUP BY and the tail after it, so a limit counts groups and
         // not projects. Unique needs no SQL of its own here, as grouping already gives each user
         // once.
         return Subject{
             kTextOps,
             [users](Terminal op) { return ScanOp(users, op, Context::Background(), false); },
             [source] { return StateOf(source); },
             "SELECT user FROM projects " + change.project_where + " GROUP BY user " + change.tail};
       }},
      {"an aggregate of log entries",
       [](Client& c, const Change& change) {
         LogentryQuery source = c.Logentry.Query();
         LogentrySelect count = source.Aggregate(Count());
         change.entries(source);
         // The tail applies to the single result row, not to the entries counted. Limit 1 still
         // gives 6, but offset 1 skips that row, so Ints gives an empty list and Int gives "not
         // found".
         return Subject{
             kIntOps,
             [count](Terminal op) { return ScanOp(count, op, Context::Background(), true); },
             [source] { return StateOf(source); },
             "SELECT COUNT(*) FROM logentries " + change.entry_where + " " + change.tail};
       }},
  };
  return builders;
}

// Crosses every builder with every change. The expected rows come from plain SQL, each operation
// runs twice in a row, and the state is compared after each, so that a run which leaves a limit or
// a field behind is caught at the operation that did it.
TEST_F(ReuseTest, DerivedBuildersSeeTheirSourceAndRunAsOftenAsAsked) {
  Client client(config_);
  for (const Builder& builder : Builders()) {
    for (const Change& change : Changes()) {
      SCOPED_TRACE(std::string(builder.name) + ", after " + change.name);
      Subject subject = builder.make(client, change);
      const std::vector<std::string> rows = Column(subject.sql);
      // Taken after the change and before the first run, so it already includes what the change
      // itself set.
      const std::string before = subject.state();
      // An empty tail means the change sets no limit, so nothing is skipped then. Exist stays in
      // even with a limit, because it is not among the operations that the limit disturbs.
      const auto skipped = [&](Terminal op) {
        return subject.own_limit && !change.tail.empty() &&
               (op == Terminal::kCount || op == Terminal::kFirst || op == Terminal::kFirstID ||
                op == Terminal::kOnly || op == Terminal::kOnlyID);
      };
      for (Terminal op : subject.ops) {
        SCOPED_TRACE(OpName(op));
        if (skipped(op)) continue;
        const std::string expected = Expected(op, rows);
        EXPECT_EQ(subject.run(op), expected) << subject.sql;
        EXPECT_EQ(subject.run(op), expected) << "second run";
        EXPECT_EQ(subject.state(), before);
      }
      // Every operation once more, after all the others, still gives the same answer.
      for (Terminal op : subject.ops) {
        if (skipped(op)) continue;
        EXPECT_EQ(subject.run(op), Expected(op, rows)) << OpName(op) << " at the end";
      }
    }
  }
}

// The builders stay valid when the variables they were made from are gone.
TEST_F(ReuseTest, ABuilderOutlivesTheQueryItWasMadeFrom) {
  Client client(config_);
  // The lambda is called at once, so its source query is destroyed before entries is first run.
  LogentryQuery entries = [&] {
    ProjectQuery source = client.Project.Query();
    source.Where(project::ID(3));
    return source.QueryLogentries();
  }();
  ProjectSelect users = [&] {
    ProjectQuery source = client.Project.Query();
    ProjectSelect select = source.Select({"user"});
    // Added after the projection was made: the projection has to share the query's state to see
    // it, and keep that state alive once the source is gone.
    source.Where(project::IDIn({2, 4}));
    return select;
  }();
  const Context ctx = Context::Background();
  entries.Order(logentry::ByID());
  // Entries 4 and 5 are those of project 3. Asked twice, as the first run must not use up what was
  // kept of the source.
  EXPECT_EQ(entries.IDsX(ctx), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(entries.IDsX(ctx), (std::vector<int64_t>{4, 5}));
  // Projects 2 and 4 both have user "b", and both rows come back because nothing asked for
  // distinct values.
  EXPECT_EQ(users.StringsX(ctx), (std::vector<std::string>{"b", "b"}));
  // The projection's own query operations act on the query it shares.
  users.Where(project::ID(2));
  // The new condition is added to the earlier one: of ids 2 and 4 only 2 is left, and Count on the
  // projection must see the same single row.
  EXPECT_EQ(users.StringsX(ctx), (std::vector<std::string>{"b"}));
  EXPECT_EQ(users.CountX(ctx), 1);
}

}  // namespace
}  // namespace binkeeper::store
