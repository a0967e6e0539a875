// The conditions and ordering options made from the field lists, held against plain SQL over
// the same rows: each case's condition written by hand (in other terms where the store's
// form is the thing under test: instr() for GLOB, lower() for NOCASE and LIKE) must select
// the same rows as the store's, on the entity's own query, through a traversal and in an
// eager load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/sql/time_format.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"

namespace binkeeper::store {
namespace {

using ::testing::ElementsAreArray;
using testing::StoreTest;

/// A condition and the same condition in plain SQL over the table's own columns.
template <class Pred>
struct WhereCase {
  // Shown in the trace of a failure, which is how one case is told from the others in its list.
  std::string name;
  Pred where;
  // Matching() puts this in parentheses, so a case may use OR at its top level.
  std::string plain;
  // Bound to the "?" marks of `plain` in order; empty when the values are written into the text.
  std::vector<sql::Value> args = {};
  /// False for the cases that select every row or none by design.
  bool splits = true;
};

/// Ordering options and the same order in plain SQL.
template <class Order>
struct OrderCase {
  std::string name;
  // Applied one after another, so the first option is the main key and the later ones break its
  // ties.
  std::vector<Order> order;
  // The text after ORDER BY. The test appends ", id" to it, which changes nothing when the list
  // already settles the order.
  std::string plain;
};

// Selects projects 1, 2, 3, 5, 7, 9 and 10 of the fixture. The entry without a project puts a NULL
// in the subquery, which matches no id and so adds no row.
const std::string kProjectsOfEntries = "id IN (SELECT project_logentries FROM logentries)";
// Leaves out entry 7 alone, the one that belongs to no project.
const std::string kEntriesOfProjects = "project_logentries IS NOT NULL";

// Fills two small tables with rows picked to tell right conditions from nearly right ones, and
// runs a list of cases against them. Rows are written and expected ids are read by plain SQL, so
// the store's own query code is used on one side of each comparison and not on both.
class FieldWhereTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base has to be set up before the first insert. The rows then take ids from 1 in the
    // order they are added, projects 1 to 10 and entries 1 to 9, and many cases name these ids: a
    // new row belongs at the end, and even there it can change what a case selects.
    StoreTest::SetUp();
    // Texts with the wildcards of GLOB and LIKE, their escape character, letters in both
    // cases (ASCII and not), and times of one zone offset, so their text order is their order.
    AddProject("2024-03-05 14:07:09+01:00", "alice", "www", "/srv/alice", false, nullptr);
    // Half a second after project 1. As text the two differ first at "." against "+", and "." is
    // the greater byte, so the later time also sorts later.
    AddProject("2024-03-05 14:07:09.5+01:00", "Alice", "staff", "/srv/Alice", true, "/opt/alice");
    // The target is the empty text, which the optional-field cases must keep apart from the NULL
    // of projects 1, 5, 7, 8 and 10.
    AddProject("2024-03-06 00:00:00+01:00", "a%b", "www", "/srv/a%b", false, "");
    AddProject("2024-01-01 08:00:00+01:00", "a_b", "wheel", "/home/a_b", true, "/opt/x");
    AddProject("2024-03-05 14:07:10+01:00", "a\\b", "www", "/srv/a\\b", false, nullptr);
    AddProject("2023-12-31 23:59:59+01:00", "x*y?[z]", "staff", "/srv/x*y", false, "/opt/*");
    AddProject("2024-06-01 12:00:00+01:00", "\xc3\xa9t\xc3\xa9", "www", "/srv/e", true, nullptr);
    // The upper-case form of project 7's name in UTF-8. Folding that went beyond ASCII would make
    // the two equal.
    AddProject("2024-06-02 12:00:00+01:00", "\xc3\x89T\xc3\x89", "www", "/srv/E", false, nullptr);
    // A decoy for "a_b": if "_" were taken as a wildcard, a search for "a_b" would find this row
    // too.
    AddProject("2024-02-01 00:00:00+01:00", "axb", "wheel", "/srv/axb", false, "/opt/axb");
    AddProject("2024-02-02 00:00:00+01:00", "A_B", "www", "/srv/A_B", true, nullptr);
    AddEntry("2024-03-05 15:00:00+01:00", "built alice", 1);
    AddEntry("2024-03-05 16:00:00+01:00", "Build 100% ok", 1);
    AddEntry("2024-03-06 10:00:00+01:00", "a_b done", 2);
    AddEntry("2024-03-07 10:00:00+01:00", "C:\\path", 3);
    AddEntry("2024-03-08 10:00:00+01:00", "", 5);
    AddEntry("2024-03-09 10:00:00.25+01:00", "[warn] x*", 7);
    // Project 0 is stored as NULL, so this entry shows up on the entries' own query but not
    // through a traversal or an eager load from the projects.
    AddEntry("2024-03-10 10:00:00+01:00", "free", 0);
    AddEntry("2024-02-01 10:00:00+01:00", "BUILT axb", 9);
    AddEntry("2024-03-09 10:00:00.5+01:00", "a%b", 10);
  }

  // Derives the columns that no case sets by hand: user "alice" gives service name
  // "alice.service", and root "/srv/alice" gives binary path "/srv/alice/bin". A null `target` is
  // stored as NULL, while "" is stored as an empty text. The time goes in as the given text, so
  // the plain SQL can compare against the same characters.
  void AddProject(const std::string& create_time, const std::string& user, const std::string& group,
                  const std::string& root, bool move, const char* target) {
    Exec(
        "INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
        "binary_path, move_to_target, binary_target_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {create_time, user, group, root, user + ".service", root + "/bin", int64_t{move},
         target != nullptr ? sql::Value(std::string(target)) : sql::Value(sql::Null{})});
  }
  // `project` is the id of a project added earlier, or 0 for none, which is free to mean that
  // since ids start at 1.
  void AddEntry(const std::string& date, const std::string& content, int64_t project) {
    Exec("INSERT INTO logentries (date, content, project_logentries) VALUES (?, ?, ?)",
         {date, content, project != 0 ? sql::Value(project) : sql::Value(sql::Null{})});
  }

  // Makes a new client for each call over the fixture's configuration, so no query state passes
  // from one case to the next.
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }

  /// The first column of every row of a plain query, as integers.
  std::vector<int64_t> PlainIDs(const std::string& query, const std::vector<sql::Value>& args) {
    std::vector<int64_t> ids;
    auto rows = pool_->Query(Context::Background(), query, args);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. On failure the list
    // comes back empty.
    EXPECT_TRUE(rows.has_value()) << query << ": " << rows.error().message();
    if (!rows) return ids;
    while ((*rows)->Next().value_or(false)) {
      // The holder's type tells Scan() what to fill, and std::get below must name the same type. A
      // new one is made for each row, so nothing is left over from the row before.
      std::vector<sql::Holder> holder{sql::NullInt64{}};
      EXPECT_FALSE((*rows)->Scan(holder));
      ids.push_back(std::get<sql::NullInt64>(holder[0]).Int64);
    }
    (void)(*rows)->Close();
    return ids;
  }
  /// The ids of `table`'s rows that `condition` (and `also`, when given) selects, in id order.
  std::vector<int64_t> Matching(const std::string& table, const std::string& condition,
                                const std::vector<sql::Value>& args, const std::string& also = "") {
    // Without the parentheses, "a OR b" followed by " AND c" would read as a OR (b AND c), and the
    // rows matching a would escape the extra condition.
    std::string query = "SELECT id FROM " + table + " WHERE (" + condition + ")";
    if (!also.empty()) query += " AND " + also;
    return PlainIDs(query + " ORDER BY id", args);
  }

  // For ids gathered record by record, whose order follows the parents and not the ids.
  static std::vector<int64_t> Sorted(std::vector<int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Keeps the order of the records, which is what the ordering tests compare.
  template <class R>
  static std::vector<int64_t> IDsOf(const std::vector<std::shared_ptr<R>>& records) {
    std::vector<int64_t> ids;
    for (const auto& r : records) ids.push_back(r->ID);
    return ids;
  }

  /// Each case on the entity's own query (`direct`), through a traversal to the entity
  /// (`traversed`) and in an eager load of it (`loaded`), each giving the ids it selects in id
  /// order; the traversal and the eager load reach the rows that `reached` also selects.
  template <class Pred, class Direct, class Traversed, class Loaded>
  void Expect(const std::string& table, const std::string& reached,
              const std::vector<WhereCase<Pred>>& cases, Direct direct, Traversed traversed,
              Loaded loaded) {
    // The ids of the whole table, against which a case is checked for leaving at least one row
    // out.
    const auto all = Matching(table, "TRUE", {});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto expected = Matching(table, c.plain, c.args);
      // Guards the cases themselves: a condition that selects no row or all rows would also agree
      // with many broken forms. With `splits` true, a change to the fixture that makes a case say
      // nothing is reported here.
      if (c.splits) {
        EXPECT_FALSE(expected.empty()) << "the case selects no row: " << c.plain;
        EXPECT_NE(expected, all) << "the case selects every row: " << c.plain;
      }
      // Can be empty even when `expected` is not: IDEQ(4) selects project 4 directly, but no entry
      // belongs to it, so the traversal and the eager load must give nothing.
      const auto expected_reached = Matching(table, c.plain, c.args, reached);
      // The list needs elements of one type, so the three callables must return the same Result
      // type. All three queries have run before the first comparison. `want` points at one of the
      // two vectors above, which outlive the loop.
      for (const auto& [how, got, want] :
           {std::tuple{"direct", direct(c.where), &expected},
            std::tuple{"traversal", traversed(c.where), &expected_reached},
            std::tuple{"eager load", loaded(c.where), &expected_reached}}) {
        SCOPED_TRACE(how);
        // Leaves this function, not the test: the remaining cases of this list are skipped, and
        // the caller goes on with its next list.
        ASSERT_TRUE(got.has_value()) << got.error().message();
        // Compares the order as well as the ids, which is why each callable has to deliver them in
        // id order.
        EXPECT_THAT(*got, ElementsAreArray(*want));
      }
    }
  }

  /// The project cases on the projects' query, on the projects reached from the log entries,
  /// and on the projects that an eager load from the log entries reads.
  void ExpectProjects(const std::vector<WhereCase<predicate::Project>>& cases) {
    const Context ctx = Context::Background();
    Expect(
        "projects", kProjectsOfEntries, cases,
        [&](const predicate::Project& p) {
          return Projects().Query().Where(p).Order(project::ByID()).IDs(ctx);
        },
        [&](const predicate::Project& p) {
          // Project 1 has two entries but is expected once, so this also holds the traversal to
          // distinct rows.
          return Logentries().Query().QueryProject().Where(p).Order(project::ByID()).IDs(ctx);
        },
        [&](const predicate::Project& p) -> Result<std::vector<int64_t>> {
          // On failure the macro returns the error from the lambda, which is why the lambda spells
          // out a Result as its return type. The condition is put on the nested query, so it
          // narrows the loaded projects and leaves the list of entries whole.
          BK_ASSIGN_OR_RETURN(
              auto entries,
              Logentries().Query().WithProject([&p](ProjectQuery& q) { q.Where(p); }).All(ctx));
          // A set, because entries 1 and 2 both carry project 1. It also yields the ids in
          // ascending order.
          std::set<int64_t> loaded;
          for (const auto& e : entries) {
            // Null for the entry without a project and for those whose project the condition
            // turned away.
            if (e->Edges.Project != nullptr) loaded.insert(e->Edges.Project->ID);
          }
          return std::vector<int64_t>(loaded.begin(), loaded.end());
        });
  }

  /// The log entry cases on the entries' query, on the entries reached from the projects, and
  /// on the entries that an eager load from the projects reads.
  void ExpectEntries(const std::vector<WhereCase<predicate::Logentry>>& cases) {
    const Context ctx = Context::Background();
    Expect(
        "logentries", kEntriesOfProjects, cases,
        [&](const predicate::Logentry& p) {
          return Logentries().Query().Where(p).Order(logentry::ByID()).IDs(ctx);
        },
        [&](const predicate::Logentry& p) {
          return Projects().Query().QueryLogentries().Where(p).Order(logentry::ByID()).IDs(ctx);
        },
        [&](const predicate::Logentry& p) -> Result<std::vector<int64_t>> {
          BK_ASSIGN_OR_RETURN(
              auto projects,
              Projects().Query().WithLogentries([&p](LogentryQuery& q) { q.Where(p); }).All(ctx));
          // No set is needed here: an entry names at most one project, so it is loaded under one
          // parent at most.
          std::vector<int64_t> loaded;
          for (const auto& project : projects) {
            for (const auto& e : project->Edges.Logentries) loaded.push_back(e->ID);
          }
          // The ids were collected project by project, while the expected ones are in id order.
          return Sorted(loaded);
        });
  }
};

// Lets a case write one text twice, here for the store's condition and once more in the plain SQL.
// They select the same row if reading the text into a Time and binding it again loses nothing, the
// fraction and the zone offset included.
Time At(const std::string& text) {
  return sql::ParseTime(text);
}

TEST_F(FieldWhereTest, EqualityAndListsOfEveryKindOfField) {
  // Cases ending in `false` select all rows or none: UserEQ("ALICE") matches neither "alice" nor
  // "Alice". For the optional column, comparing a NULL gives NULL and not true, so NEQ("/opt/x")
  // selects projects 2, 3, 6 and 9 and drops the five NULL rows. An empty NotIn makes no
  // comparison, so it keeps all ten. In IDIn({9, 2, 42}) the 42 names no row and adds nothing.
  ExpectProjects({
      {"text EQ", project::UserEQ("alice"), "user = ?", {"alice"}},
      {"text EQ is case-sensitive", project::UserEQ("ALICE"), "user = 'ALICE'", {}, false},
      {"text NEQ", project::GroupNEQ("www"), "`group` <> ?", {"www"}},
      {"text In", project::UserIn({"a%b", "a_b", "nobody"}), "user IN ('a%b', 'a_b')"},
      {"text NotIn", project::GroupNotIn({"www", "wheel"}), "`group` NOT IN ('www', 'wheel')"},
      {"empty In matches nothing", project::UserIn({}), "FALSE", {}, false},
      {"empty NotIn matches everything", project::UserNotIn({}), "TRUE", {}, false},
      {"time EQ", project::CreateTimeEQ(At("2024-03-05 14:07:09.5+01:00")),
       "create_time = '2024-03-05 14:07:09.5+01:00'"},
      {"time NEQ", project::CreateTimeNEQ(At("2024-03-05 14:07:09+01:00")),
       "create_time <> '2024-03-05 14:07:09+01:00'"},
      {"time In",
       project::CreateTimeIn({At("2024-01-01 08:00:00+01:00"), At("2024-02-01 00:00:00+01:00")}),
       "create_time IN ('2024-01-01 08:00:00+01:00', '2024-02-01 00:00:00+01:00')"},
      {"time NotIn", project::CreateTimeNotIn({At("2024-01-01 08:00:00+01:00")}),
       "create_time <> '2024-01-01 08:00:00+01:00'"},
      {"bool EQ", project::MoveToTargetEQ(true), "move_to_target = 1"},
      {"bool NEQ", project::MoveToTargetNEQ(true), "move_to_target = 0"},
      {"bool In", project::MoveToTargetIn({false}), "NOT move_to_target"},
      {"bool NotIn", project::MoveToTargetNotIn({false}), "move_to_target"},
      {"optional EQ of the empty text is not NULL", project::BinaryTargetPathEQ(""),
       "binary_target_path = ''"},
      {"optional NEQ leaves NULL out", project::BinaryTargetPathNEQ("/opt/x"),
       "binary_target_path IS NOT NULL AND binary_target_path <> '/opt/x'"},
      {"optional In", project::BinaryTargetPathIn({"/opt/x", "/opt/*"}),
       "binary_target_path IN ('/opt/x', '/opt/*')"},
      {"optional NotIn leaves NULL out", project::BinaryTargetPathNotIn({""}),
       "binary_target_path IS NOT NULL AND binary_target_path <> ''"},
      {"optional empty NotIn keeps NULL", project::BinaryTargetPathNotIn({}), "TRUE", {}, false},
      {"ID", project::ID(3), "id = 3"},
      {"IDEQ", project::IDEQ(4), "id = 4"},
      {"IDNEQ", project::IDNEQ(4), "id <> 4"},
      {"IDIn", project::IDIn({9, 2, 42}), "id IN (2, 9)"},
      {"IDNotIn", project::IDNotIn({1, 2, 3}), "id > 3"},
      {"IDNotIn of none", project::IDNotIn({}), "TRUE", {}, false},
  });
  // ContentIn also lists "a_b", which equals no entry: the row reads "a_b done", so entries 5 and
  // 7 are what is left. DateEQ with .25 must pick entry 6 and not entry 9, which lies a quarter of
  // a second later. IDIn({3, 1}) shows that the order of the list does not matter.
  ExpectEntries({
      {"text EQ", logentry::ContentEQ("a%b"), "content = 'a%b'"},
      {"empty text EQ", logentry::ContentEQ(""), "content = ''"},
      {"text NEQ", logentry::ContentNEQ("free"), "content <> 'free'"},
      {"text In", logentry::ContentIn({"free", "", "a_b"}), "content IN ('free', '')"},
      {"text NotIn", logentry::ContentNotIn({"free"}), "content <> 'free'"},
      {"empty In", logentry::ContentIn({}), "FALSE", {}, false},
      {"time EQ", logentry::DateEQ(At("2024-03-09 10:00:00.25+01:00")),
       "date = '2024-03-09 10:00:00.25+01:00'"},
      {"time In",
       logentry::DateIn({At("2024-03-05 15:00:00+01:00"), At("2024-03-08 10:00:00+01:00")}),
       "date IN ('2024-03-05 15:00:00+01:00', '2024-03-08 10:00:00+01:00')"},
      {"time NotIn", logentry::DateNotIn({At("2024-03-05 15:00:00+01:00")}),
       "date <> '2024-03-05 15:00:00+01:00'"},
      {"ID", logentry::ID(2), "id = 2"},
      {"IDEQ", logentry::IDEQ(2), "id = 2"},
      {"IDNEQ", logentry::IDNEQ(2), "id <> 2"},
      {"IDIn", logentry::IDIn({3, 1}), "id IN (1, 3)"},
      {"IDNotIn", logentry::IDNotIn({3, 1}), "id NOT IN (1, 3)"},
  });
}

// The bound is the value of a stored row in most of these cases, so the strict and the inclusive
// form differ by that row: IDGT(7) gives 8, 9 and 10, and IDGTE(7) adds 7.
TEST_F(FieldWhereTest, OrderedComparisonsOfIntegersTextsAndTimes) {
  // For the bound "a_b", the users "Alice", "a%b", "a\b" and "A_B" are lower, since "A", "%" and
  // "\" are smaller bytes than what they meet. "alice", "axb", "x*y?[z]" and both accented names
  // are higher. A comparison that ignored case would put "Alice" on the other side.
  ExpectProjects({
      {"IDGT", project::IDGT(7), "id > 7"},
      {"IDGTE", project::IDGTE(7), "id >= 7"},
      {"IDLT", project::IDLT(2), "id < 2"},
      {"IDLTE", project::IDLTE(2), "id <= 2"},
      // Byte order: upper-case letters and "_" sort before lower-case ones.
      {"text GT", project::UserGT("a_b"), "user > ?", {"a_b"}},
      {"text GTE", project::UserGTE("a_b"), "user >= ?", {"a_b"}},
      {"text LT", project::UserLT("a_b"), "user < ?", {"a_b"}},
      {"text LTE", project::RootPathLTE("/srv/a%b"), "root_path <= ?", {"/srv/a%b"}},
      // A later fraction of the same second is later.
      {"time GT", project::CreateTimeGT(At("2024-03-05 14:07:09+01:00")),
       "create_time > '2024-03-05 14:07:09+01:00'"},
      {"time GTE", project::CreateTimeGTE(At("2024-03-05 14:07:09.5+01:00")),
       "create_time >= '2024-03-05 14:07:09.5+01:00'"},
      {"time LT", project::CreateTimeLT(At("2024-03-05 14:07:09.5+01:00")),
       "create_time < '2024-03-05 14:07:09.5+01:00'"},
      {"time LTE", project::CreateTimeLTE(At("2024-01-01 08:00:00+01:00")),
       "create_time <= '2024-01-01 08:00:00+01:00'"},
      {"optional text GT leaves NULL out", project::BinaryTargetPathGT(""),
       "binary_target_path IS NOT NULL AND binary_target_path <> ''"},
  });
  // ContentLTE("C:\\path") selects entries 2, 4, 5 and 8: the empty text is the lowest, both "B"
  // texts come before "C", and the bound includes itself. DateGT with .25 selects entries 7 and 9,
  // the latter from the same second.
  ExpectEntries({
      {"IDGT", logentry::IDGT(6), "id > 6"},
      {"IDGTE", logentry::IDGTE(6), "id >= 6"},
      {"IDLT", logentry::IDLT(3), "id < 3"},
      {"IDLTE", logentry::IDLTE(3), "id <= 3"},
      {"text GT", logentry::ContentGT("a"), "content > 'a'"},
      {"text LTE", logentry::ContentLTE("C:\\path"), "content <= ?", {"C:\\path"}},
      {"time GT", logentry::DateGT(At("2024-03-09 10:00:00.25+01:00")),
       "date > '2024-03-09 10:00:00.25+01:00'"},
      {"time GTE", logentry::DateGTE(At("2024-03-09 10:00:00.25+01:00")),
       "date >= '2024-03-09 10:00:00.25+01:00'"},
      {"time LT", logentry::DateLT(At("2024-03-06 10:00:00+01:00")),
       "date < '2024-03-06 10:00:00+01:00'"},
      {"time LTE", logentry::DateLTE(At("2024-03-06 10:00:00+01:00")),
       "date <= '2024-03-06 10:00:00+01:00'"},
  });
}

// The numbers in the plain form are lengths: "/srv/a" has 6 characters, so substr(root_path, 1, 6)
// is compared with it, and a negative start such as -9 counts from the end for "b.service". An
// unescaped wildcard would show at once: Contains("_") must select projects 4 and 10, where a
// wildcard would match every user.
TEST_F(FieldWhereTest, TextMatchesTakeEveryCharacterLiterally) {
  // instr() and substr() compare bytes with no wildcard at all: the plain form of each case.
  ExpectProjects({
      {"Contains", project::UserContains("lic"), "instr(user, 'lic') > 0"},
      {"Contains is case-sensitive", project::UserContains("Al"), "instr(user, 'Al') > 0"},
      {"Contains %", project::UserContains("%"), "instr(user, '%') > 0"},
      {"Contains _", project::UserContains("_"), "instr(user, '_') > 0"},
      {"Contains the escape character", project::UserContains("\\"), "instr(user, ?) > 0", {"\\"}},
      {"Contains GLOB's wildcards", project::UserContains("*y?[z]"), "instr(user, '*y?[z]') > 0"},
      {"Contains the empty text", project::UserContains(""), "TRUE", {}, false},
      {"HasPrefix", project::RootPathHasPrefix("/srv/a"), "substr(root_path, 1, 6) = '/srv/a'"},
      {"HasPrefix with _", project::RootPathHasPrefix("/home/a_"),
       "substr(root_path, 1, 8) = '/home/a_'"},
      {"HasPrefix with %", project::UserHasPrefix("a%"), "substr(user, 1, 2) = 'a%'"},
      {"HasSuffix", project::ServiceNameHasSuffix("b.service"),
       "substr(service_name, -9) = 'b.service'"},
      {"HasSuffix with the escape character",
       project::RootPathHasSuffix("\\b"),
       "substr(root_path, -2) = ?",
       {"\\b"}},
      {"HasSuffix with *", project::BinaryTargetPathHasSuffix("/*"),
       "substr(binary_target_path, -2) = '/*'"},
      // NOCASE and lower() fold ASCII letters only, so é and É stay apart.
      {"EqualFold", project::UserEqualFold("ALICE"), "lower(user) = 'alice'"},
      {"EqualFold of _", project::UserEqualFold("a_b"), "lower(user) = 'a_b'"},
      {"EqualFold leaves other letters",
       project::UserEqualFold("\xc3\xa9T\xc3\xa9"),
       "user = ?",
       {"\xc3\xa9t\xc3\xa9"}},
      {"ContainsFold", project::UserContainsFold("LI"), "instr(lower(user), 'li') > 0"},
      {"ContainsFold of _", project::UserContainsFold("A_"), "instr(lower(user), 'a_') > 0"},
      {"ContainsFold of %", project::RootPathContainsFold("A%"),
       "instr(lower(root_path), 'a%') > 0"},
      {"ContainsFold of the escape character",
       project::RootPathContainsFold("A\\B"),
       "instr(lower(root_path), ?) > 0",
       {"a\\b"}},
      {"ContainsFold leaves other letters",
       project::UserContainsFold("\xc3\x89"),
       "instr(user, ?) > 0",
       {"\xc3\x89"}},
      {"optional text match leaves NULL out", project::BinaryTargetPathContainsFold("OPT"),
       "instr(binary_target_path, 'opt') > 0"},
  });
  // "uil" finds "built alice" and "Build 100% ok" but not "BUILT axb", while the folding search
  // for "BUILT" finds entries 1 and 8. "[w" is a case of its own because GLOB reads "[" as the
  // start of a character set.
  ExpectEntries({
      {"Contains", logentry::ContentContains("uil"), "instr(content, 'uil') > 0"},
      {"Contains %", logentry::ContentContains("0%"), "instr(content, '0%') > 0"},
      {"Contains [", logentry::ContentContains("[w"), "instr(content, '[w') > 0"},
      {"HasPrefix", logentry::ContentHasPrefix("C:\\"), "substr(content, 1, 3) = ?", {"C:\\"}},
      {"HasSuffix", logentry::ContentHasSuffix("x*"), "substr(content, -2) = 'x*'"},
      {"EqualFold", logentry::ContentEqualFold("A%B"), "lower(content) = 'a%b'"},
      {"ContainsFold", logentry::ContentContainsFold("BUILT"),
       "instr(lower(content), 'built') > 0"},
      {"ContainsFold of %", logentry::ContentContainsFold("0% OK"),
       "instr(lower(content), '0% ok') > 0"},
  });
}

TEST_F(FieldWhereTest, NilTestsOfOptionalFields) {
  // The two conditions split the table with no row left over: 1, 5, 7, 8 and 10 are NULL, while 2,
  // 3, 4, 6 and 9 are not. Project 3 holds the empty text and so belongs to the second group.
  ExpectProjects({
      {"IsNil", project::BinaryTargetPathIsNil(), "binary_target_path IS NULL"},
      {"NotNil keeps the empty text", project::BinaryTargetPathNotNil(),
       "binary_target_path IS NOT NULL"},
  });
}

TEST_F(FieldWhereTest, CombinatorsKeepTheirGrouping) {
  // The nested cases give other rows when the grouping is lost. "Or inside And" must select 2,
  // because project 1 has no target; read as id = 1 OR (id = 2 AND ...) it would select 1 as well.
  // "Not of Or" must leave out 7; with NOT bound to the first half alone, 7 would come back. The
  // lambda's "bob" is no stored user, so it adds no row but has to be accepted among the generated
  // conditions.
  ExpectProjects({
      {"And", project::And(project::GroupEQ("www"), project::MoveToTargetEQ(false)),
       "`group` = 'www' AND NOT move_to_target"},
      {"Or", project::Or(project::UserEQ("alice"), project::IDGT(8)), "user = 'alice' OR id > 8"},
      {"Not", project::Not(project::GroupEQ("www")), "`group` <> 'www'"},
      {"Or inside And",
       project::And(project::Or(project::IDEQ(1), project::IDEQ(2)),
                    project::BinaryTargetPathNotNil()),
       "id = 2"},
      {"And inside Or",
       project::Or(project::IDEQ(1), project::And(project::IDEQ(2), project::GroupEQ("www"))),
       "id = 1"},
      {"Not of Or", project::Not(project::Or(project::IDLT(6), project::IDEQ(7))),
       "id IN (6, 8, 9, 10)"},
      {"Not of a NULL test", project::Not(project::BinaryTargetPathIsNil()),
       "binary_target_path IS NOT NULL"},
      {"Or with one condition", project::Or(project::IDEQ(5)), "id = 5"},
      {"And of none is no condition", project::And(), "TRUE", {}, false},
      {"Or of none is false", project::Or(), "FALSE", {}, false},
      {"a lambda among them",
       project::Or(
           project::IDEQ(1),
           [](sql::Selector& s) { s.Where(sql::EQ(s.C("user"), std::string("bob"))); },
           project::IDEQ(3)),
       "id IN (1, 3)"},
  });
  // The Or mixes an equality with a prefix match: "free" gives entry 7, and the prefix "a" gives
  // entries 3 and 9. The Not keeps "Build 100% ok", which contains "build" but not "built".
  ExpectEntries({
      {"And", logentry::And(logentry::IDGTE(2), logentry::IDLTE(4)), "id BETWEEN 2 AND 4"},
      {"Or", logentry::Or(logentry::ContentEQ("free"), logentry::ContentHasPrefix("a")),
       "content IN ('free', 'a_b done', 'a%b')"},
      {"Not", logentry::Not(logentry::ContentContainsFold("built")),
       "instr(lower(content), 'built') = 0"},
  });
}

TEST_F(FieldWhereTest, CombinatorsFailOnAnEmptyCondition) {
  // A default-made predicate holds nothing to call. Neither Or() nor Where() has a way to return
  // an error, so it comes out of All(), and the message names the entity.
  auto got = Projects()
                 .Query()
                 .Where(project::Or(project::IDEQ(1), predicate::Project()))
                 .All(Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "store: uninitialized predicate on Project");
}

// Ties are broken by the id, so the plain order is one order.
TEST_F(FieldWhereTest, OrderingOptionsOfEveryKindOfField) {
  const Context ctx = Context::Background();
  // Group, move_to_target and the target path repeat among the rows, so their cases add ByID to
  // settle the ties; the other columns differ in every row. "x IS NOT NULL" is 0 for a NULL, and
  // sorting by it first spells out that NULLs lead in ascending order. The descending case turns
  // the test around to put them last.
  const std::vector<OrderCase<project::OrderOption>> projects = {
      {"ByID", {project::ByID()}, "id"},
      {"ByID descending", {project::ByID(Desc())}, "id DESC"},
      {"ByID ascending given", {project::ByID(Asc())}, "id"},
      {"ByCreateTime", {project::ByCreateTime()}, "create_time"},
      {"ByUser descending", {project::ByUser(Desc())}, "user DESC"},
      {"ByGroup then ByID descending",
       {project::ByGroup(), project::ByID(Desc())},
       "`group`, id DESC"},
      {"ByRootPath", {project::ByRootPath(), project::ByID()}, "root_path, id"},
      {"ByServiceName descending", {project::ByServiceName(Desc())}, "service_name DESC"},
      {"ByBinaryPath", {project::ByBinaryPath()}, "binary_path"},
      {"ByMoveToTarget", {project::ByMoveToTarget(), project::ByID()}, "move_to_target, id"},
      {"ByMoveToTarget descending",
       {project::ByMoveToTarget(Desc()), project::ByID()},
       "move_to_target DESC, id"},
      {"ByBinaryTargetPath puts NULL first",
       {project::ByBinaryTargetPath(), project::ByID()},
       "binary_target_path IS NOT NULL, binary_target_path, id"},
      {"ByBinaryTargetPath descending puts NULL last",
       {project::ByBinaryTargetPath(Desc()), project::ByID()},
       "binary_target_path IS NULL, binary_target_path DESC, id"},
  };
  for (const auto& c : projects) {
    SCOPED_TRACE(c.name);
    ProjectQuery q = Projects().Query();
    // Given in separate calls, so this also checks that a later Order() adds a key and does not
    // replace the earlier one: with ByGroup and then ByID descending, both have to count.
    for (const auto& o : c.order) q.Order(o);
    auto got = q.All(ctx);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_THAT(IDsOf(*got), ElementsAreArray(PlainIDs(
                                 "SELECT id FROM projects ORDER BY " + c.plain + ", id", {})));
    // Through a traversal from the log entries: DISTINCT projects, in the same order.
    ProjectQuery reached = Logentries().Query().QueryProject();
    for (const auto& o : c.order) reached.Order(o);
    auto traversed = reached.All(ctx);
    ASSERT_TRUE(traversed.has_value()) << traversed.error().message();
    // Projects 4, 6 and 8 have no entries and are left out of both sides; the rest must keep the
    // option's order although the rows come through a join.
    EXPECT_THAT(IDsOf(*traversed),
                ElementsAreArray(PlainIDs("SELECT id FROM projects WHERE " + kProjectsOfEntries +
                                              " ORDER BY " + c.plain + ", id",
                                          {})));
  }

  // No case needs ByID as a second key, because the fixture's dates and contents are all
  // different.
  const std::vector<OrderCase<logentry::OrderOption>> entries = {
      {"ByID descending", {logentry::ByID(Desc())}, "id DESC"},
      {"ByDate", {logentry::ByDate()}, "date"},
      {"ByDate descending", {logentry::ByDate(Desc())}, "date DESC"},
      {"ByContent", {logentry::ByContent()}, "content"},
      {"ByContent descending", {logentry::ByContent(Desc())}, "content DESC"},
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(c.name);
    LogentryQuery q = Logentries().Query();
    for (const auto& o : c.order) q.Order(o);
    auto got = q.All(ctx);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_THAT(IDsOf(*got), ElementsAreArray(PlainIDs(
                                 "SELECT id FROM logentries ORDER BY " + c.plain + ", id", {})));
    LogentryQuery reached = Projects().Query().QueryLogentries();
    for (const auto& o : c.order) reached.Order(o);
    auto traversed = reached.All(ctx);
    ASSERT_TRUE(traversed.has_value()) << traversed.error().message();
    EXPECT_THAT(IDsOf(*traversed),
                ElementsAreArray(PlainIDs("SELECT id FROM logentries WHERE " + kEntriesOfProjects +
                                              " ORDER BY " + c.plain + ", id",
                                          {})));
    // In an eager load, each project's entries come in the option's order.
    auto loaded = Projects()
                      .Query()
                      .WithLogentries([&c](LogentryQuery& pending) {
                        // The options go on the nested query, so they sort the entries and say
                        // nothing about the order of the projects.
                        for (const auto& o : c.order) pending.Order(o);
                      })
                      .All(ctx);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // Checked parent by parent, since the order holds within one project's entries. Projects 4, 6
    // and 8 have none, and there an empty list is compared with an empty result.
    for (const auto& p : *loaded) {
      SCOPED_TRACE(p->ID);
      EXPECT_THAT(IDsOf(p->Edges.Logentries),
                  ElementsAreArray(PlainIDs("SELECT id FROM logentries WHERE "
                                            "project_logentries = ? ORDER BY " +
                                                c.plain + ", id",
                                            {p->ID})));
    }
  }
}

// Every field of both lists, by the X-macro itself: a field added to a list is covered here
// with no line written for it. The values are those of stored rows, read back.
TEST_F(FieldWhereTest, EveryFieldHasEqualityListsAndOrder) {
  const Context ctx = Context::Background();
  // Projects 2 and 4 both have a target path, so no swept value is NULL, which would equal no row.
  // Both have move_to_target set, so for that column In selects the true rows and NotIn the false
  // ones.
  auto a = Projects().GetX(ctx, 2);
  auto b = Projects().GetX(ctx, 4);
  // What one field of the list expands to: its condition cases and its two ordering options. The
  // column is kept in backticks, which `group` needs as a keyword.
  struct Sweep {
    std::string column;
    std::vector<WhereCase<predicate::Project>> cases;
    project::OrderOption asc;
    project::OrderOption desc;
  };
// Makes one Sweep initializer with its trailing comma. `Name` is used both as the record's member
// (a->Name) and as the stem of the functions (Name##EQ, By##Name), so the two must be spelled
// alike; `column` is turned into text for the plain SQL. The other parameters are accepted and
// ignored.
#define BK_SWEEP(Name, column, T, D, ...)                                                    \
  {"`" #column "`",                                                                          \
   {{#Name "EQ", project::Name##EQ(a->Name), "`" #column "` = ?", {sql::Value(a->Name)}},    \
    {#Name "NEQ", project::Name##NEQ(a->Name), "`" #column "` <> ?", {sql::Value(a->Name)}}, \
    {#Name "In",                                                                             \
     project::Name##In({a->Name, b->Name}),                                                  \
     "`" #column "` IN (?, ?)",                                                              \
     {sql::Value(a->Name), sql::Value(b->Name)}},                                            \
    {#Name "NotIn",                                                                          \
     project::Name##NotIn({a->Name, b->Name}),                                               \
     "`" #column "` NOT IN (?, ?)",                                                          \
     {sql::Value(a->Name), sql::Value(b->Name)}}},                                           \
   project::By##Name(),                                                                      \
   project::By##Name(Desc())},
  const std::vector<Sweep> sweeps = {BK_PROJECT_FIELDS(BK_SWEEP)};
#undef BK_SWEEP
  // Catches a column that is missing from the field list. The 1 is for `id`, which is not swept
  // and has its own cases above.
  ASSERT_EQ(sweeps.size() + 1, project::Columns.size());
  for (const auto& sweep : sweeps) {
    SCOPED_TRACE(sweep.column);
    for (const auto& c : sweep.cases) {
      SCOPED_TRACE(c.name);
      auto got = Projects().Query().Where(c.where).Order(project::ByID()).IDs(ctx);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_THAT(*got, ElementsAreArray(Matching("projects", c.plain, c.args)));
    }
    // ByID settles ties, which matter for move_to_target with its two values; the plain queries
    // below end in ", id" for the same reason.
    auto asc = Projects().Query().Order(sweep.asc, project::ByID()).IDs(ctx);
    auto desc = Projects().Query().Order(sweep.desc, project::ByID()).IDs(ctx);
    ASSERT_TRUE(asc.has_value() && desc.has_value());
    EXPECT_THAT(*asc, ElementsAreArray(PlainIDs(
                          "SELECT id FROM projects ORDER BY " + sweep.column + " ASC, id", {})));
    EXPECT_THAT(*desc, ElementsAreArray(PlainIDs(
                           "SELECT id FROM projects ORDER BY " + sweep.column + " DESC, id", {})));
  }

  // Entries 3 and 9 differ in both date and content, so In has two values to find and NotIn has
  // two to leave out.
  auto e = Logentries().GetX(ctx, 3);
  auto f = Logentries().GetX(ctx, 9);
  // Counted while running, because this macro expands to statements and leaves no list whose size
  // could be taken.
  size_t swept = 0;
// One block of checks per field. The braces keep the trace, `one` and `two` local, so the
// expansions can follow each other in one function. IDsX() gives the ids themselves, so there is
// no Result to test first. The column name goes into the plain SQL without quotes, unlike in the
// projects' sweep, so it must not be a keyword.
#define BK_SWEEP(Name, column, T, D, ...)                                                          \
  {                                                                                                \
    SCOPED_TRACE(#column);                                                                         \
    ++swept;                                                                                       \
    const std::vector<sql::Value> one = {sql::Value(e->Name)};                                     \
    const std::vector<sql::Value> two = {sql::Value(e->Name), sql::Value(f->Name)};                \
    EXPECT_THAT(                                                                                   \
        Logentries().Query().Where(logentry::Name##EQ(e->Name)).Order(logentry::ByID()).IDsX(ctx), \
        ElementsAreArray(Matching("logentries", #column " = ?", one)));                            \
    EXPECT_THAT(Logentries()                                                                       \
                    .Query()                                                                       \
                    .Where(logentry::Name##NEQ(e->Name))                                           \
                    .Order(logentry::ByID())                                                       \
                    .IDsX(ctx),                                                                    \
                ElementsAreArray(Matching("logentries", #column " <> ?", one)));                   \
    EXPECT_THAT(Logentries()                                                                       \
                    .Query()                                                                       \
                    .Where(logentry::Name##In({e->Name, f->Name}))                                 \
                    .Order(logentry::ByID())                                                       \
                    .IDsX(ctx),                                                                    \
                ElementsAreArray(Matching("logentries", #column " IN (?, ?)", two)));              \
    EXPECT_THAT(Logentries()                                                                       \
                    .Query()                                                                       \
                    .Where(logentry::Name##NotIn({e->Name, f->Name}))                              \
                    .Order(logentry::ByID())                                                       \
                    .IDsX(ctx),                                                                    \
                ElementsAreArray(Matching("logentries", #column " NOT IN (?, ?)", two)));          \
    EXPECT_THAT(                                                                                   \
        Logentries().Query().Order(logentry::By##Name(Desc()), logentry::ByID()).IDsX(ctx),        \
        ElementsAreArray(                                                                          \
            PlainIDs("SELECT id FROM logentries ORDER BY " #column " DESC, id", {})));             \
  }
  BK_LOGENTRY_FIELDS(BK_SWEEP)
#undef BK_SWEEP
  EXPECT_EQ(swept + 1, logentry::Columns.size());
}

// Each value is a bound argument, and each column is qualified by the statement's table,
// which the traversal's join makes necessary: its joined source has an `id` of its own.
TEST_F(FieldWhereTest, StatementsBindValuesAndQualifyColumns) {
  const Context ctx = Context::Background();
  // The driver's list of calls also holds what ran before, so it is emptied to make index 0 this
  // query's statement.
  driver_->calls.clear();
  auto got = Projects()
                 .Query()
                 .QueryLogentries()
                 .Where(logentry::Or(logentry::IDGT(1), logentry::ContentContainsFold("%_x")))
                 .Order(logentry::ByDate(Desc()))
                 .IDs(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The traversal is one joined statement, not a query for the projects followed by one for their
  // entries. The size is asserted because the next checks index into the list.
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].text,
            "SELECT DISTINCT `logentries`.`id` FROM `logentries` JOIN (SELECT `projects`.`id` "
            "FROM `projects`) AS `t1` ON `logentries`.`project_logentries` = `t1`.`id` WHERE "
            "`logentries`.`id` > ? OR `logentries`.`content` LIKE ? ESCAPE '\\' ORDER BY "
            "`logentries`.`date` DESC");
  // In the search text "%_x" both wildcards get a backslash, giving "\%\_x", and the whole is then
  // put between two bare "%" so that it may stand anywhere. The arguments follow the order of the
  // "?" marks, so the id comes first.
  EXPECT_EQ(driver_->calls[0].args,
            (std::vector<sql::Value>{int64_t{1}, std::string("%\\%\\_x%")}));

  driver_->calls.clear();
  auto entries = Logentries()
                     .Query()
                     .WithProject([](ProjectQuery& q) {
                       q.Where(project::UserEqualFold("ALICE"), project::BinaryTargetPathIsNil())
                           .Order(project::ByUser(Desc()));
                     })
                     .All(ctx);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  // The entries are read first and their projects second, with one statement for all of them
  // rather than one per entry.
  ASSERT_EQ(driver_->calls.size(), 2u);
  // Seven marks for nine entries: entry 7 has no project, and entries 1 and 2 share project 1,
  // whose id is bound once. The caller's conditions come before the id list and are joined to it
  // by AND, so they can narrow the loaded projects but not widen them. EndsWith leaves the list of
  // selected columns open.
  EXPECT_THAT(driver_->calls[1].text,
              ::testing::EndsWith("FROM `projects` WHERE `projects`.`user` = ? COLLATE NOCASE "
                                  "AND `projects`.`binary_target_path` IS NULL AND "
                                  "`projects`.`id` IN (?, ?, ?, ?, ?, ?, ?) ORDER BY "
                                  "`projects`.`user` DESC"));
}

}  // namespace
}  // namespace binkeeper::store
