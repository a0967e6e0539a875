// Node updates, many and one, and node deletes against a real SQLite file: the statements
// sent, the counts, the edge changes in their order, the read-back of update-one, and the
// rollback on every failure.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/graph/errors.hpp"
#include "lib/graph/write.hpp"
#include "lib/graph/write_fixture.hpp"

namespace binkeeper::graph {
namespace {

using sql::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WriteTest;

// The store's predicates: functions that add qualified conditions to a selector.
std::function<void(sql::Selector&)> UserIs(std::string user) {
  // user is captured by value because the predicate runs later, when the statement is built, after
  // this function has returned. s.C qualifies the column, which sets these conditions apart from
  // the bare `id` = ? that the runtime adds to its updates.
  return [user](sql::Selector& s) { s.Where(sql::EQ(s.C("user"), user)); };
}
std::function<void(sql::Selector&)> UserIn(std::vector<Value> users) {
  // One placeholder is written per value, so two users give IN (?, ?) with two arguments.
  return [users](sql::Selector& s) { s.Where(sql::In(s.C("user"), users)); };
}

// Without a predicate the update concerns every project. The columns listed here matter to the
// read-back of an update-one; UpdateNodes selects at most the id. An update-one also needs
// id_value, which callers set themselves.
UpdateSpec Projects(std::function<void(sql::Selector&)> predicate = nullptr) {
  UpdateSpec spec;
  spec.node = NodeSpec{.table = "projects",
                       .columns = {"id", "user", "binary_target_path"},
                       .id = {"id", FieldType::kInt64}};
  spec.predicate = std::move(predicate);
  return spec;
}

FieldValue User(std::string user) {
  return {"user", FieldType::kString, std::move(user)};
}

// The shared starting point: projects 1 ann, 2 bob and 3 cy; entries 1 and 2 belong to ann, 3 to
// bob, while 4 and 5 are unlinked and cy has none. The expected ids, counts and links in the tests
// below are worked out from these rows, so a change here shifts them.
class UpdateTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    // Projects go in before the log entries, whose foreign key refers to project ids 1 and 2.
    // Several tests compare drv_->lines without clearing it, so this set-up must leave that log
    // empty.
    AddProjects({"ann", "bob", "cy"});
    AddLogentries({{"a", int64_t{1}},
                   {"b", int64_t{1}},
                   {"c", int64_t{2}},
                   {"d", sql::Null{}},
                   {"e", sql::Null{}}});
  }
  // Sorted by id, so that results can be compared by position; a row reads like "[1 'ann' NULL]".
  std::vector<std::string> Users() {
    return Rows("SELECT `id`, `user`, `binary_target_path` FROM `projects` ORDER BY `id`");
  }
  // The read-back of an update-one, collected as typed text.
  void Collect(UpdateSpec& spec) {
    // One holder per column is required. AnyValue is only a placeholder that the fetch replaces
    // where the declared column type is known.
    spec.scan_values = [](const std::vector<std::string>& columns) {
      return std::vector<sql::Holder>(columns.size(), sql::AnyValue{});
    };
    // The lambda keeps a pointer to the fixture and appends to read_back_, so the spec must not be
    // used after the test object is gone.
    spec.assign = [this](const std::vector<std::string>& columns,
                         std::vector<sql::Holder>& values) {
      std::string row;
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) row += ' ';
        row += columns[i] + "=";
        std::visit(
            [&row](const auto& h) {
              using H = std::decay_t<decltype(h)>;
              // Integer and string holders are written out, and other kinds become "?". An
              // expected text such as "id=2 user='bea' binary_target_path=NULL" therefore also
              // proves that the holders were typed before assign saw them.
              if constexpr (std::is_same_v<H, sql::NullInt64>) {
                row += h.Valid ? std::to_string(h.Int64) : "NULL";
              } else if constexpr (std::is_same_v<H, sql::NullString>) {
                row += h.Valid ? "'" + h.String + "'" : "NULL";
              } else {
                row += "?";
              }
            },
            values[i]);
      }
      read_back_.push_back(row);
      return Error();
    };
  }
  // The projects as SetUp leaves them.
  void Reset() {
    // Only the projects table is restored, not the links, so this suits tests that leave the edges
    // alone.
    MustExec(
        "UPDATE `projects` SET `user` = CASE `id` WHEN 1 THEN 'ann' WHEN 2 THEN 'bob' ELSE 'cy' "
        "END, `binary_target_path` = NULL");
  }
  // One string per row read back. It grows with each run, so a test that runs several updates
  // clears it in between.
  std::vector<std::string> read_back_;
};

// Setting plain columns needs no ids first, so the statement goes straight to the driver without a
// transaction, and the result is the number of rows the database reports. Matching nothing is a
// count of 0, not an error. In the argument list the SET values precede those of the WHERE.
TEST_F(UpdateTest, ColumnsOnlyIsOneStatementWithTheDatabasesCount) {
  struct Case {
    const char* name;
    std::function<void(sql::Selector&)> predicate;
    int64_t want;
    std::vector<std::string> lines;
  } cases[] = {
      {"every row", nullptr, 3, {"Exec: UPDATE `projects` SET `user` = ? ['zed']"}},
      {"a condition",
       UserIn({"ann", "cy"}),
       2,
       {"Exec: UPDATE `projects` SET `user` = ? WHERE `projects`.`user` IN (?, ?) ['zed' 'ann' "
        "'cy']"}},
      {"a condition that matches nothing",
       UserIs("nobody"),
       0,
       {"Exec: UPDATE `projects` SET `user` = ? WHERE `projects`.`user` = ? ['zed' 'nobody']"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have renamed users that the next predicate looks for. The log is
    // cleared after this statement so that it holds the update alone.
    MustExec(
        "UPDATE `projects` SET `user` = CASE `id` WHEN 1 THEN 'ann' WHEN 2 THEN 'bob' ELSE 'cy' "
        "END");
    drv_->lines.clear();
    UpdateSpec spec = Projects(c.predicate);
    spec.set.push_back(User("zed"));
    Result<int64_t> n = UpdateNodes(ctx_, *drv_, spec);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, c.want);
    EXPECT_EQ(drv_->lines, c.lines);
  }
}

// All three projects match, yet the count is 0: with no assignment there is no valid UPDATE to
// send, and the call returns early.
TEST_F(UpdateTest, NothingToChangeSendsNothing) {
  Result<int64_t> n = UpdateNodes(ctx_, *drv_, Projects());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_THAT(drv_->lines, IsEmpty());
}

TEST_F(UpdateTest, NullAssignmentsComeFirstAndTheLastAssignmentWins) {
  UpdateSpec spec = Projects(UserIs("ann"));
  // binary_target_path is both set and cleared. Both assignments are sent, NULL first, and SQLite
  // keeps the rightmost one for a repeated column, so 'x' is stored. If the NULLs came last,
  // clearing would win.
  spec.set = {{"binary_target_path", FieldType::kString, "x"}, User("ann2")};
  spec.clear = {"binary_target_path"};
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 1);
  EXPECT_THAT(drv_->lines,
              ElementsAre("Exec: UPDATE `projects` SET `binary_target_path` = NULL, "
                          "`binary_target_path` = ?, `user` = ? WHERE `projects`.`user` = ? ['x' "
                          "'ann2' 'ann']"));
  EXPECT_EQ(Users().front(), "[1 'ann2' 'x']");

  // The first update renamed ann to ann2, so the predicate has to follow the new name.
  spec = Projects(UserIs("ann2"));
  spec.clear = {"binary_target_path"};
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 1);
  EXPECT_EQ(Users().front(), "[1 'ann2' NULL]");
}

TEST_F(UpdateTest, OneToManyChangesReadTheIdsInATransaction) {
  // The condition is on projects but the rows to change are in logentries, so the matching ids are
  // read first and the key column is filtered by them. The count is the number of projects, 2,
  // although three entries lose their link.
  UpdateSpec spec = Projects(UserIn({"ann", "bob"}));
  spec.edges.clear.push_back(Logentries());  // unlink all
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 2);
  EXPECT_THAT(drv_->lines,
              ElementsAre("Begin",
                          "Tx.Query: SELECT `projects`.`id` FROM `projects` WHERE "
                          "`projects`.`user` IN (?, ?) ['ann' 'bob']",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = NULL WHERE "
                          "`project_logentries` IN (?, ?) [1 2]",
                          "Commit"));
  EXPECT_THAT(Links(), ElementsAre("[1 NULL]", "[2 NULL]", "[3 NULL]", "[4 NULL]", "[5 NULL]"));

  // No matching row: nothing is changed and the count is 0.
  drv_->lines.clear();
  // The transaction is opened before it is known that no row matches. It then ends with a commit
  // and no write, even though both a column and a link were requested.
  spec = Projects(UserIs("nobody"));
  spec.set.push_back(User("x"));
  spec.edges.add.push_back(Logentries({int64_t{4}}));
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 0);
  EXPECT_THAT(drv_->lines, ElementsAre("Begin",
                                       "Tx.Query: SELECT `projects`.`id` FROM `projects` WHERE "
                                       "`projects`.`user` = ? ['nobody']",
                                       "Commit"));
}

TEST_F(UpdateTest, EdgeChangesRunUnlinkAllThenUnlinkListedThenLink) {
  UpdateSpec spec = Projects(UserIs("ann"));
  // Writes the name ann already has: the value does not change, but the update appears in the log
  // and shows that columns are written before the edges.
  spec.set.push_back(User("ann"));
  // Given in another order: the runtime keeps its own.
  spec.edges.clear.push_back(Logentries({int64_t{3}}));
  spec.edges.clear.push_back(Logentries());
  // Entry 2 starts out linked to ann. The link statement takes only rows whose key is NULL, so it
  // can take entry 2 only because the unlink-all ran before it. Linking first would match one row
  // of the two and fail.
  spec.edges.add.push_back(Logentries({int64_t{5}, int64_t{2}}));
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 1);
  EXPECT_THAT(drv_->lines,
              ElementsAre("Begin",
                          "Tx.Query: SELECT `projects`.`id` FROM `projects` WHERE "
                          "`projects`.`user` = ? ['ann']",
                          "Tx.Exec: UPDATE `projects` SET `user` = ? WHERE `id` = ? ['ann' 1]",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = NULL WHERE "
                          "`project_logentries` = ? [1]",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = NULL WHERE "
                          "`id` = ? AND `project_logentries` = ? [3 1]",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` "
                          "IN (?, ?) AND `project_logentries` IS NULL [1 5 2]",
                          "Commit"));
  // Entry 3 belonged to bob: the listed unlink concerns this project's rows only.
  EXPECT_THAT(Links(), ElementsAre("[1 NULL]", "[2 1]", "[3 2]", "[4 NULL]", "[5 1]"));
}

// An entry holds one project key, so linking it to two projects is refused with a plain error. The
// other cases show how a conflict is found: the link updates only rows with a NULL key, and fewer
// rows than ids means failure. For ids 4 and 3 only entry 4 is free, one of two; id 9 matches none
// of one. The message lists all requested ids and does not tell a taken row from a missing one.
TEST_F(UpdateTest, EdgeFailuresRollEverythingBack) {
  struct Case {
    const char* name;
    std::function<void(sql::Selector&)> predicate;
    std::vector<Value> link;
    const char* message;
    bool constraint;
  } cases[] = {
      {"a link over two projects",
       UserIn({"ann", "bob"}),
       {int64_t{4}},
       "unable to link FK edge to more than 1 node: [1 2]",
       false},
      {"a row of another project",
       UserIs("cy"),
       {int64_t{4}, int64_t{3}},
       "one of [4 3] is already connected to a different project_logentries",
       true},
      {"a missing row",
       UserIs("cy"),
       {int64_t{9}},
       "one of [9] is already connected to a different project_logentries",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drv_->lines.clear();
    UpdateSpec spec = Projects(c.predicate);
    // The rename and the unlink-all accompany the failing link, so the checks on users and links
    // below would notice any part of the request that survived.
    spec.set.push_back(User("changed"));
    spec.edges.clear.push_back(Logentries());
    spec.edges.add.push_back(Logentries(c.link));
    Result<int64_t> n = UpdateNodes(ctx_, *drv_, spec);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), c.message);
    EXPECT_EQ(n.error().is<ConstraintError>(), c.constraint);
    EXPECT_EQ(IsConstraintError(n.error()), c.constraint);
    // The rollback also restores the starting rows for the next case, so the loop needs no reset
    // of its own.
    EXPECT_EQ(drv_->lines.back(), "Rollback");
    EXPECT_THAT(Users(), ElementsAre("[1 'ann' NULL]", "[2 'bob' NULL]", "[3 'cy' NULL]"));
    EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 1]", "[3 2]", "[4 NULL]", "[5 NULL]"));
  }
}

// Here the key column lies in the updated table itself, so an edge change becomes one more
// assignment in the same UPDATE. No ids are read and no transaction is opened.
TEST_F(UpdateTest, ManyToOneChangesAreColumns) {
  const UpdateSpec base{
      .node = {.table = "logentries", .columns = {"id"}, .id = {"id", FieldType::kInt64}},
      .id_value = {},
      .predicate = [](sql::Selector& s) { s.Where(sql::EQ(s.C("content"), "d")); },
      .set = {},
      .clear = {},
      .edges = {},
      .scan_values = nullptr,
      .assign = nullptr};
  // Unlinked and linked in one request: only the link is written.
  UpdateSpec spec = base;
  // Unlike a plain column that is both set and cleared, an edge that is both unlinked and linked
  // yields a single assignment, the new key.
  spec.edges.clear.push_back(Project());
  spec.edges.add.push_back(Project({int64_t{3}}));
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 1);
  // Unlinked alone: NULL.
  spec = base;
  spec.predicate = [](sql::Selector& s) { s.Where(sql::EQ(s.C("content"), "a")); };
  spec.edges.clear.push_back(Project());
  // The edge's NULL comes before the set value in the statement and needs no argument, so only
  // 'a2' and the condition's 'a' are bound.
  spec.set.push_back({"content", FieldType::kString, "a2"});
  ASSERT_EQ(UpdateNodes(ctx_, *drv_, spec), 1);
  EXPECT_THAT(drv_->lines,
              ElementsAre("Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE "
                          "`logentries`.`content` = ? [3 'd']",
                          "Exec: UPDATE `logentries` SET `project_logentries` = NULL, `content` = "
                          "? WHERE `logentries`.`content` = ? ['a2' 'a']"));
  EXPECT_THAT(Links(), ElementsAre("[1 NULL]", "[2 1]", "[3 2]", "[4 3]", "[5 NULL]"));
}

TEST_F(UpdateTest, UpdateOneWritesLinksAndReadsTheRowBackByIdAlone) {
  UpdateSpec spec = Projects();
  // The id selects the row directly, so no ids are read first. Update, link and read-back share
  // one transaction, and the row read back is the one just written.
  spec.id_value = int64_t{2};
  spec.set.push_back(User("bea"));
  spec.clear.push_back("binary_target_path");
  spec.edges.add.push_back(Logentries({int64_t{4}}));
  Collect(spec);
  // An Error converts to true when it holds a failure, so false means success.
  ASSERT_FALSE(UpdateNode(ctx_, *drv_, spec));
  EXPECT_THAT(read_back_, ElementsAre("id=2 user='bea' binary_target_path=NULL"));
  EXPECT_THAT(drv_->lines,
              ElementsAre("Begin",
                          "Tx.Exec: UPDATE `projects` SET `binary_target_path` = NULL, `user` = ? "
                          "WHERE `id` = ? ['bea' 2]",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` "
                          "= ? AND `project_logentries` IS NULL [2 4]",
                          "Tx.Query: SELECT `projects`.`id`, `projects`.`user`, "
                          "`projects`.`binary_target_path` FROM `projects` WHERE `projects`.`id` "
                          "= ? [2]",
                          "Commit"));
  EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 1]", "[3 2]", "[4 2]", "[5 NULL]"));

  // A condition that holds: the update carries it, the read-back does not.
  drv_->lines.clear();
  read_back_.clear();
  // The update changes the very column the condition tests: once cy has become cyd, a read-back
  // that repeated the condition would find nothing. That is why it looks the row up by id alone.
  spec = Projects(UserIs("cy"));
  spec.id_value = int64_t{3};
  spec.set.push_back(User("cyd"));
  Collect(spec);
  ASSERT_FALSE(UpdateNode(ctx_, *drv_, spec));
  EXPECT_THAT(read_back_, ElementsAre("id=3 user='cyd' binary_target_path=NULL"));
  EXPECT_EQ(drv_->lines.at(1),
            "Tx.Exec: UPDATE `projects` SET `user` = ? WHERE `id` = ? AND `projects`.`user` = ? "
            "['cyd' 3 'cy']");

  // Nothing to set: no update, the stored row comes back, whatever the condition says.
  drv_->lines.clear();
  read_back_.clear();
  spec = Projects(UserIs("nobody"));
  spec.id_value = int64_t{1};
  // The read-back selects just the columns of the node spec, here one instead of three.
  spec.node.columns = {"user"};
  Collect(spec);
  ASSERT_FALSE(UpdateNode(ctx_, *drv_, spec));
  EXPECT_THAT(read_back_, ElementsAre("user='ann'"));
  EXPECT_THAT(drv_->lines, ElementsAre("Begin",
                                       "Tx.Query: SELECT `projects`.`user` FROM `projects` WHERE "
                                       "`projects`.`id` = ? [1]",
                                       "Commit"));
}

// Three ways to find no row, all with the same error and a rollback. Without a condition the
// read-back by id decides, whether or not an update went before it. With a condition that could
// mislead: row 1 exists, so reading it by id would look like success although nothing was updated.
// The zero-row update is therefore followed by an EXISTS query with the same condition, and the
// read-back is skipped.
TEST_F(UpdateTest, UpdateOneNotFound) {
  struct Case {
    const char* name;
    std::function<void(sql::Selector&)> predicate;
    int64_t id;
    bool set;
    std::vector<std::string> lines;
  } cases[] = {
      {"a missing id",
       nullptr,
       9,
       true,
       {"Begin", "Tx.Exec: UPDATE `projects` SET `user` = ? WHERE `id` = ? ['x' 9]",
        "Tx.Query: SELECT `projects`.`id`, `projects`.`user`, `projects`.`binary_target_path` "
        "FROM `projects` WHERE `projects`.`id` = ? [9]",
        "Rollback"}},
      {"a missing id, nothing to set",
       nullptr,
       9,
       false,
       {"Begin",
        "Tx.Query: SELECT `projects`.`id`, `projects`.`user`, `projects`.`binary_target_path` "
        "FROM `projects` WHERE `projects`.`id` = ? [9]",
        "Rollback"}},
      {"a condition that excludes the row",
       UserIs("bob"),
       1,
       true,
       {"Begin",
        "Tx.Exec: UPDATE `projects` SET `user` = ? WHERE `id` = ? AND `projects`.`user` = ? ['x' "
        "1 'bob']",
        "Tx.Query: SELECT EXISTS (SELECT * FROM `projects` WHERE `id` = ? AND `projects`.`user` = "
        "?) [1 'bob']",
        "Rollback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drv_->lines.clear();
    UpdateSpec spec = Projects(c.predicate);
    spec.id_value = c.id;
    if (c.set) spec.set.push_back(User("x"));
    Collect(spec);
    Error err = UpdateNode(ctx_, *drv_, spec);
    ASSERT_TRUE(err.is<NotFoundError>()) << err.message();
    EXPECT_EQ(err.message(),
              "record with id " + std::to_string(c.id) + " not found in table projects");
    EXPECT_EQ(drv_->lines, c.lines);
    // assign must not have run at all: a caller gets either the row or the error.
    EXPECT_THAT(read_back_, IsEmpty());
  }
  // Checked once after the loop, since no case may leave a change behind.
  EXPECT_THAT(Users(), ElementsAre("[1 'ann' NULL]", "[2 'bob' NULL]", "[3 'cy' NULL]"));
}

TEST_F(UpdateTest, UpdateOneFailuresRollBack) {
  // The read-back's assign fails: the write is undone.
  UpdateSpec spec = Projects();
  spec.id_value = int64_t{1};
  spec.set.push_back(User("x"));
  spec.scan_values = [](const std::vector<std::string>& columns) {
    return std::vector<sql::Holder>(columns.size(), sql::AnyValue{});
  };
  // Fails after the UPDATE has been executed, so the write is already pending when the error
  // arrives and has to be rolled back.
  spec.assign = [](const std::vector<std::string>&, std::vector<sql::Holder>&) {
    return NewError("unexpected type");
  };
  EXPECT_EQ(UpdateNode(ctx_, *drv_, spec).message(), "unexpected type");
  EXPECT_EQ(drv_->lines.back(), "Rollback");

  // So is it when assign throws.
  drv_->lines.clear();
  spec.assign = [](const std::vector<std::string>&, std::vector<sql::Holder>&) -> Error {
    throw std::runtime_error("boom");
  };
  // The exception reaches the caller unchanged, and the transaction is still rolled back on the
  // way out.
  EXPECT_THROW((void)UpdateNode(ctx_, *drv_, spec), std::runtime_error);
  EXPECT_EQ(drv_->lines.back(), "Rollback");

  // An edge conflict.
  drv_->lines.clear();
  spec = Projects();
  spec.id_value = int64_t{3};
  spec.set.push_back(User("x"));
  // Entry 1 belongs to ann, so its key is not NULL and the link to project 3 matches no row. The
  // conflict is reported before any read-back, which is why this spec gets by without callbacks.
  spec.edges.add.push_back(Logentries({int64_t{1}}));
  Error err = UpdateNode(ctx_, *drv_, spec);
  EXPECT_EQ(err.message(), "one of [1] is already connected to a different project_logentries");
  EXPECT_TRUE(IsConstraintError(err));
  EXPECT_EQ(drv_->lines.back(), "Rollback");

  // Without an id nothing is sent.
  drv_->lines.clear();
  EXPECT_EQ(UpdateNode(ctx_, *drv_, Projects()).message(),
            "graph: update of one node of \"projects\" without an id");
  EXPECT_THAT(drv_->lines, IsEmpty());
  EXPECT_THAT(Users(), ElementsAre("[1 'ann' NULL]", "[2 'bob' NULL]", "[3 'cy' NULL]"));
  EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 1]", "[3 2]", "[4 NULL]", "[5 NULL]"));
}

// The rendered form of an update-one sends what UpdateNode sends for the same request, reads
// the same row back and leaves the same rows, whatever the request sets and clears.
TEST_F(UpdateTest, RenderedUpdateOneRunsWhatUpdateNodeRuns) {
  // The set and clear lists cover values, NULLs, both on one column, and neither. Conditions and
  // edges are absent because the rendered form refuses them.
  struct Case {
    const char* name;
    int64_t id;
    std::vector<FieldValue> set;
    std::vector<std::string> clear;
  } cases[] = {
      {"a value", 2, {User("bea")}, {}},
      {"a value and a NULL", 1, {User("al")}, {"binary_target_path"}},
      {"NULL then a value of one column",
       3,
       {{"binary_target_path", FieldType::kString, "x"}},
       {"binary_target_path"}},
      {"two values", 2, {User("bo"), {"binary_target_path", FieldType::kString, "/b"}}, {}},
      {"nothing to set", 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSpec spec = Projects();
    spec.id_value = c.id;
    spec.set = c.set;
    spec.clear = c.clear;

    // The request through UpdateNode, then the rows as they were.
    drv_->lines.clear();
    read_back_.clear();
    Collect(spec);
    ASSERT_FALSE(UpdateNode(ctx_, *drv_, spec));
    // Log, row and table are copied as the reference, since the second run overwrites all three.
    const std::vector<std::string> lines = drv_->lines;
    const std::vector<std::string> read = read_back_;
    const std::vector<std::string> users = Users();
    // Both runs must start from the same rows, or equal results would prove nothing.
    Reset();

    Result<UpdateOneStatements> statements = RenderUpdateOne(spec);
    ASSERT_TRUE(statements) << statements.error().message();
    // Only assignments with an argument are counted. For "a value and a NULL" the count is 1,
    // because the NULL is written into the text.
    EXPECT_EQ(statements->set_count, c.set.size());
    std::vector<Value> args;
    // The caller supplies the arguments in a fixed order: the set values as the request lists
    // them, then the id. "two values" gives 'bo', '/b', 2; with nothing to set, the id stands
    // alone and serves the read-back.
    for (const FieldValue& f : c.set) args.push_back(f.value);
    args.push_back(c.id);
    drv_->lines.clear();
    read_back_.clear();
    // Each row through the request's own callbacks, with the typed holders a fetch gives.
    Error err = UpdateNodeRendered(ctx_, *drv_, *statements, args, [&](sql::Rows& rows) -> Error {
      std::vector<sql::Holder> values = spec.scan_values(rows.Columns());
      for (size_t i = 0; i < values.size(); ++i) {
        // Columns whose declared type is not recognised keep their AnyValue holder. The swap must
        // come before Scan, which fills whatever holder it finds.
        if (auto typed = TypedHolder(rows.DeclTypes()[i])) values[i] = *typed;
      }
      BK_TRY(rows.Scan(values));
      return spec.assign(rows.Columns(), values);
    });
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(drv_->lines, lines);
    EXPECT_EQ(read_back_, read);
    // Guards against a false match in which neither run read a row back.
    EXPECT_EQ(read_back_.size(), 1u);
    EXPECT_EQ(Users(), users);
    Reset();
  }
}

TEST_F(UpdateTest, RenderedUpdateOneFailures) {
  // Only a request without a condition or edge changes has a rendered form.
  UpdateSpec spec = Projects(UserIs("ann"));
  spec.id_value = int64_t{1};
  spec.set.push_back(User("x"));
  EXPECT_FALSE(RenderUpdateOne(spec));
  spec = Projects();
  spec.id_value = int64_t{1};
  spec.edges.add.push_back(Logentries({int64_t{4}}));
  EXPECT_FALSE(RenderUpdateOne(spec));
  EXPECT_EQ(RenderUpdateOne(Projects()).error().message(),
            "graph: update of one node of \"projects\" without an id");

  spec = Projects();
  // The id is needed to render but is bound anew on each run: the same statements are used below
  // with id 9 and later with id 1.
  spec.id_value = int64_t{9};
  spec.set.push_back(User("x"));
  Result<UpdateOneStatements> statements = RenderUpdateOne(spec);
  ASSERT_TRUE(statements) << statements.error().message();
  int rows_read = 0;
  // Counts its calls, so the test can show that the reader is not run when no row is found.
  auto count = [&rows_read](sql::Rows&) {
    ++rows_read;
    return Error();
  };

  // Arguments that do not fit the statements send nothing.
  drv_->lines.clear();
  // The text needs two values, one for user and one for the id. The count is checked before the
  // transaction begins, so not even Begin is logged.
  const std::vector<Value> one{int64_t{9}};
  EXPECT_EQ(UpdateNodeRendered(ctx_, *drv_, *statements, one, count).message(),
            "graph: update of one node of \"projects\" given 1 values for 2");
  EXPECT_THAT(drv_->lines, IsEmpty());

  // A missing row: not found, rolled back.
  const std::vector<Value> args{std::string("x"), int64_t{9}};
  Error err = UpdateNodeRendered(ctx_, *drv_, *statements, args, count);
  ASSERT_TRUE(err.is<NotFoundError>()) << err.message();
  EXPECT_EQ(err.message(), "record with id 9 not found in table projects");
  EXPECT_EQ(drv_->lines.back(), "Rollback");
  EXPECT_EQ(rows_read, 0);

  // The reader's failure and exception undo the write.
  const std::vector<Value> found{std::string("x"), int64_t{1}};
  drv_->lines.clear();
  EXPECT_EQ(UpdateNodeRendered(ctx_, *drv_, *statements, found,
                               [](sql::Rows&) { return NewError("unexpected type"); })
                .message(),
            "unexpected type");
  EXPECT_EQ(drv_->lines.back(), "Rollback");
  drv_->lines.clear();
  EXPECT_THROW(
      (void)UpdateNodeRendered(ctx_, *drv_, *statements, found,
                               [](sql::Rows&) -> Error { throw std::runtime_error("boom"); }),
      std::runtime_error);
  EXPECT_EQ(drv_->lines.back(), "Rollback");
  EXPECT_THAT(Users(), ElementsAre("[1 'ann' NULL]", "[2 'bob' NULL]", "[3 'cy' NULL]"));
}

using DeleteTest = UpdateTest;

TEST_F(DeleteTest, RenderedDeleteRunsWithOtherArguments) {
  // The value "nobody" only shapes the statement. The rendered text holds a placeholder, and the
  // arguments given at execution decide which rows go.
  DeleteSpec spec{.node = {.table = "projects", .columns = {}, .id = {"id", FieldType::kInt64}},
                  .predicate = UserIs("nobody")};
  Result<sql::Statement> statement = RenderDelete(spec);
  ASSERT_TRUE(statement) << statement.error().message();
  EXPECT_EQ(statement->text, "DELETE FROM `projects` WHERE `projects`.`user` = ?");
  EXPECT_THAT(drv_->lines, IsEmpty());  // rendering sends nothing
  const std::vector<Value> args{std::string("bob")};
  EXPECT_EQ(DeleteNodesRendered(ctx_, *drv_, statement->text, args), 1);
  // The same call again matches nothing, since bob is already gone, and reports 0 without an
  // error.
  EXPECT_EQ(DeleteNodesRendered(ctx_, *drv_, statement->text, args), 0);
  EXPECT_THAT(drv_->lines,
              ElementsAre("Exec: DELETE FROM `projects` WHERE `projects`.`user` = ? ['bob']",
                          "Exec: DELETE FROM `projects` WHERE `projects`.`user` = ? ['bob']"));
  EXPECT_THAT(Users(), ElementsAre("[1 'ann' NULL]", "[3 'cy' NULL]"));

  // On without a join before it leaves an error on the selector, and rendering returns that
  // instead of a statement.
  spec.predicate = [](sql::Selector& s) { s.On("a", "b"); };
  EXPECT_FALSE(RenderDelete(spec));
}

TEST_F(DeleteTest, OneStatementAndTheDatabasesCount) {
  DeleteSpec spec{.node = {.table = "projects", .columns = {}, .id = {"id", FieldType::kInt64}},
                  .predicate = UserIs("nobody")};
  // Matching no row is a successful delete with a count of 0.
  ASSERT_EQ(DeleteNodes(ctx_, *drv_, spec), 0);
  spec.predicate = UserIn({"ann", "cy"});
  ASSERT_EQ(DeleteNodes(ctx_, *drv_, spec), 2);
  EXPECT_THAT(
      drv_->lines,
      ElementsAre("Exec: DELETE FROM `projects` WHERE `projects`.`user` = ? ['nobody']",
                  "Exec: DELETE FROM `projects` WHERE `projects`.`user` IN (?, ?) ['ann' 'cy']"));
  // The database's ON DELETE SET NULL unlinks the deleted project's entries.
  EXPECT_THAT(Links(), ElementsAre("[1 NULL]", "[2 NULL]", "[3 2]", "[4 NULL]", "[5 NULL]"));

  // Without a predicate the statement has no WHERE and empties the table. The count is 1 because
  // ann and cy are already gone and only bob is left.
  spec.predicate = nullptr;
  ASSERT_EQ(DeleteNodes(ctx_, *drv_, spec), 1);
  EXPECT_EQ(drv_->lines.back(), "Exec: DELETE FROM `projects` []");
  EXPECT_THAT(Users(), IsEmpty());
  // Deleting the projects clears the key of their entries but keeps the entries themselves, so all
  // five remain.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM `logentries`"), std::vector<std::string>{"[5]"});
}

TEST_F(DeleteTest, ErrorsComeBackUnchanged) {
  DeleteSpec spec{.node = {.table = "projects", .columns = {}, .id = {"id", FieldType::kInt64}},
                  .predicate = [](sql::Selector& s) { s.On("a", "b"); }};
  Result<int64_t> n = DeleteNodes(ctx_, *drv_, spec);
  ASSERT_FALSE(n);
  EXPECT_THAT(drv_->lines, IsEmpty());  // a build error sends nothing

  // This statement builds without trouble and fails in the database. The message is compared as a
  // whole, so no prefix may be added to the driver's text.
  spec = DeleteSpec{.node = {.table = "nowhere", .columns = {}, .id = {"id", FieldType::kInt64}},
                    .predicate = nullptr};
  n = DeleteNodes(ctx_, *drv_, spec);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "no such table: nowhere");
}

// An update along the other table's key reads the matching ids before it writes. Begun as a
// deferred transaction it could not take the write lock from another writer once it had read
// (SQLite refuses that at once); begun as a writer it waits for the other one to finish.
TEST_F(UpdateTest, AnUpdateThatReadsFirstWaitsForAnotherWriter) {
  // A second pool on the same file gives the updater its own connection, so the two writers
  // compete for SQLite's file lock as separate clients would. The busy timeout of 5000 ms is how
  // long it may wait for that lock.
  auto waiting = std::make_shared<sql::Pool>("file:" + dir_.File("graph.db") +
                                             "?mode=rwc&cache=private&_fk=1&_busy_timeout=5000");
  // An immediate transaction takes the write lock when it begins, so the lock is held before the
  // updater thread starts.
  auto blocker = pool_->BeginTx(Context::Background(), sql::TxOptions{.immediate = true});
  ASSERT_TRUE(blocker) << blocker.error().message();
  ASSERT_TRUE((*blocker)->Exec(Context::Background(),
                               "INSERT INTO `logentries` (`date`, `content`) VALUES (?, ?)",
                               std::vector<sql::Value>{testing::kTime, std::string("meanwhile")}));

  // Written by the updater thread and read only after join, so it needs no lock. Starting at 0, it
  // would fail the check for 1 if the update changed nothing.
  Result<int64_t> count = 0;
  std::thread updater([&] {
    // Matches cy alone, project 3, and entry 4 is free, so the link itself can succeed once the
    // lock is released.
    UpdateSpec spec = Projects(UserIn({"cy"}));
    EdgeSpec link;
    link.rel = Rel::kO2M;
    link.table = "logentries";
    link.column = "project_logentries";
    link.target_id = FieldSpec{"id", FieldType::kInt64};
    link.target_ids = {int64_t{4}};
    spec.edges.add.push_back(std::move(link));
    count = UpdateNodes(Context::Background(), *waiting, spec);
  });
  // Gives the updater time to start and meet the lock, while staying well inside its 5000 ms
  // timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The commit must come before the join: the updater waits for this lock, so joining first would
  // hold both sides until the timeout ran out.
  ASSERT_FALSE((*blocker)->Commit());
  updater.join();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 1);
  // Read back from the table to confirm that the link was committed and not just counted: entry 4
  // now belongs to project 3.
  EXPECT_EQ(Rows("SELECT `project_logentries` FROM `logentries` WHERE `id` = 4"),
            std::vector<std::string>{"[3]"});
  EXPECT_FALSE(waiting->Close());
}

}  // namespace
}  // namespace binkeeper::graph
