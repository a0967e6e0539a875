/*
 * Runs the update and delete builders of projects and log entries against a small SQLite data set,
 * and checks the result, the rows left behind and often the exact statements sent. A builder
 * collects setters, link changes and conditions in a change set. Saving it passes the change set
 * through the registered hooks and then writes. The forms for many rows return a count, while
 * those for one row treat a missing row as an error. Tests that expect a failure compare the whole
 * database before and after. The last one sends change sets through Client::Mutate without a
 * builder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/client.hpp"
#include "store/fake_mutation.hpp"
#include "store/logentry/where.hpp"
#include "store/project/where.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

using testing::WriteTest;

// Gives the case without an error a text too, so a comparison that expected a message fails
// readably instead of asking an empty error for one.
std::string ErrorText(const Error& err) {
  return err ? err.message() : "<no error>";
}

// Ids in the tests are literals that rest on the insertion order in SetUp. Rows added there belong
// at the end, and the expected counts and lists have to follow.
class UpdateTest : public WriteTest {
 protected:
  // Gives projects 1 "a", 2 "b" and 3 "c", where only 2 has a binary_target_path. Log entries 1
  // and 2 are linked to project 1, entry 3 to project 2, and entry 4 is free.
  void SetUp() override {
    WriteTest::SetUp();
    InsertProject("a");
    InsertProject("b", "/opt/b");
    InsertProject("c");
    InsertLogentry("a1", 1);
    InsertLogentry("a2", 1);
    InsertLogentry("b1", 2);
    InsertLogentry("free");
  }
  // Makes a new client on each call. Hooks registered through one such temporary still run for the
  // next, because the configuration leads both to the same registry.
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }
  // Lists the entry ids in ascending order, as "1,2" for project 1 after SetUp. group_concat over
  // no rows is NULL, which coalesce turns into an empty text, so a project without links compares
  // equal to "".
  std::string LinksOf(int64_t project) {
    return ScalarText(
        "SELECT coalesce(group_concat(id), '') FROM (SELECT id FROM logentries "
        "WHERE project_logentries = " +
        std::to_string(project) + " ORDER BY id)");
  }
};

// The plain update counts the rows matched, and matching none is a result of 0, not an error.
// Without a condition it covers the whole table.
TEST_F(UpdateTest, CountsAndConditions) {
  struct Case {
    const char* name;
    std::function<ProjectUpdate(ProjectClient)> build;
    int count;
  };
  // The cases run in order on one database, so their changes add up: the last check finds the "z"
  // that the third case wrote over "b".
  const Case cases[] = {
      {"no setter touches nothing", [](ProjectClient c) { return c.Update(); }, 0},
      {"every row", [](ProjectClient c) { return c.Update().SetGroup("staff"); }, 3},
      {"matching",
       [](ProjectClient c) { return c.Update().SetUser("z").Where(project::UserEQ("b")); }, 1},
      {"matching none",
       [](ProjectClient c) { return c.Update().SetUser("z").Where(project::UserEQ("nobody")); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver_->calls.clear();
    auto before = Everything();
    auto n = c.build(Projects()).Save(Context::Background());
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, c.count);
    if (c.count == 0) {
      EXPECT_EQ(Everything(), before);
    }
  }
  // The builder with no setter ran no statement.
  EXPECT_EQ(ScalarText("SELECT group_concat(user) FROM projects"), "a,z,c");
}

// The order of the SET list is fixed by the builder, not by the calls: the clear was given after
// SetUser, yet its NULL comes first. A single statement is recorded, as a change of plain columns
// needs no other.
TEST_F(UpdateTest, StatementSetsNullsBeforeValues) {
  auto n = Projects()
               .Update()
               .SetUser("x")
               .ClearBinaryTargetPath()
               .SetMoveToTarget(true)
               .Where(project::ID(2))
               .Save(Context::Background());
  ASSERT_TRUE(n.has_value()) << n.error().message();
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].text,
            "UPDATE `projects` SET `binary_target_path` = NULL, `user` = ?, `move_to_target` = ? "
            "WHERE `projects`.`id` = ?");
  EXPECT_EQ(ScalarText("SELECT binary_target_path FROM projects WHERE id = 2"), "NULL");
}

// A set after a clear of the same field wins, so the column is not left NULL.
TEST_F(UpdateTest, ClearThenSetStoresTheValue) {
  auto p = Projects().UpdateOneID(2).ClearBinaryTargetPath().SetBinaryTargetPath("x").Save(
      Context::Background());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ((*p)->BinaryTargetPath, "x");
  EXPECT_EQ(ScalarText("SELECT binary_target_path FROM projects WHERE id = 2"), "x");

  auto cleared = Projects().UpdateOneID(2).ClearBinaryTargetPath().Save(Context::Background());
  ASSERT_TRUE(cleared.has_value());
  // The record holds a plain string, so a NULL column reads back as empty. The query on the table
  // below is what tells NULL from an empty text.
  EXPECT_EQ((*cleared)->BinaryTargetPath, "");
  EXPECT_EQ(ScalarText("SELECT binary_target_path FROM projects WHERE id = 2"), "NULL");
}

// The link is a foreign key on the log entry, so an entry can belong to one project at most. The
// three parts try to break that rule in two ways and then remove links.
TEST_F(UpdateTest, EdgeChanges) {
  // Linking to more than one project is refused, and nothing changes.
  auto before = Everything();
  auto two = Projects()
                 .Update()
                 .AddLogentryIDs(4)
                 .Where(project::IDIn({1, 2}))
                 .Save(Context::Background());
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "unable to link FK edge to more than 1 node: [1 2]");
  // This refusal concerns the request itself and not a conflict with stored rows, so callers that
  // look for ConstraintError do not see it as one.
  EXPECT_FALSE(two.error().is<ConstraintError>());
  EXPECT_EQ(Everything(), before);

  // A listed entry linked elsewhere: a constraint failure, rolled back.
  auto taken = Projects()
                   .Update()
                   .SetUser("q")
                   .AddLogentryIDs(4, 3)
                   .Where(project::ID(3))
                   .Save(Context::Background());
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is<ConstraintError>());
  EXPECT_EQ(taken.error().message(),
            "store: constraint failed: one of [3 4] is already connected to a different "
            "project_logentries");
  EXPECT_EQ(Everything(), before);

  // Clear every link of two projects: both counted.
  auto cleared = Projects()
                     .Update()
                     .ClearLogentries()
                     .Where(project::IDIn({1, 2}))
                     .Save(Context::Background());
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  // The number counts projects, not links: three entries lose their project here, and the result
  // is still 2.
  EXPECT_EQ(*cleared, 2);
  EXPECT_EQ(LinksOf(1), "");
  EXPECT_EQ(LinksOf(2), "");
}

// Clearing has to run before adding, whatever the change set holds. The other way round, entry 4
// would be unlinked again and the list would end up empty.
TEST_F(UpdateTest, ClearAndAddLeavesOnlyTheAdded) {
  auto n = Projects()
               .Update()
               .ClearLogentries()
               .AddLogentryIDs(4)
               .Where(project::ID(1))
               .Save(Context::Background());
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(LinksOf(1), "4");
}

// Takes records rather than ids. Of entries 1 and 2, linked to the project, only the listed one is
// unlinked, and its row stays stored.
TEST_F(UpdateTest, RemoveListedEntries) {
  auto entries = Logentries().Query().Where(logentry::ID(2)).AllX(Context::Background());
  auto n = Projects().UpdateOneID(1).RemoveLogentries(entries).Save(Context::Background());
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(LinksOf(1), "1");
}

// In contrast to the plain update, an update of one row fails when nothing matches, be it for an
// unknown id or for an added condition. Whatever the cause, the database must be as it was.
TEST_F(UpdateTest, UpdateOneFailures) {
  struct Case {
    const char* name;
    std::function<ProjectUpdateOne(ProjectClient)> build;
    std::string error;
    bool not_found;
  };
  const Case cases[] = {
      {"id not stored", [](ProjectClient c) { return c.UpdateOneID(99).SetUser("x"); },
       "store: project not found", true},
      {"id not stored, nothing to set", [](ProjectClient c) { return c.UpdateOneID(99); },
       "store: project not found", true},
      {"condition excludes the row",
       [](ProjectClient c) { return c.UpdateOneID(1).SetUser("x").Where(project::UserEQ("b")); },
       "store: project not found", true},
      {"bad column", [](ProjectClient c) { return c.UpdateOneID(1).SetUser("x").Select("nope"); },
       "store: invalid field \"nope\" for query", false},
      {"no id",
       [this](ProjectClient) {
         // The builders that take an id cannot produce this state, so the change set is made by
         // hand, for a single-row update but without an id.
         return ProjectUpdateOne(config_, ProjectMutation(config_, OpUpdateOne), {});
       },
       "store: missing \"Project.id\" for update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = Everything();
    auto result = c.build(Projects()).Save(Context::Background());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    // Only a row that did not match counts as not found. A wrong column name or a missing id is a
    // mistake in the call and must not be taken for an absent row.
    EXPECT_EQ(IsNotFound(result.error()), c.not_found);
    EXPECT_EQ(Everything(), before);
  }
}

// Select limits what is read back, not what is written. Fields left out stay at their defaults in
// the record, so an empty Group here does not mean an empty column.
TEST_F(UpdateTest, UpdateOneReadsBackTheChosenColumns) {
  auto p = Projects().UpdateOneID(1).SetGroup("g2").Select("user").Save(Context::Background());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ((*p)->ID, 1);
  EXPECT_EQ((*p)->User, "a");
  EXPECT_EQ((*p)->Group, "");  // not read back
  EXPECT_EQ(ScalarText("SELECT `group` FROM projects WHERE id = 1"), "g2");

  // With no field set there is nothing to write, but the row is still read and returned in full.
  auto unchanged = Projects().UpdateOneID(2).SaveX(Context::Background());
  EXPECT_EQ(unchanged->User, "b");
  EXPECT_EQ(unchanged->BinaryTargetPath, "/opt/b");
  EXPECT_EQ(unchanged->CreateTime.UnixSeconds(), 1709644029);
}

// Follows the same link from the log entry's side, where it is a single key that can be set,
// cleared or left unread.
TEST_F(UpdateTest, LogentryProjectEdge) {
  // As with fields, the set wins over the clear in the same change set: entry 1 moves from project
  // 1 to project 3 instead of becoming free.
  auto relinked =
      Logentries().UpdateOneID(1).ClearProject().SetProjectID(3).Save(Context::Background());
  ASSERT_TRUE(relinked.has_value()) << relinked.error().message();
  // The foreign key is read back only when selected.
  EXPECT_FALSE((*relinked)->project_logentries.has_value());
  EXPECT_EQ(LinksOf(3), "1");
  auto with_key = Logentries()
                      .UpdateOneID(1)
                      .Select("content", "project_logentries")
                      .SaveX(Context::Background());
  EXPECT_EQ(with_key->project_logentries, std::optional<int64_t>(3));
  EXPECT_EQ(with_key->Content, "a1");

  ASSERT_TRUE(Logentries().UpdateOneID(1).ClearProject().Save(Context::Background()).has_value());
  EXPECT_EQ(ScalarText("SELECT project_logentries FROM logentries WHERE id = 1"), "NULL");

  // Project 77 does not exist. The refusal comes from SQLite's foreign key check, and the store
  // turns it into a ConstraintError while keeping the database's own text.
  auto missing =
      Logentries().Update().SetProjectID(77).Where(logentry::ID(2)).Save(Context::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<ConstraintError>());
  EXPECT_NE(missing.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);

  auto content = Logentries()
                     .Update()
                     .SetContent("edited")
                     .Where(logentry::ID(4))
                     .SaveX(Context::Background());
  EXPECT_EQ(content, 1);
  // Selecting just the key leaves Content empty although "edited" is stored. The key itself has no
  // value because entry 4 was never linked.
  auto selected =
      Logentries().UpdateOneID(4).Select("project_logentries").SaveX(Context::Background());
  EXPECT_EQ(selected->Content, "");
  EXPECT_FALSE(selected->project_logentries.has_value());
}

// An update-one of fields only runs statements kept per shape (which fields it sets and
// clears): every shape, met for the first time and again with other values, writes and reads
// back its own values and leaves the other rows alone.
TEST_F(UpdateTest, EveryShapeOfUpdateOneWritesAndReadsBackItsOwnValues) {
  // Mirrors the stored row 2, starting from what SetUp inserted for "b". Each setter below assigns
  // to the model and passes the same value to the builder, so the two cannot drift apart.
  struct Model {
    std::string user = "b", group = "www", root = "/srv/app", service = "app.service",
                binary = "app";
    bool move = true;
    std::optional<std::string> target = "/opt/b";
    std::string Text() const {
      return user + "|" + group + "|" + root + "|" + service + "|" + binary + "|" +
             (move ? "1" : "0") + "|" + target.value_or("NULL");
    }
  } model;
  // Leaves out the second row, which is project 2, the one being updated. What remains has to be
  // the same after all rounds.
  const auto others = [this] {
    auto rows = Rows("projects");
    rows.erase(rows.begin() + 1);
    return rows;
  };
  const std::vector<std::string> before = others();
  for (int round = 0; round < 2; ++round) {
    // Seven settable fields give 128 combinations, with one bit for each: a mask of 5 sets bits 0
    // and 2, the user and the root path.
    for (int mask = 0; mask < 128; ++mask) {
      SCOPED_TRACE("round " + std::to_string(round) + ", fields " + std::to_string(mask));
      const std::string v = "v" + std::to_string(round) + "-" + std::to_string(mask);
      auto has = [mask](int bit) { return (mask >> bit & 1) != 0; };
      ProjectUpdateOne update = Projects().UpdateOneID(2);
      // The parity flips between the rounds, so each mask is run once with the clear and once
      // without: mask 2 clears in round 0 and not in round 1.
      if ((mask + round) % 2 == 0) {
        update.ClearBinaryTargetPath();
        model.target.reset();
      }
      if (has(0)) update.SetUser(model.user = v + "u");
      if (has(1)) update.SetGroup(model.group = v + "g");
      if (has(2)) update.SetRootPath(model.root = "/srv/" + v + "-a-longer-root-path");
      if (has(3)) update.SetServiceName(model.service = v + ".service");
      if (has(4)) update.SetBinaryPath(model.binary = v + "b");
      // Also changes between the rounds for the same mask, so a value kept from the earlier run
      // would show. Mask 32 gives 16 + 0, even, thus true in round 0, and 16 + 1, odd, thus false
      // in round 1.
      if (has(5)) update.SetMoveToTarget(model.move = (mask / 2 + round) % 2 == 0);
      // Has to come after the clear above, in the model as in the builder. When both apply, the
      // set value is what must be stored.
      if (has(6)) update.SetBinaryTargetPath(*(model.target = "/opt/" + v));
      auto saved = update.Save(Context::Background());
      ASSERT_TRUE(saved.has_value()) << saved.error().message();
      const Project& p = **saved;
      EXPECT_EQ(p.ID, 2);
      EXPECT_EQ(p.CreateTime.UnixSeconds(), 1709644029);
      // A NULL target reads back as an empty string, so for a model without a target the word NULL
      // is put in on this side as well. That makes the last part match trivially, and the check
      // after it tests the field itself.
      EXPECT_EQ(p.User + "|" + p.Group + "|" + p.RootPath + "|" + p.ServiceName + "|" +
                    p.BinaryPath + "|" + (p.MoveToTarget ? "1" : "0") + "|" +
                    (model.target ? p.BinaryTargetPath : "NULL"),
                model.Text());
      if (!model.target) {
        EXPECT_EQ(p.BinaryTargetPath, "");
      }
      // The same comparison on the table itself: the record alone could be right while the row is
      // not.
      EXPECT_EQ(ScalarText("SELECT user || '|' || `group` || '|' || root_path || '|' || "
                           "service_name || '|' || binary_path || '|' || move_to_target || '|' || "
                           "coalesce(binary_target_path, 'NULL') FROM projects WHERE id = 2"),
                model.Text());
    }
  }
  EXPECT_EQ(others(), before);
}

// The bound values of an update-one stay on the stack up to a bound and go to the heap past it,
// in the order given either way.
TEST(InlineValuesTest, KeepsTheOrderOnTheStackAndPastIt) {
  // The template argument 2 is the bound, so 1 and 2 values stay within it while 3 and 5 go past
  // it. Filling it exactly and exceeding it by one are both covered.
  for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
    SCOPED_TRACE(count);
    // The number of values is given up front and then matched by as many push_back calls.
    internal::InlineValues<2> values(count);
    std::vector<sql::Value> want;
    for (size_t i = 0; i < count; ++i) {
      // Long texts, so that a value moved or dropped by mistake shows.
      want.emplace_back(std::string(40, static_cast<char>('a' + i)));
      values.push_back(want.back());
    }
    EXPECT_EQ(values.size(), count);
    EXPECT_EQ(std::vector<sql::Value>(values.values().begin(), values.values().end()), want);
  }
}

// Two projects get the same kind of update one after the other. The statement text must be
// identical in both rounds, while the arguments must be those of the current call.
TEST_F(UpdateTest, UpdateOneSendsItsShapesStatementsWithItsOwnValues) {
  std::vector<std::string> lines;
  config_.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  Client debug = Client(config_).Debug();
  const std::string select =
      "SELECT `projects`.`id`, `projects`.`create_time`, `projects`.`user`, `projects`.`group`, "
      "`projects`.`root_path`, `projects`.`service_name`, `projects`.`binary_path`, "
      "`projects`.`move_to_target`, `projects`.`binary_target_path` FROM `projects` WHERE "
      "`projects`.`id` = ?";
  struct Case {
    int64_t id;
    const char* user;
  } cases[] = {{2, "x"}, {3, "y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    lines.clear();
    auto saved = debug.Project.UpdateOneID(c.id).SetUser(c.user).ClearBinaryTargetPath().Save(
        Context::Background());
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ((*saved)->User, c.user);
    // The four lines are the begin, the update, the read of the row and the commit, so the record
    // returned is read in the same transaction as the write.
    ASSERT_EQ(lines.size(), 4u);
    // Cuts "driver." from the front and ": started" from the end of the begin line:
    // "driver.Tx(ID): started" becomes "Tx(ID)", with which the other three lines have to start.
    const std::string tx = lines[0].substr(
        std::string("driver.").size(), lines[0].size() - std::string("driver.: started").size());
    EXPECT_EQ(lines[1], tx +
                            ".Exec: query=UPDATE `projects` SET `binary_target_path` = NULL, "
                            "`user` = ? WHERE `id` = ? args=[" +
                            c.user + " " + std::to_string(c.id) + "]");
    EXPECT_EQ(lines[2], tx + ".Query: query=" + select + " args=[" + std::to_string(c.id) + "]");
    EXPECT_EQ(lines[3], tx + ": committed");

    // The record carries the client's configuration: its own update goes the same way.
    lines.clear();
    EXPECT_EQ((*saved)->Update().SetGroup("again").SaveX(Context::Background())->Group, "again");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(
        lines[1].ends_with(".Exec: query=UPDATE `projects` SET `group` = ? WHERE `id` = ? "
                           "args=[again " +
                           std::to_string(c.id) + "]"))
        << lines[1];
  }

  // A log entry reads back its fields, not the foreign key it also binds.
  auto entry = debug.Logentry.UpdateOneID(1).SetContent("a1 again").Save(Context::Background());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ((*entry)->Content, "a1 again");
  EXPECT_EQ((*entry)->Date.UnixSeconds(), 1709644029);
  EXPECT_FALSE((*entry)->project_logentries.has_value());
}

// A hook runs before the write step, which takes the change set as the hook left it: a condition
// or a field the hook adds is written as if the caller had given it.
TEST_F(UpdateTest, WhatHooksAddToAnUpdateOrDeleteByIDCounts) {
  // Registered through a temporary client, yet it applies to the updates and deletes below. The
  // cast is valid because the hook is registered for projects only.
  Projects().Use({[](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation& m) -> Result<Value> {
      auto& pm = dynamic_cast<ProjectMutation&>(m);
      if (pm.Op() == OpUpdateOne) {
        // The second part of the result tells whether the update sets the user at all. The added
        // condition asks for a stored user "x", which project 1 does not have, so the update
        // matches nothing and reports not found.
        if (auto [user, set] = pm.User(); set && user == "guarded") pm.Where(project::UserEQ("x"));
        if (auto [user, set] = pm.User(); set && user == "renamed") pm.SetGroup("by hook");
      }
      // The same for deletes: no user is called "nobody", so the project stays although its id
      // exists.
      if (pm.Op() == OpDeleteOne) pm.Where(project::UserEQ("nobody"));
      return next(ctx, m);
    };
  }});
  auto before = Everything();
  auto guarded = Projects().UpdateOneID(1).SetUser("guarded").Save(Context::Background());
  ASSERT_FALSE(guarded.has_value());
  EXPECT_TRUE(IsNotFound(guarded.error()));
  EXPECT_TRUE(IsNotFound(Projects().DeleteOneID(1).Exec(Context::Background())));
  EXPECT_EQ(Everything(), before);

  auto renamed = Projects().UpdateOneID(1).SetUser("renamed").SaveX(Context::Background());
  EXPECT_EQ(renamed->Group, "by hook");
  EXPECT_EQ(ScalarText("SELECT `group` FROM projects WHERE id = 1"), "by hook");
}

// A delete is a single statement sent straight to the driver, with no begin or commit in the log.
// The id comes first in the WHERE clause and further conditions are joined to it with AND.
TEST_F(UpdateTest, DeleteByIDAloneAndWithMoreConditions) {
  std::vector<std::string> lines;
  config_.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  Client debug = Client(config_).Debug();
  const Context ctx = Context::Background();
  // value_or(-1) keeps a failure apart from a delete that matched nothing, which counts 0.
  ASSERT_EQ(debug.Project.Delete().Where(project::ID(2)).Exec(ctx).value_or(-1), 1);
  EXPECT_FALSE(debug.Project.DeleteOneID(3).Exec(ctx));
  // Sent to the database all the same: the row is found missing from the count of 0 rows, not from
  // a lookup beforehand, so the log shows the statement for id 3 twice.
  EXPECT_TRUE(IsNotFound(debug.Project.DeleteOneID(3).Exec(ctx)));
  EXPECT_TRUE(IsNotFound(debug.Project.DeleteOneID(1).Where(project::UserEQ("b")).Exec(ctx)));
  // No row can have both ids, which makes this a delete of nothing. The plain form returns 0 where
  // the one by id gives an error.
  ASSERT_EQ(debug.Project.Delete().Where(project::ID(1), project::ID(2)).Exec(ctx).value_or(-1), 0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "driver.Exec: query=DELETE FROM `projects` WHERE `projects`.`id` = ? args=[2]",
                "driver.Exec: query=DELETE FROM `projects` WHERE `projects`.`id` = ? args=[3]",
                "driver.Exec: query=DELETE FROM `projects` WHERE `projects`.`id` = ? args=[3]",
                "driver.Exec: query=DELETE FROM `projects` WHERE `projects`.`id` = ? AND "
                "`projects`.`user` = ? args=[1 b]",
                "driver.Exec: query=DELETE FROM `projects` WHERE `projects`.`id` = ? AND "
                "`projects`.`id` = ? args=[1 2]",
            }));
  EXPECT_EQ(ScalarText("SELECT group_concat(id) FROM projects"), "1");
}

// Old values are loaded on request and then kept by the change set. Asking before next is what
// makes the later call work: it returns "b" again, though the row says "new" by then.
TEST_F(UpdateTest, HooksReadOldValuesBeforeTheWrite) {
  std::vector<std::string> seen;
  Projects().Use({[&seen](Mutator next) -> Mutator {
    return [&seen, next](const Context& ctx, Mutation& m) -> Result<Value> {
      auto& pm = dynamic_cast<ProjectMutation&>(m);
      auto before = pm.OldUser(ctx);
      seen.push_back(before ? *before : before.error().message());
      auto result = next(ctx, m);
      auto after = pm.OldUser(ctx);  // the earlier result, unchanged
      seen.push_back(after ? *after : after.error().message());
      return result;
    };
  }});
  ASSERT_TRUE(Projects().UpdateOneID(2).SetUser("new").Save(Context::Background()).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b"}));

  seen.clear();
  ASSERT_FALSE(Projects().UpdateOneID(99).SetUser("new").Save(Context::Background()).has_value());
  // Looks at the first entry because the hook adds two. The failed read names the accessor and
  // wraps the not-found error.
  EXPECT_EQ(seen.front(), "querying old value for OldUser: store: project not found");
}

// Once the write is done, the stored row no longer holds the old value, so a first request after
// Save is refused instead of returning "after" as if it were old.
TEST_F(UpdateTest, OldValueLoaderRefusesAfterTheWrite) {
  ProjectUpdateOne update = Projects().UpdateOneID(1).SetUser("after");
  ASSERT_TRUE(update.Save(Context::Background()).has_value());
  auto old = update.Mutation().OldUser(Context::Background());
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().message(),
            "querying old value for OldUser: querying old values post mutation is not allowed");

  // From a record: the record itself is the old row, no read.
  auto record = Projects().GetX(Context::Background(), 3);
  ProjectUpdateOne from_record = record->Update().SetUser("zz");
  // Drops the read made by GetX, so that an empty list afterwards proves OldUser used the record
  // in memory.
  driver_->calls.clear();
  EXPECT_EQ(from_record.Mutation().OldUser(Context::Background()).value(), "c");
  EXPECT_TRUE(driver_->calls.empty());
  ASSERT_TRUE(from_record.Save(Context::Background()).has_value());
  EXPECT_EQ(ScalarText("SELECT user FROM projects WHERE id = 3"), "zz");
}

// Goes through the forms in order on one set of rows: project 3 is deleted by record, which leaves
// 1 and 2 for the delete without a condition.
TEST_F(UpdateTest, DeleteByConditionAndByID) {
  auto none = Projects().Delete().Where(project::UserEQ("nobody")).Exec(Context::Background());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);

  auto missing = Projects().DeleteOneID(99).Exec(Context::Background());
  EXPECT_EQ(ErrorText(missing), "store: project not found");
  EXPECT_TRUE(IsNotFound(missing));
  auto excluded = Projects().DeleteOneID(1).Where(project::UserEQ("b")).Exec(Context::Background());
  EXPECT_TRUE(IsNotFound(excluded));

  // By record: only its id counts.
  auto record = std::make_shared<Project>();
  record->ID = 3;
  record->User = "not c";
  EXPECT_FALSE(Projects().DeleteOne(record).Exec(Context::Background()));
  EXPECT_EQ(ScalarText("SELECT group_concat(id) FROM projects"), "1,2");

  auto all = Projects().Delete().Exec(Context::Background());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, 2);
  // The log entries stay, unlinked.
  EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM logentries WHERE project_logentries IS NULL"), "4");
  EXPECT_EQ(driver_->calls.back().text, "DELETE FROM `projects`");
}

// A change set counts as done after the attempt, whether or not it succeeded.
TEST_F(UpdateTest, DeleteIsDoneEvenWhenItFails) {
  // Made before the driver is taken away. The builder holds its own copy of the configuration, so
  // it still works after config_ has lost its driver, while the one built afterwards fails.
  LogentryDelete d = Logentries().Delete();
  config_.driver = nullptr;
  LogentryDelete broken(config_, {});
  EXPECT_FALSE(broken.Exec(Context::Background()).has_value());
  EXPECT_TRUE(broken.Mutation().done());
  ASSERT_TRUE(d.Exec(Context::Background()).has_value());
  EXPECT_TRUE(d.Mutation().done());
}

// IDs() resolves the conditions of the change set to stored ids by a query, so it has to be called
// before next: afterwards the matching rows would be gone. The range from 2 to 3 gives both ids.
TEST_F(UpdateTest, HookSeesIDsBeforeTheDelete) {
  std::vector<int64_t> ids;
  Logentries().Use({[&ids](Mutator next) -> Mutator {
    return [&ids, next](const Context& ctx, Mutation& m) -> Result<Value> {
      ids = dynamic_cast<LogentryMutation&>(m).IDs(ctx).value();
      return next(ctx, m);
    };
  }});
  auto n = Logentries()
               .Delete()
               .Where(logentry::IDGTE(2), logentry::IDLTE(3))
               .Exec(Context::Background());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
}

// Mutate picks the operation from the type and op of the change set. The result is untyped, and
// the cast must fit the kind: a shared pointer to the record for a create or a single-row update,
// an int for the others.
TEST_F(UpdateTest, MutateRunsEachKind) {
  Client client = Store();
  ProjectMutation create(config_, OpCreate);
  create.SetUser("m");
  create.SetGroup("g");
  create.SetRootPath("/r");
  create.SetServiceName("s");
  create.SetBinaryPath("b");
  auto created = client.Mutate(Context::Background(), create);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // The id is 4 because SetUp stored three projects. The update without a condition that follows
  // therefore counts 4 as well.
  EXPECT_EQ(std::any_cast<std::shared_ptr<Project>>(*created)->ID, 4);

  ProjectMutation update(config_, OpUpdate);
  update.SetGroup("all");
  EXPECT_EQ(std::any_cast<int>(client.Mutate(Context::Background(), update).value()), 4);

  // The single-row update needs its id in the change set, here given as an option, since no
  // builder supplies it.
  LogentryMutation update_one(config_, OpUpdateOne, {withLogentryID(1)});
  update_one.SetContent("mutated");
  auto entry = client.Mutate(Context::Background(), update_one);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(std::any_cast<std::shared_ptr<Logentry>>(*entry)->Content, "mutated");

  // A delete-one through Mutate is a plain delete: 0 rows is no error.
  LogentryMutation delete_one(config_, OpDelete);
  delete_one.Where(logentry::ID(99));
  delete_one.SetID(99);
  delete_one.SetOp(OpDeleteOne);
  EXPECT_EQ(std::any_cast<int>(client.Mutate(Context::Background(), delete_one).value()), 0);

  // An op that matches none of the known kinds is reported with its number instead of being run as
  // something else.
  ProjectMutation odd(config_, Op(3));
  EXPECT_EQ(client.Mutate(Context::Background(), odd).error().message(),
            "store: unknown Project mutation op: \"Op(3)\"");

  // A change set of neither entity is refused too, and its C++ type is named in the message.
  testing::AlphaMutation stub;
  EXPECT_EQ(client.Mutate(Context::Background(), stub).error().message(),
            "store: unknown mutation type binkeeper::store::testing::AlphaMutation");
}

}  // namespace
}  // namespace binkeeper::store
