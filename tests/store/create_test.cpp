/*
 * Saves projects and log entries through the create builders and compares the returned records or
 * errors with the stored rows and, in places, with the statements that reached the driver. A
 * builder fills a mutation, defaults are added, hooks run around the save, and required fields are
 * checked behind the hooks before any insert. Hooks are fixed when a builder is made, so the order
 * of Use and Create matters. The tests share a fixture whose driver_ records statements, while the
 * reads made by Rows and ScalarText are not recorded. The last part repeats saves through a debug
 * client and checks its log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/sql/time_format.hpp"
#include "lib/sys/clock.hpp"
#include "store/client.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

// An unset error converts to false and yields a marker, so comparing it with an expected message
// fails instead of reading a message that is not there.
std::string ErrorText(const Error& err) {
  return err ? err.message() : "<no error>";
}

class CreateTest : public testing::WriteTest {
 protected:
  // Each call makes a fresh client over config_. Hooks added through one such temporary still
  // reach the next, because the registry is held by the config and shared.
  ProjectClient Projects() { return ProjectClient(config_); }
  LogentryClient Logentries() { return LogentryClient(config_); }

  /// A builder with the five required strings and nothing else.
  ProjectCreate Minimal(const std::string& user = "alice") {
    // The creation time and move_to_target are left to their defaults and binary_target_path stays
    // unset, so an insert from this builder writes seven columns.
    return Projects()
        .Create()
        .SetUser(user)
        .SetGroup("www")
        .SetRootPath("/srv/app")
        .SetServiceName("app.service")
        .SetBinaryPath("bin/app");
  }
};

TEST_F(CreateTest, ProjectWithTheRequiredStringsOnly) {
  // The default time is taken during the save, so this reading is a lower bound. The comparison
  // below uses whole seconds, which lets both fall within the same second.
  const Time before = sys::Now();
  auto saved = Minimal().Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const Project& p = **saved;
  EXPECT_EQ(p.ID, 1);
  EXPECT_EQ(p.User, "alice");
  EXPECT_EQ(p.BinaryPath, "bin/app");
  EXPECT_FALSE(p.MoveToTarget);
  // An unset target reads as an empty string in the record although the column holds NULL, as the
  // row check below shows.
  EXPECT_EQ(p.BinaryTargetPath, "");
  EXPECT_GE(p.CreateTime.UnixSeconds(), before.UnixSeconds());
  EXPECT_EQ(p.CreateTime.Offset(), sys::Now().Offset());
  EXPECT_TRUE(p.Edges.Logentries.empty());

  // The row holds exactly what was sent: the time as its text in its own zone, NULL target.
  EXPECT_EQ(ScalarText("SELECT create_time FROM projects"), sql::FormatTime(p.CreateTime));
  EXPECT_EQ(ScalarText("SELECT binary_target_path FROM projects"), "NULL");
  EXPECT_EQ(ScalarText("SELECT move_to_target FROM projects"), "0");
  // The three reads above went past the recorder, so the one recorded call is the insert.
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].text,
            "INSERT INTO `projects` (`create_time`, `user`, `group`, `root_path`, "
            "`service_name`, `binary_path`, `move_to_target`) VALUES (?, ?, ?, ?, ?, ?, ?)");
}

TEST_F(CreateTest, EmptyStringsAndExplicitValuesAreKept) {
  // With an offset of 3600 seconds this instant is written as 14:07:09+01:00. Other tests use the
  // same instant at offset 0 and expect 13:07:09+00:00.
  const Time t = Time::Unix(1709644029, 0, 3600);
  auto saved = Projects()
                   .Create()
                   .SetUser("")
                   .SetGroup("")
                   .SetRootPath("")
                   .SetServiceName("")
                   .SetBinaryPath("")
                   .SetCreateTime(t)
                   .SetNillableBinaryTargetPath(std::nullopt)
                   .SetNillableMoveToTarget(true)
                   .Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ((*saved)->CreateTime, t);
  EXPECT_TRUE((*saved)->MoveToTarget);
  // The six bars in a row enclose five empty strings, stored as empty text and not as NULL. The
  // nullopt target left its column unset, hence the NULL at the end.
  EXPECT_EQ(Rows("projects"), std::vector<std::string>{"1|2024-03-05 14:07:09+01:00||||||1|NULL"});
}

TEST_F(CreateTest, MissingRequiredFields) {
  struct Case {
    const char* name;
    // Applied to the builder's own mutation after all five strings are set, so each case lacks
    // just what it removes.
    std::function<void(ProjectMutation&)> drop;
    std::string field;
  };
  const Case cases[] = {
      {"user", [](auto& m) { m.ResetUser(); }, "user"},
      {"group", [](auto& m) { m.ResetGroup(); }, "group"},
      {"root_path", [](auto& m) { m.ResetRootPath(); }, "root_path"},
      {"service_name", [](auto& m) { m.ResetServiceName(); }, "service_name"},
      {"binary_path", [](auto& m) { m.ResetBinaryPath(); }, "binary_path"},
      {"group and binary_path: the first in field order",
       [](auto& m) {
         // The fields are reset against field order, so the expected "group" cannot come from the
         // order of the resets.
         m.ResetBinaryPath();
         m.ResetGroup();
       },
       "group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectCreate create = Minimal();
    c.drop(create.Mutation());
    auto saved = create.Save(Context::Background());
    ASSERT_FALSE(saved.has_value());
    // The cast gives null for an error of another kind, so it is asserted before the field name is
    // read.
    const auto* v = saved.error().as<ValidationError>();
    ASSERT_NE(v, nullptr) << saved.error().message();
    EXPECT_EQ(v->Name, c.field);
    EXPECT_EQ(saved.error().message(), "store: missing required field \"Project." + c.field + "\"");
    // A save stopped by the check does not mark the mutation as done.
    EXPECT_FALSE(create.Mutation().done());
  }
  // Checked once after the loop: not one of the cases got as far as sending a statement.
  EXPECT_TRUE(driver_->calls.empty());
}

// Defaults run before the hooks, so only a hook that drops a defaulted field fails its check.
TEST_F(CreateTest, DefaultedFieldsFailOnlyWhenAHookResetsThem) {
  Projects().Use({[](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation& m) {
      EXPECT_TRUE(m.Field("create_time").second);
      EXPECT_TRUE(m.Field("move_to_target").second);
      // A false result means that the reset worked. The field is now missing when next runs, and
      // the required-field check behind it reports that.
      EXPECT_FALSE(m.ResetField("move_to_target"));
      return next(ctx, m);
    };
  }});
  auto saved = Minimal().Save(Context::Background());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "store: missing required field \"Project.move_to_target\"");

  Logentries().Use({[](Mutator next) -> Mutator {
    return [next](const Context& ctx, Mutation& m) {
      EXPECT_FALSE(m.ResetField("date"));
      return next(ctx, m);
    };
  }});
  // Content is given, so the date dropped by the hook is the only field left to complain about.
  auto entry = Logentries().Create().SetContent("x").Save(Context::Background());
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "store: missing required field \"Logentry.date\"");
  EXPECT_TRUE(Rows("projects").empty());
}

TEST_F(CreateTest, HooksSeeAndRewritePendingValues) {
  std::vector<std::string> seen;
  Projects().Use({[&seen](Mutator next) -> Mutator {
    return [&seen, next](const Context& ctx, Mutation& m) -> Result<Value> {
      // Read before the rewrite below. The list includes both defaulted fields and follows field
      // order, not the order of the setter calls.
      seen = m.Fields();
      EXPECT_EQ(m.Op(), OpCreate);
      EXPECT_EQ(m.Type(), "Project");
      BK_TRY(m.SetField("user", std::string("rewritten")));
      auto result = next(ctx, m);
      EXPECT_TRUE(result.has_value());
      return result;
    };
  }});
  auto saved = Minimal().Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"create_time", "user", "group", "root_path",
                                            "service_name", "binary_path", "move_to_target"}));
  // The hook changed the value before the insert was built, so the record and the row both carry
  // it in place of "alice".
  EXPECT_EQ((*saved)->User, "rewritten");
  EXPECT_EQ(ScalarText("SELECT user FROM projects"), "rewritten");
}

TEST_F(CreateTest, BuilderMadeBeforeUseRunsWithoutTheNewHook) {
  // The builder takes its hooks at this point, so one registered later does not reach it even
  // though the save comes after.
  ProjectCreate early = Minimal("early");
  int calls = 0;
  // This client is made from the same config_, so a hook added to it also applies to builders that
  // come from the fixture's helpers.
  Client client(config_);
  client.Use({[&calls](Mutator next) -> Mutator {
    return [&calls, next](const Context& ctx, Mutation& m) {
      ++calls;
      return next(ctx, m);
    };
  }});
  ASSERT_TRUE(early.Save(Context::Background()).has_value());
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(Minimal("late").Save(Context::Background()).has_value());
  ASSERT_TRUE(Logentries().Create().SetContent("x").Save(Context::Background()).has_value());
  // One call for the late project and one for the log entry: Use on the whole client registers the
  // hook for both entities.
  EXPECT_EQ(calls, 2);
}

TEST_F(CreateTest, SavingTheSameBuilderTwiceIsAConstraintFailure) {
  ProjectCreate create = Minimal();
  ASSERT_TRUE(create.Save(Context::Background()).has_value());
  // The first save writes the new id back into the mutation. The second save therefore inserts a
  // row with id 1 again, and the database refuses it.
  EXPECT_EQ(create.Mutation().ID(), (std::pair<int64_t, bool>{1, true}));
  EXPECT_TRUE(create.Mutation().done());
  auto again = create.Save(Context::Background());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<ConstraintError>());
  EXPECT_NE(again.error().message().find("UNIQUE constraint failed"), std::string::npos)
      << again.error().message();
  EXPECT_EQ(Rows("projects").size(), 1u);
}

TEST_F(CreateTest, LogentryLinkedToAProject) {
  auto project = Minimal().SaveX(Context::Background());
  auto entry = Logentries()
                   .Create()
                   .SetContent("built")
                   .SetProject(project)
                   .SetDate(Time::Unix(1709644029, 0, 0))
                   .Save(Context::Background());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // The link is held by the log entry as the project's id. An entry without a project has no value
  // here and NULL in its row.
  EXPECT_EQ((*entry)->project_logentries, std::optional<int64_t>(1));
  EXPECT_EQ(Rows("logentries"), std::vector<std::string>{"1|2024-03-05 13:07:09+00:00|built|1"});

  auto alone = Logentries().Create().SetContent("alone").SaveX(Context::Background());
  EXPECT_EQ(alone->ID, 2);
  EXPECT_FALSE(alone->project_logentries.has_value());
  EXPECT_EQ(ScalarText("SELECT project_logentries FROM logentries WHERE id = 2"), "NULL");
}

TEST_F(CreateTest, LogentryOfAMissingProjectIsAForeignKeyFailure) {
  auto entry = Logentries().Create().SetContent("x").SetProjectID(42).Save(Context::Background());
  ASSERT_FALSE(entry.has_value());
  EXPECT_TRUE(entry.error().is<ConstraintError>());
  // Finding the text at position 0 with a search that starts at 0 is a prefix test.
  EXPECT_EQ(entry.error().message().rfind("store: constraint failed: ", 0), 0u);
  EXPECT_NE(entry.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
  EXPECT_TRUE(Rows("logentries").empty());
}

TEST_F(CreateTest, ProjectTakingLogentries) {
  auto a = Minimal("a").SaveX(Context::Background());
  auto taken = Logentries().Create().SetContent("of a").SetProject(a).SaveX(Context::Background());
  auto free1 = Logentries().Create().SetContent("free 1").SaveX(Context::Background());
  auto free2 = Logentries().Create().SetContent("free 2").SaveX(Context::Background());

  // One of them belongs to another project: nothing is written.
  auto refused = Minimal("b").AddLogentryIDs(free1->ID, taken->ID).Save(Context::Background());
  // The ids were passed as 2 and 1, but the message lists them in ascending order as [1 2].
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<ConstraintError>());
  EXPECT_EQ(refused.error().message(),
            "store: constraint failed: one of [1 2] is already connected to a different "
            "project_logentries");
  // The new project was to be inserted along with the links, so the failed link must leave no
  // project row behind and the free entries unlinked.
  EXPECT_EQ(Rows("projects").size(), 1u);
  EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM logentries WHERE project_logentries IS NULL"), "2");

  auto b = Minimal("b").AddLogentries(free1, free2).Save(Context::Background());
  ASSERT_TRUE(b.has_value()) << b.error().message();
  // The refused attempt used up no id: project "b" gets 2, the one right after "a".
  EXPECT_EQ((*b)->ID, 2);
  EXPECT_EQ(ScalarText("SELECT group_concat(id) FROM logentries WHERE project_logentries = 2"),
            "2,3");
}

TEST_F(CreateTest, ExplicitIDs) {
  auto saved = Minimal().SetID(40).Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ((*saved)->ID, 40);
  // An id chosen by the caller is sent as it is, so using 40 a second time breaks the primary key.
  auto clash = Minimal().SetID(40).Save(Context::Background());
  ASSERT_FALSE(clash.has_value());
  EXPECT_TRUE(clash.error().is<ConstraintError>());
}

TEST_F(CreateTest, XFormsRaiseTheError) {
  EXPECT_THROW(Projects().Create().SaveX(Context::Background()), FatalError);
  EXPECT_THROW(Projects().Create().ExecX(Context::Background()), FatalError);
  // Nothing was set, and the creation time, which comes first in field order, has a default. The
  // user is thus the first field found missing.
  EXPECT_EQ(ErrorText(Projects().Create().Exec(Context::Background())),
            "store: missing required field \"Project.user\"");
  EXPECT_NO_THROW(Minimal().ExecX(Context::Background()));
}

TEST_F(CreateTest, ClientWithoutDriverFailsClearly) {
  Client client = NewClient({});
  // Every required string is set, so the save gets past the field check and the missing driver is
  // what it reports.
  auto saved = client.Project.Create()
                   .SetUser("a")
                   .SetGroup("b")
                   .SetRootPath("c")
                   .SetServiceName("d")
                   .SetBinaryPath("e")
                   .Save(Context::Background());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(),
            "store: the client has no driver (open the store with Open or give the Driver "
            "option)");
  // Queries on such a client return an error as well; they do not crash or give an empty result.
  EXPECT_FALSE(client.Project.Query().All(Context::Background()).has_value());
  EXPECT_FALSE(client.Logentry.Query().Count(Context::Background()).has_value());
}

// ---- Bulk ----

TEST_F(CreateTest, BulkKeepsBuilderOrderAndIDs) {
  auto bulk = Logentries().CreateBulk(Logentries().Create().SetContent("one"),
                                      Logentries().Create().SetContent("two"),
                                      Logentries().Create().SetContent("three"));
  auto saved = bulk.Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  ASSERT_EQ(saved->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*saved)[i]->ID, static_cast<int64_t>(i + 1));
  EXPECT_EQ((*saved)[2]->Content, "three");
  // Three builders become three value groups in one statement.
  ASSERT_EQ(driver_->calls.size(), 1u);
  // The bulk insert lists its columns by name, content before date, whereas a single insert
  // follows field order and puts date first.
  EXPECT_EQ(driver_->calls[0].text,
            "INSERT INTO `logentries` (`content`, `date`) VALUES (?, ?), (?, ?), (?, ?)");
  // Ids are written back to the builders as well as to the records, so the second builder now
  // carries id 2.
  EXPECT_EQ(bulk.builders()[1].Mutation().ID(), (std::pair<int64_t, bool>{2, true}));
}

// A row that writes a column the rows before it do not writes it in the one statement, which
// binds NULL there for the others; each record holds its own row's values. Saved again, the
// bulk's builders carry their rows' ids, so the second save is a constraint failure that leaves
// the first records as they were; a batch of another shape runs its own text.
TEST_F(CreateTest, BulkOverRowsOfDifferentColumnsAndSavedTwice) {
  auto project = Minimal().SaveX(Context::Background());
  // Drops the project's insert from the record, so that the counts below begin with the bulk.
  driver_->calls.clear();
  const Time date = Time::Unix(1709644029, 0, 0);
  // Only the middle row names a project, which makes the column set of the batch wider than that
  // of its first row.
  auto bulk = Logentries().CreateBulk(
      Logentries().Create().SetContent("x").SetDate(date),
      Logentries().Create().SetContent("y").SetDate(date).SetProjectID(project->ID),
      Logentries().Create().SetContent("z").SetDate(date));
  auto first = bulk.SaveX(Context::Background());
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].text,
            "INSERT INTO `logentries` (`content`, `date`, `project_logentries`) VALUES (?, ?, ?), "
            "(?, ?, ?), (?, ?, ?)");
  // Nine values in row order, three to a row. The first and last rows bind NULL in third place,
  // and the middle row binds the project's id.
  EXPECT_EQ(driver_->calls[0].args, (std::vector<sql::Value>{"x", date, sql::Null{}, "y", date,
                                                             project->ID, "z", date, sql::Null{}}));

  auto again = bulk.Save(Context::Background());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<ConstraintError>());
  EXPECT_NE(again.error().message().find("UNIQUE constraint failed"), std::string::npos)
      << again.error().message();
  ASSERT_EQ(driver_->calls.size(), 2u);
  // Each builder now has an id, so id joins the sorted columns and every row binds four values.
  // This form of the statement also asks for the ids back.
  EXPECT_EQ(driver_->calls[1].text,
            "INSERT INTO `logentries` (`content`, `date`, `id`, `project_logentries`) VALUES "
            "(?, ?, ?, ?), (?, ?, ?, ?), (?, ?, ?, ?) RETURNING `id`");
  const std::vector<std::string> contents = {"x", "y", "z"};
  // The records from the first save must not share state with builders that have since been
  // through a failed save.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(first[i]->ID, static_cast<int64_t>(i + 1));
    EXPECT_EQ(first[i]->Content, contents[i]);
    EXPECT_EQ(first[i]->Date, date);
    EXPECT_EQ(first[i]->project_logentries,
              i == 1 ? std::optional<int64_t>(project->ID) : std::nullopt);
  }
  EXPECT_EQ(Rows("logentries"), (std::vector<std::string>{"1|2024-03-05 13:07:09+00:00|x|NULL",
                                                          "2|2024-03-05 13:07:09+00:00|y|1",
                                                          "3|2024-03-05 13:07:09+00:00|z|NULL"}));

  auto two = Logentries()
                 .CreateBulk(Logentries().Create().SetContent("p").SetDate(date),
                             Logentries().Create().SetContent("q").SetDate(date))
                 .SaveX(Context::Background());
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(driver_->calls.size(), 3u);
  EXPECT_EQ(driver_->calls[2].text,
            "INSERT INTO `logentries` (`content`, `date`) VALUES (?, ?), (?, ?)");
  // The failed save consumed no ids: the table held 1 to 3, so "p" takes 4 and "q" takes 5.
  EXPECT_EQ(two[1]->ID, 5);
  EXPECT_EQ(two[1]->Content, "q");
}

// A bulk kept in a variable may be looked at and saved again after its save, so its builders
// keep their values: the second save binds them again. A temporary bulk hands its builders'
// values to the records instead, which hold them all the same.
TEST_F(CreateTest, BulkKeptInAVariableKeepsItsBuildersValues) {
  // An explicit date makes the arguments of the second save predictable; a default would depend on
  // the clock.
  const Time date = Time::Unix(1709644029, 0, 0);
  auto bulk = Logentries().CreateBulk(Logentries().Create().SetContent("kept one").SetDate(date),
                                      Logentries().Create().SetContent("kept two").SetDate(date));
  auto first = bulk.SaveX(Context::Background());
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->Content, "kept one");
  EXPECT_EQ(first[1]->Content, "kept two");
  EXPECT_EQ(bulk.builders()[0].Mutation().Content(),
            (std::pair<std::string, bool>{"kept one", true}));
  EXPECT_EQ(bulk.builders()[1].Mutation().Content(),
            (std::pair<std::string, bool>{"kept two", true}));
  EXPECT_FALSE(bulk.Save(Context::Background()).has_value());  // the ids are taken now
  ASSERT_EQ(driver_->calls.size(), 2u);
  // The values follow the column order content, date, id. The ids 1 and 2 are those the first save
  // gave to the builders.
  EXPECT_EQ(driver_->calls[1].args,
            (std::vector<sql::Value>{"kept one", date, int64_t{1}, "kept two", date, int64_t{2}}));

  auto moved = Logentries()
                   .CreateBulk(Logentries().Create().SetContent("moved one"),
                               Logentries().Create().SetContent("moved two"))
                   .SaveX(Context::Background());
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]->Content, "moved one");
  EXPECT_EQ(moved[1]->Content, "moved two");
  // Handing the values on must not empty them before they are bound, so the statement's first
  // argument is checked as well as the records.
  EXPECT_EQ(driver_->calls[2].args[0], sql::Value("moved one"));
  EXPECT_EQ(Rows("logentries").size(), 4u);

  // A bulk kept but saved as a temporary has given its values away: a second save is refused
  // before anything is written.
  auto spent = Logentries().CreateBulk(Logentries().Create().SetContent("spent one"));
  // The move makes this a save on a temporary although the bulk has a name. That form gives the
  // builders' values away and marks the bulk as spent.
  ASSERT_EQ(std::move(spent).SaveX(Context::Background()).size(), 1u);
  // Counted after the save that succeeded, so the refused one has to leave this number unchanged.
  const size_t calls = driver_->calls.size();
  auto again = spent.Save(Context::Background());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(),
            "store: a bulk create saved as a temporary (std::move) cannot be saved again");
  EXPECT_EQ(driver_->calls.size(), calls);
  EXPECT_EQ(Rows("logentries").size(), 5u);
}

TEST_F(CreateTest, EmptyBulkTouchesNothing) {
  auto saved = Projects().CreateBulk(std::vector<ProjectCreate>{}).Save(Context::Background());
  ASSERT_TRUE(saved.has_value());
  // No builders is a success with an empty list, not an error.
  EXPECT_TRUE(saved->empty());
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(CreateTest, BulkWhoseSecondBuilderFailsItsCheckWritesNothing) {
  auto saved = Logentries()
                   .CreateBulk(Logentries().Create().SetContent("one"), Logentries().Create(),
                               Logentries().Create().SetContent("three"))
                   .Save(Context::Background());
  ASSERT_FALSE(saved.has_value());
  // The middle builder lacks its content. One failed check stops the whole batch, including the
  // valid row before it.
  EXPECT_EQ(saved.error().message(), "store: missing required field \"Logentry.content\"");
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(CreateTest, BulkWithSomeExplicitIDs) {
  auto saved = Logentries()
                   .CreateBulk(Logentries().Create().SetContent("one").SetID(9),
                               Logentries().Create().SetContent("two"))
                   .Save(Context::Background());
  ASSERT_FALSE(saved.has_value());
  // One row names an id and the other does not, so the batch is refused with a plain error, not as
  // a constraint failure.
  EXPECT_EQ(saved.error().message(), "inconsistent id values for batch insert");
  EXPECT_FALSE(saved.error().is<ConstraintError>());

  auto all = Logentries()
                 .CreateBulk(Logentries().Create().SetContent("one").SetID(9),
                             Logentries().Create().SetContent("two").SetID(4))
                 .SaveX(Context::Background());
  // The ids are given in descending order and come back the same way: results follow the builders,
  // not the order of the ids.
  EXPECT_EQ(all[0]->ID, 9);
  EXPECT_EQ(all[1]->ID, 4);
}

TEST_F(CreateTest, BulkLargerThanOneStatementMayBind) {
  // 8 columns a project: 5,000 rows bind 40,000 variables, beyond SQLite's limit.
  std::vector<ProjectCreate> builders;
  for (int i = 0; i < 5000; ++i) builders.push_back(Minimal("user" + std::to_string(i)));
  auto saved = Projects().CreateBulk(std::move(builders)).Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  ASSERT_EQ(saved->size(), 5000u);
  // Splitting the batch must not disturb the order. Position i gets id i + 1, so the last
  // position, 4999, holds "user4999" under id 5000.
  for (size_t i = 0; i < saved->size(); ++i) {
    ASSERT_EQ((*saved)[i]->ID, static_cast<int64_t>(i + 1));
    ASSERT_EQ((*saved)[i]->User, "user" + std::to_string(i));
  }
  EXPECT_EQ(ScalarText("SELECT user FROM projects WHERE id = 5000"), "user4999");
  EXPECT_EQ(ScalarText("SELECT COUNT(*) FROM projects"), "5000");
}

TEST_F(CreateTest, BulkHooksNestAndDefaultsComeFirst) {
  std::vector<std::string> trace;
  auto tracing = [&trace](std::string name) -> Hook {
    return [&trace, name](Mutator next) -> Mutator {
      return [&trace, name, next](const Context& ctx, Mutation& m) {
        // Notes on the way in whether the default is already there. Each line is expected to say
        // yes, the inner builder's included.
        trace.push_back(name + " in, date set: " + (m.Field("date").second ? "yes" : "no"));
        auto result = next(ctx, m);
        trace.push_back(name + " out");
        return result;
      };
    };
  };
  Logentries().Use({tracing("A")});
  LogentryCreate first = Logentries().Create().SetContent("one");
  // Use adds to the hooks already registered, so the second builder has A outside B, while the
  // first keeps A alone.
  Logentries().Use({tracing("B")});
  LogentryCreate second = Logentries().Create().SetContent("two");
  auto saved = Logentries().CreateBulk(first, second).Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // Builder 0 has A; builder 1 has A and B; builder 0's chain encloses builder 1's.
  EXPECT_EQ(trace, (std::vector<std::string>{"A in, date set: yes", "A in, date set: yes",
                                             "B in, date set: yes", "B out", "A out", "A out"}));
}

TEST_F(CreateTest, BulkRefusesAChangeSetOfAnotherType) {
  Projects().Use({[this](Mutator next) -> Mutator {
    return [this, next](const Context& ctx, Mutation&) {
      // The hook passes on a fresh change set of the other entity in place of its own. The step
      // behind the hooks has to check the type before using it as a project.
      LogentryMutation other(config_, OpCreate);
      return next(ctx, other);
    };
  }});
  auto saved = Projects().CreateBulk(Minimal()).Save(Context::Background());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "unexpected mutation type binkeeper::store::LogentryMutation");
}

TEST_F(CreateTest, MapCreateBulk) {
  const std::vector<std::string> users = {"x", "y"};
  auto saved = Projects()
                   .MapCreateBulk(users,
                                  [&](ProjectCreate& c, int i) {
                                    // The callback gets the element's position, not the element,
                                    // so it looks the user up in the captured list.
                                    c.SetUser(users[i])
                                        .SetGroup("g")
                                        .SetRootPath("/r")
                                        .SetServiceName("s")
                                        .SetBinaryPath("b");
                                  })
                   .Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ((*saved)[1]->User, "y");

  // An empty list gives no builders, and saving the result succeeds with no records.
  auto empty = Logentries().MapCreateBulk(std::vector<int>{}, [](LogentryCreate&, int) {});
  EXPECT_TRUE(empty.builders().empty());
  EXPECT_TRUE(empty.Save(Context::Background()).value().empty());

  // The call itself does not fail here. The bulk carries the error until it is executed.
  auto wrong = Logentries().MapCreateBulk(42, [](LogentryCreate&, int) {});
  EXPECT_EQ(ErrorText(wrong.Exec(Context::Background())),
            "calling to LogentryClient.MapCreateBulk with wrong type int, need slice");
  // A string can be iterated like a list of characters but is still refused, and the message names
  // its type.
  auto text = Projects().MapCreateBulk(std::string("ab"), [](ProjectCreate&, int) {});
  EXPECT_EQ(ErrorText(text.Exec(Context::Background())),
            "calling to ProjectClient.MapCreateBulk with wrong type std::string, need slice");
}

// ---- The debug client ----

class DebugClientTest : public CreateTest {
 protected:
  std::vector<std::string> lines_;
  LogFunc Collect() {
    // Each line is copied into lines_, since a view is not valid beyond the call that passes it.
    // The function captures the fixture and must not outlive it.
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }
};

TEST_F(DebugClientTest, LogsTheStatementsOfASave) {
  config_.log = Collect();
  Client debug = Client(config_).Debug();
  // Debug puts a logging driver in its own client and leaves the config it came from alone. The
  // hook registry stays shared, so hooks apply to both clients.
  EXPECT_NE(debug.config_.driver, config_.driver);
  EXPECT_FALSE(debug.config_.debug);
  EXPECT_EQ(debug.config_.hooks, config_.hooks);
  auto saved = debug.Logentry.Create()
                   .SetContent("out")
                   .SetDate(Time::Unix(1709644029, 0, 0))
                   .Save(Context::Background());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // The log shows the text and the bound values side by side, date first because a single insert
  // follows field order.
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "driver.Exec: query=INSERT INTO `logentries` (`date`, `content`) VALUES "
                        "(?, ?) args=[2024-03-05 13:07:09+00:00 out]"});
}

TEST_F(DebugClientTest, LogsATransactionUnderOneName) {
  config_.log = Collect();
  Client debug = Client(config_).Debug();
  // Saved through the fixture's plain driver, so it leaves no log line. It takes project id 1.
  auto project = Minimal().SaveX(Context::Background());
  auto entry = debug.Logentry.Create().SetContent("x").SaveX(Context::Background());
  // The entry above was saved through the debug client and logged, so its line is removed before
  // the transaction starts.
  lines_.clear();
  // Taking an entry is an insert and a link inside the runtime's own transaction.
  ASSERT_TRUE(debug.Project.Create()
                  .SetUser("u")
                  .SetGroup("g")
                  .SetRootPath("/r")
                  .SetServiceName("s")
                  .SetBinaryPath("b")
                  .SetCreateTime(Time::Unix(0, 0, 0))
                  .AddLogentryIDs(entry->ID)
                  .Save(Context::Background())
                  .has_value());
  // Start, insert, link and commit: one line for each.
  ASSERT_EQ(lines_.size(), 4u);
  const std::string started = lines_[0];
  ASSERT_TRUE(started.starts_with("driver.Tx(")) << started;
  ASSERT_TRUE(started.ends_with("): started")) << started;
  // Both "driver.Tx(" and "): started" are ten characters long, so cutting ten from each end
  // leaves the transaction's id.
  const std::string id = started.substr(10, started.size() - 10 - 10);
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character form of a UUID the groups have 8, 4, 4, 4 and 12 digits, which puts the
  // version digit at index 14.
  EXPECT_EQ(id[14], '4');  // version 4
  EXPECT_TRUE(lines_[1].starts_with("Tx(" + id + ").Exec: query=INSERT INTO `projects`"))
      << lines_[1];
  // The arguments are the new project's id 2 and the entry's id 1. The IS NULL condition keeps the
  // update from matching an entry that is already linked.
  EXPECT_EQ(lines_[2], "Tx(" + id +
                           ").Exec: query=UPDATE `logentries` SET "
                           "`project_logentries` = ? WHERE `id` = ? AND `project_logentries` IS "
                           "NULL args=[2 1]");
  EXPECT_EQ(lines_[3], "Tx(" + id + "): committed");
  (void)project;
}

// Every driver begins transactions with options, so a debug client over a driver of the
// caller's own (here the recording one) can run a store transaction.
TEST_F(DebugClientTest, DebugClientOverAnyDriverBeginsTransactions) {
  config_.log = Collect();
  Client debug = Client(config_).Debug();
  auto tx = debug.Tx(Context::Background());
  ASSERT_TRUE(tx.has_value()) << tx.error().message();
  ASSERT_FALSE((*tx)->Rollback());
  // Only the start and the rollback are logged, as no statement ran in between.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(lines_[0].starts_with("driver.Tx(")) << lines_[0];
  EXPECT_TRUE(lines_[1].ends_with("): rollbacked")) << lines_[1];
}

TEST_F(DebugClientTest, DebugFlagInstallsTheDriverAndDebugKeepsTheClient) {
  // An option is a function that edits the config, so a lambda can set the flag and the log next
  // to the ready-made Driver option.
  Client client = NewClient({Driver(config_.driver), [this](config& c) {
                               c.debug = true;
                               c.log = Collect();
                             }});
  EXPECT_NE(client.config_.driver, config_.driver);
  Client same = client.Debug();
  // Calling Debug on a client that already logs keeps its driver. A second wrapper would log each
  // statement twice, and the count below expects a single line.
  EXPECT_EQ(same.config_.driver, client.config_.driver);
  ASSERT_TRUE(client.Project.Query().Count(Context::Background()).has_value());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("driver.Query: query=SELECT COUNT(")) << lines_[0];

  // With no driver there is nothing to wrap. The pointer stays null, so the query still reports an
  // error as it does without the flag.
  Client without_driver = NewClient({[](config& c) { c.debug = true; }});
  EXPECT_EQ(without_driver.config_.driver, nullptr);
  EXPECT_FALSE(without_driver.Project.Query().All(Context::Background()).has_value());
}

}  // namespace
}  // namespace binkeeper::store
