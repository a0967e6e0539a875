/*
 * Runs queries over the link between projects and logentries against a small seeded data set and
 * checks both the results and the SQL that was sent. It covers three ways to follow the link:
 * loading related records along with a query, traversing from a query or a record to the other
 * side, and filtering one side by conditions on the other. Clients built in the fixture report to
 * a shared driver whose list of calls records statement text and arguments. Tests read that list
 * by position, so it has to be emptied before the step being measured whenever earlier steps ran
 * statements.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/client.hpp"
#include "store/logentry/where.hpp"
#include "store/project/where.hpp"
#include "store/schema_texts.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::kLogentrySelection;
using testing::kProjectSelection;
using testing::WriteTest;

class EdgesTest : public WriteTest {
 protected:
  // Projects a (entries 1, 2), b (entry 3) and c (none); entry 4 belongs to no project.
  void SetUp() override {
    WriteTest::SetUp();
    InsertLinkedRows();
    // Emptied last, after the rows are inserted, so that calls[0] is the first statement of the
    // test itself.
    driver_->calls.clear();
  }
  // Each call builds a new client over the same config_, so statements from separate clients land
  // in the one driver_->calls list.
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }
  // Keeps the order of the entries, so comparing the result checks sorting as well as membership.
  // Each pointer is dereferenced and must not be null.
  static std::vector<std::string> Contents(const std::vector<std::shared_ptr<Logentry>>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e->Content);
    return out;
  }
};

TEST_F(EdgesTest, WithLogentriesLoadsEveryProjectInOneStatement) {
  auto projects = Projects().Query().WithLogentries().AllX(Context::Background());
  ASSERT_EQ(projects.size(), 3u);
  // One statement fetches the projects and one fetches the entries of all three. The assertion has
  // to stop the test on a mismatch because calls[1] is read next.
  ASSERT_EQ(driver_->calls.size(), 2u);
  EXPECT_EQ(driver_->calls[1].text,
            std::string("SELECT ") + kLogentrySelection +
                ", `logentries`.`project_logentries` FROM `logentries` WHERE "
                "`logentries`.`project_logentries` IN (?, ?, ?)");
  // One argument per fetched project, c included: that it has no entries is known only once the
  // load has run.
  EXPECT_EQ(driver_->calls[1].args, (std::vector<sql::Value>{int64_t{1}, int64_t{2}, int64_t{3}}));
  EXPECT_EQ(Contents(projects[0]->Edges.LogentriesOrErr().value()),
            (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(Contents(projects[1]->Edges.LogentriesOrErr().value()), std::vector<std::string>{"b1"});
  // A project without entries has an empty, loaded list.
  auto none = projects[2]->Edges.LogentriesOrErr();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Without WithLogentries the edge reports an error rather than an empty list, so a caller can
  // tell "has no entries" from "was never asked for".
  auto plain = Projects().Query().AllX(Context::Background());
  auto not_loaded = plain[0]->Edges.LogentriesOrErr();
  ASSERT_FALSE(not_loaded.has_value());
  EXPECT_EQ(not_loaded.error().message(), "store: logentries edge was not loaded");
}

// The limit counts rows of the shared load, not rows per project. Entry 4 has the highest ID but
// matches no project key, so it takes up none of the two places; entries 3 and 2 fill them, and a
// loses a1.
TEST_F(EdgesTest, OptionsNarrowTheLoadAsAWhole) {
  auto projects =
      Projects()
          .Query()
          .WithLogentries([](LogentryQuery& q) { q.Limit(2).Order(logentry::ByID(Desc())); })
          .AllX(Context::Background());
  // Two entries for all projects together, newest first: b1 and a2.
  EXPECT_EQ(Contents(projects[0]->Edges.Logentries), std::vector<std::string>{"a2"});
  EXPECT_EQ(Contents(projects[1]->Edges.Logentries), std::vector<std::string>{"b1"});
  EXPECT_TRUE(projects[2]->Edges.Logentries.empty());
}

TEST_F(EdgesTest, NoParentsNoSecondStatement) {
  auto none = Projects()
                  .Query()
                  .Where(project::UserEQ("nobody"))
                  .WithLogentries()
                  .AllX(Context::Background());
  EXPECT_TRUE(none.empty());
  // With no projects there are no keys to look up, so only the project query is sent.
  EXPECT_EQ(driver_->calls.size(), 1u);
}

TEST_F(EdgesTest, WithProjectSharesOneRecordAndSkipsMissingKeys) {
  auto entries = Logentries().Query().WithProject().AllX(Context::Background());
  ASSERT_EQ(entries.size(), 4u);
  ASSERT_EQ(driver_->calls.size(), 2u);
  // Keys de-duplicated in first-seen order: project 1 once.
  EXPECT_EQ(driver_->calls[1].args, (std::vector<sql::Value>{int64_t{1}, int64_t{2}}));
  ASSERT_NE(entries[0]->Edges.Project, nullptr);
  // Compares pointers, not contents: entries 1 and 2 hold the same Project object, so a change
  // made through one is visible through the other.
  EXPECT_EQ(entries[0]->Edges.Project, entries[1]->Edges.Project);
  EXPECT_EQ(entries[0]->Edges.Project->User, "a");
  EXPECT_EQ(entries[2]->Edges.Project->User, "b");

  // Entry 4 was covered by the load but has no key, which gives a not-found error. The plain query
  // further down never asked for the edge and gets a different message.
  auto free_entry = entries[3]->Edges.ProjectOrErr();
  ASSERT_FALSE(free_entry.has_value());
  EXPECT_TRUE(IsNotFound(free_entry.error()));
  EXPECT_EQ(free_entry.error().message(), "store: project not found");

  auto plain = Logentries().Query().Where(logentry::ID(1)).OnlyX(Context::Background());
  EXPECT_EQ(plain->Edges.ProjectOrErr().error().message(), "store: project edge was not loaded");
}

TEST_F(EdgesTest, WithProjectOverEntriesWithoutKeysRunsNoSecondStatement) {
  auto entries =
      Logentries().Query().Where(logentry::ID(4)).WithProject().AllX(Context::Background());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(driver_->calls.size(), 1u);
  // The edge counts as loaded even though no second statement ran, which keeps a missing project
  // distinct from a load that was not requested.
  EXPECT_TRUE(entries[0]->Edges.loadedTypes[0]);
}

// The bad column is named inside the callback, whose return value is discarded. The error still
// comes out of All on the project query, and no projects are returned without their entries.
TEST_F(EdgesTest, AFailingLoadFailsTheParentFetch) {
  auto result = Projects()
                    .Query()
                    .WithLogentries([](LogentryQuery& q) { (void)q.Select({"nope"}); })
                    .All(Context::Background());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "store: invalid field \"nope\" for query");
}

TEST_F(EdgesTest, EagerLoadsNestAndTheQueryRunsTwice) {
  ProjectQuery query = Projects().Query().WithLogentries([](LogentryQuery& q) { q.WithProject(); });
  // Cloned before either query runs. Both copies must carry the outer and the nested load, since
  // the loop reads the project back through the first entry of each.
  ProjectQuery again = query.Clone();
  for (ProjectQuery* q : {&query, &again}) {
    auto projects = q->AllX(Context::Background());
    ASSERT_EQ(projects[0]->Edges.Logentries.size(), 2u);
    EXPECT_EQ(projects[0]->Edges.Logentries[0]->Edges.Project->ID, 1);
  }
}

TEST_F(EdgesTest, TraversalFromAQueryIsOneStatement) {
  // Building the traversal sends nothing. The project condition becomes the subquery t1, joined on
  // the entry's key, so the single recorded call comes from AllX.
  LogentryQuery entries = Projects().Query().Where(project::UserEQ("a")).QueryLogentries();
  EXPECT_EQ(Contents(entries.AllX(Context::Background())), (std::vector<std::string>{"a1", "a2"}));
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].text,
            std::string("SELECT DISTINCT ") + kLogentrySelection +
                " FROM `logentries` JOIN (SELECT `projects`.`id` FROM `projects` WHERE "
                "`projects`.`user` = ?) AS `t1` ON `logentries`.`project_logentries` = `t1`.`id`");
}

TEST_F(EdgesTest, LimitAppliesInsideTheSource) {
  ProjectQuery first = Projects().Query();
  first.Limit(1);
  // Limit(1) leaves project a alone, and both of its entries are counted.
  EXPECT_EQ(first.QueryLogentries().CountX(Context::Background()), 2);
  // Offset(1) skips project a and leaves b and c, so only b1 remains. Skipping one joined entry
  // instead would have left a2 and b1.
  EXPECT_EQ(Contents(Projects().Query().Offset(1).QueryLogentries().AllX(Context::Background())),
            std::vector<std::string>{"b1"});
}

// Entries 1 and 2 both point to project 1, so the join yields it twice and the default DISTINCT
// folds that into one row. Unique(false) keeps both. In the chained case the three linked entries
// give 1, 1, 2, which folds to 1, 2; project 3 drops out because no entry leads to it.
TEST_F(EdgesTest, TraversalToTheProjectIsDistinctUnlessAsked) {
  LogentryQuery of_a = Logentries().Query().Where(logentry::IDIn({1, 2}));
  EXPECT_EQ(of_a.QueryProject().IDsX(Context::Background()), std::vector<int64_t>{1});
  ProjectQuery every = of_a.QueryProject();
  every.Unique(false);
  EXPECT_EQ(every.IDsX(Context::Background()), (std::vector<int64_t>{1, 1}));
  // Chained: from projects to their entries and back.
  EXPECT_EQ(Projects().Query().QueryLogentries().QueryProject().IDsX(Context::Background()),
            (std::vector<int64_t>{1, 2}));
}

TEST_F(EdgesTest, TraversalKeepsItsSourceAndReportsItsFailure) {
  // The source query is a temporary that is gone by the next line, so the traversal has to hold
  // what it needs from it.
  LogentryQuery from_temporary = Projects().Query().Where(project::ID(2)).QueryLogentries();
  EXPECT_EQ(Contents(from_temporary.AllX(Context::Background())), std::vector<std::string>{"b1"});

  // The failed Select stays with the query and surfaces only when the traversal built from it
  // runs, before any statement is sent.
  ProjectQuery broken = Projects().Query();
  (void)broken.Select({"nope"});
  driver_->calls.clear();
  auto result = broken.QueryLogentries().All(Context::Background());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "store: invalid field \"nope\" for query");
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(EdgesTest, TraversalFromOneRecord) {
  Client client = Store();
  auto b = client.Project.GetX(Context::Background(), 2);
  driver_->calls.clear();
  EXPECT_EQ(Contents(b->QueryLogentries().AllX(Context::Background())),
            std::vector<std::string>{"b1"});
  // Starting from one record, its ID is bound directly against the entry's key, with no join.
  EXPECT_EQ(driver_->calls.back().text,
            std::string("SELECT DISTINCT ") + kLogentrySelection +
                " FROM `logentries` WHERE `logentries`.`project_logentries` = ?");
  EXPECT_EQ(client.Project.QueryLogentries(b).CountX(Context::Background()), 1);

  auto a2 = client.Logentry.GetX(Context::Background(), 2);
  // The entry's ID selects its key in a subquery, which is joined to projects. The LIMIT 2 fits
  // OnlyX: two rows are enough to tell a single match from several.
  EXPECT_EQ(a2->QueryProject().OnlyX(Context::Background())->User, "a");
  EXPECT_EQ(driver_->calls.back().text,
            std::string("SELECT DISTINCT ") + kProjectSelection +
                " FROM `projects` JOIN (SELECT "
                "`logentries`.`project_logentries` FROM `logentries` WHERE `logentries`.`id` = ?) "
                "AS `t1` ON `projects`.`id` = `t1`.`project_logentries` LIMIT 2");
  auto free_entry = client.Logentry.GetX(Context::Background(), 4);
  // An entry without a project gives an empty traversal, not an error.
  EXPECT_FALSE(client.Logentry.QueryProject(free_entry).ExistX(Context::Background()));
}

TEST_F(EdgesTest, EntriesOfADeletedProjectBelongToNone) {
  Client client = Store();
  // A false result means the delete succeeded.
  ASSERT_FALSE(client.Project.DeleteOneID(1).Exec(Context::Background()));
  auto entries = client.Logentry.Query().WithProject().AllX(Context::Background());
  for (const auto& e : entries) {
    if (e->Content == "a1" || e->Content == "a2") {
      EXPECT_EQ(e->Edges.Project, nullptr);
      EXPECT_FALSE(e->QueryProject().ExistX(Context::Background()));
    }
  }
  auto remaining = client.Project.Query().WithLogentries().AllX(Context::Background());
  size_t linked = 0;
  for (const auto& p : remaining) linked += p->Edges.Logentries.size();
  // Only b and c are left, and b1 is the one entry still linked to either.
  EXPECT_EQ(linked, 1u);
}

TEST_F(EdgesTest, EdgePredicatesMatchPlainSql) {
  // Each case pairs a predicate with a plain SQL condition that must select the same IDs. The
  // condition "0" is false for every row, so those cases expect no IDs.
  struct ProjectCase {
    const char* name;
    predicate::Project predicate;
    const char* where;
  };
  const ProjectCase project_cases[] = {
      {"has", project::HasLogentries(),
       "id IN (SELECT project_logentries FROM logentries WHERE project_logentries IS NOT NULL)"},
      {"with", project::HasLogentriesWith(logentry::ID(3)), "id = 2"},
      {"with an entry of none", project::HasLogentriesWith(logentry::ID(4)), "0"},
      {"with nested", project::HasLogentriesWith(logentry::HasProject()), "id IN (1, 2)"},
      // Both conditions hold for one and the same entry.
      {"with two", project::HasLogentriesWith(logentry::IDIn({1, 3}), logentry::ID(3)), "id = 2"},
      {"with none", project::HasLogentriesWith(logentry::IDIn({})), "0"},
  };
  for (const auto& c : project_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Projects().Query().Where(c.predicate).IDsX(Context::Background()),
              IDsWhere("projects", c.where));
  }
  struct LogentryCase {
    const char* name;
    predicate::Logentry predicate;
    const char* where;
  };
  // In the nested case the inner condition picks project 1 through entry 1, and the outer one then
  // accepts every entry of that project: entries 1 and 2.
  const LogentryCase logentry_cases[] = {
      {"has", logentry::HasProject(), "project_logentries IS NOT NULL"},
      {"with", logentry::HasProjectWith(project::ID(2)), "project_logentries = 2"},
      {"with a project of none", logentry::HasProjectWith(project::ID(3)), "0"},
      {"with nested", logentry::HasProjectWith(project::HasLogentriesWith(logentry::ID(1))),
       "project_logentries = 1"},
  };
  for (const auto& c : logentry_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Logentries().Query().Where(c.predicate).IDsX(Context::Background()),
              IDsWhere("logentries", c.where));
  }
  // Through a traversal and inside an eager load.
  EXPECT_EQ(Logentries()
                .Query()
                .Where(logentry::HasProject())
                .QueryProject()
                .Where(project::HasLogentriesWith(logentry::ID(3)))
                .IDsX(Context::Background()),
            std::vector<int64_t>{2});
  auto projects = Projects()
                      .Query()
                      .WithLogentries([](LogentryQuery& q) {
                        // This filters the loaded entries, not the projects: b is still returned,
                        // but with an empty list.
                        q.Where(logentry::HasProjectWith(project::ID(1)));
                      })
                      .AllX(Context::Background());
  EXPECT_EQ(Contents(projects[0]->Edges.Logentries), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_TRUE(projects[1]->Edges.Logentries.empty());
}

TEST_F(EdgesTest, EdgePredicateStatements) {
  struct Case {
    const char* name;
    // A function rather than a result, so the query runs inside the loop, after the call list has
    // been emptied for that case.
    std::function<std::vector<int64_t>()> run;
    const char* text;
    std::vector<sql::Value> args;
  };
  // Entries carry the key themselves, so a bare HasProject is only a null check, while the other
  // three need a subquery. Arguments follow the order of the placeholders, outer condition first.
  const Case cases[] = {
      {"to many",
       [&] {
         return Projects().Query().Where(project::HasLogentries()).IDsX(Context::Background());
       },
       "SELECT `projects`.`id` FROM `projects` WHERE `projects`.`id` IN (SELECT "
       "`logentries`.`project_logentries` FROM `logentries` WHERE "
       "`logentries`.`project_logentries` IS NOT NULL)",
       {}},
      {"to many with",
       [&] {
         return Projects()
             .Query()
             .Where(project::ID(1), project::HasLogentriesWith(logentry::ID(3)))
             .IDsX(Context::Background());
       },
       "SELECT `projects`.`id` FROM `projects` WHERE `projects`.`id` = ? AND `projects`.`id` IN "
       "(SELECT `logentries`.`project_logentries` FROM `logentries` WHERE `logentries`.`id` = ?)",
       {int64_t{1}, int64_t{3}}},
      {"to one",
       [&] {
         return Logentries().Query().Where(logentry::HasProject()).IDsX(Context::Background());
       },
       "SELECT `logentries`.`id` FROM `logentries` WHERE `logentries`.`project_logentries` IS NOT "
       "NULL",
       {}},
      {"to one with",
       [&] {
         return Logentries()
             .Query()
             .Where(logentry::HasProjectWith(project::ID(2)))
             .IDsX(Context::Background());
       },
       "SELECT `logentries`.`id` FROM `logentries` WHERE `logentries`.`project_logentries` IN "
       "(SELECT `projects`.`id` FROM `projects` WHERE `projects`.`id` = ?)",
       {int64_t{2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->calls.clear();
    c.run();
    ASSERT_EQ(driver_->calls.size(), 1u);
    EXPECT_EQ(driver_->calls[0].text, c.text);
    EXPECT_EQ(driver_->calls[0].args, c.args);
  }

  // A condition that cannot be built fails the statement, which never runs.
  driver_->calls.clear();
  // A default-constructed predicate holds no condition. The error is reported by All under the
  // entry type's name, although the query is on projects.
  auto broken = Projects()
                    .Query()
                    .Where(project::HasLogentriesWith(predicate::Logentry()))
                    .All(Context::Background());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "store: uninitialized predicate on Logentry");
  EXPECT_TRUE(driver_->calls.empty());
}

}  // namespace
}  // namespace binkeeper::store
