// Node creation, one and many, against a real SQLite file: the statements sent, the ids
// reported back, the edge links and their rollback, and the constraint test.
#include <sqlite3.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/graph/errors.hpp"
#include "lib/graph/write.hpp"
#include "lib/graph/write_fixture.hpp"
#include "lib/sql/sqlite.hpp"

namespace binkeeper::graph {
namespace {

using sql::Value;
using ::testing::ElementsAre;
using testing::WriteTest;

// Leaves id_value unset, so the database picks the id and the create call writes it back into the
// spec. The order of the fields is kept as given, which shows in the text of a single insert.
CreateSpec ProjectSpec(std::vector<FieldValue> fields) {
  return CreateSpec{.table = "projects",
                    .id = {"id", FieldType::kInt64},
                    .id_value = std::nullopt,
                    .fields = std::move(fields),
                    .edges = {}};
}

// Puts date before content, so a single insert and a batch, which sorts its columns, give
// different statement texts.
CreateSpec LogentrySpec(std::string content) {
  return CreateSpec{.table = "logentries",
                    .id = {"id", FieldType::kInt64},
                    .id_value = std::nullopt,
                    .fields = {{"date", FieldType::kTime, testing::kTime},
                               {"content", FieldType::kString, std::move(content)}},
                    .edges = {}};
}

// The field names here must match the column names, as they go into the statement unchanged.
FieldValue User(std::string user) {
  return {"user", FieldType::kString, std::move(user)};
}
FieldValue CreateTime() {
  return {"create_time", FieldType::kTime, testing::kTime};
}

using CreateNodeTest = WriteTest;

// The spec is both input and output: it goes in without an id and comes back holding the one its
// row received.
TEST_F(CreateNodeTest, InsertsOneStatementAndReportsTheId) {
  CreateSpec spec =
      ProjectSpec({CreateTime(), User("ann"), {"move_to_target", FieldType::kBool, true}});
  ASSERT_FALSE(CreateNode(ctx_, *drv_, spec));
  EXPECT_EQ(spec.id_value, Value(int64_t{1}));
  CreateSpec second = ProjectSpec({CreateTime(), User("bob")});
  ASSERT_FALSE(CreateNode(ctx_, *drv_, second));
  EXPECT_EQ(second.id_value, Value(int64_t{2}));

  // Columns follow the order of the request's fields. A lone insert is a single statement, so it
  // is sent without a transaction around it.
  EXPECT_THAT(drv_->lines,
              ElementsAre("Exec: INSERT INTO `projects` (`create_time`, `user`, `move_to_target`) "
                          "VALUES (?, ?, ?) [2024-03-05 14:07:09.5+01:00 'ann' true]",
                          "Exec: INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?) "
                          "[2024-03-05 14:07:09.5+01:00 'bob']"));
  // The second request left out move_to_target, so its column was not named in the insert and the
  // stored 0 is the column's default. A batch treats a missing field differently and binds NULL
  // when another row has it.
  EXPECT_THAT(Rows("SELECT `id`, `create_time`, `user`, `move_to_target`, `binary_target_path` "
                   "FROM `projects` ORDER BY `id`"),
              ElementsAre("[1 2024-03-05 14:07:09.5+01:00 'ann' 1 NULL]",
                          "[2 2024-03-05 14:07:09.5+01:00 'bob' 0 NULL]"));
}

// An id set by the caller is sent as one more column, placed after the fields, and stays in the
// spec unchanged.
TEST_F(CreateNodeTest, AnExplicitIdIsWrittenAndAgainFailsAsAConstraint) {
  CreateSpec spec = ProjectSpec({CreateTime(), User("ann")});
  spec.id_value = int64_t{7};
  ASSERT_FALSE(CreateNode(ctx_, *drv_, spec));
  EXPECT_EQ(spec.id_value, Value(int64_t{7}));
  EXPECT_THAT(drv_->lines, ElementsAre("Exec: INSERT INTO `projects` (`create_time`, `user`, `id`) "
                                       "VALUES (?, ?, ?) [2024-03-05 14:07:09.5+01:00 'ann' 7]"));

  // The spec still holds id 7 from the first call, so sending it again collides with its own row.
  Error err = CreateNode(ctx_, *drv_, spec);
  EXPECT_EQ(err.message(), "UNIQUE constraint failed: projects.id");
  EXPECT_TRUE(err.is<sql::SqliteError>());
  EXPECT_TRUE(IsConstraintError(err));
}

// The link lives in the log entry's own row, in project_logentries. Such an edge therefore needs
// no second statement and no transaction.
TEST_F(CreateNodeTest, AManyToOneEdgeIsOneMoreColumn) {
  AddProjects({"ann"});
  CreateSpec spec = LogentrySpec("built");
  spec.edges.push_back(Project({int64_t{1}}));
  ASSERT_FALSE(CreateNode(ctx_, *drv_, spec));
  EXPECT_THAT(
      drv_->lines,
      ElementsAre("Exec: INSERT INTO `logentries` (`date`, `content`, `project_logentries`) "
                  "VALUES (?, ?, ?) [2024-03-05 14:07:09.5+01:00 'built' 1]"));
  EXPECT_THAT(Links(), ElementsAre("[1 1]"));

  // A project that is not stored: the database's foreign-key failure.
  CreateSpec dangling = LogentrySpec("lost");
  dangling.edges.push_back(Project({int64_t{9}}));
  Error err = CreateNode(ctx_, *drv_, dangling);
  EXPECT_EQ(err.message(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(IsConstraintError(err));
  // A failed insert leaves the id unset, so a caller can't mistake the request for a stored node.
  EXPECT_EQ(dangling.id_value, std::nullopt);
  EXPECT_THAT(Links(), ElementsAre("[1 1]"));
}

// Here the foreign key sits in the other table. The project has to be inserted first to learn its
// id, then the listed rows are updated to point to it, and the transaction holds the two steps
// together.
TEST_F(CreateNodeTest, OneToManyEdgesLinkFreeRowsInATransaction) {
  AddLogentries({{"a", sql::Null{}}, {"b", sql::Null{}}, {"c", sql::Null{}}});
  CreateSpec spec = ProjectSpec({CreateTime(), User("ann")});
  spec.edges.push_back(Logentries({int64_t{1}, int64_t{3}}));
  ASSERT_FALSE(CreateNode(ctx_, *drv_, spec));
  EXPECT_EQ(spec.id_value, Value(int64_t{1}));
  // In [1 1 3] the first value is the new project's id and the other two are the listed log
  // entries. The IS NULL condition keeps the update from taking a row that already belongs to a
  // project.
  EXPECT_THAT(drv_->lines,
              ElementsAre("Begin",
                          "Tx.Exec: INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?) "
                          "[2024-03-05 14:07:09.5+01:00 'ann']",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` "
                          "IN (?, ?) AND `project_logentries` IS NULL [1 1 3]",
                          "Commit"));
  // Row 2 was not listed and stays free, which lets the next request claim it.
  EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 NULL]", "[3 1]"));

  // One listed row: an equality.
  drv_->lines.clear();
  CreateSpec second = ProjectSpec({CreateTime(), User("bob")});
  second.edges.push_back(Logentries({int64_t{2}}));
  ASSERT_FALSE(CreateNode(ctx_, *drv_, second));
  // Index 2 is the update, after Begin and the insert. The first 2 bound is the id of the new
  // project, the second that of the log entry.
  EXPECT_EQ(drv_->lines.at(2),
            "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` = ? AND "
            "`project_logentries` IS NULL [2 2]");
  EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 2]", "[3 1]"));
}

// The insert succeeds in both cases and the link step is what fails, so the new project must
// vanish again. With ids 2 and 1 the update can match row 2 alone, since row 1 has an owner; with
// id 5 it matches nothing. The two causes give the same message, because a row that is missing and
// one that is taken both just fail to match.
TEST_F(CreateNodeTest, AListedRowLinkedElsewhereOrMissingRollsTheInsertBack) {
  AddProjects({"ann"});
  AddLogentries({{"a", int64_t{1}}, {"b", sql::Null{}}});
  struct Case {
    const char* name;
    std::vector<Value> ids;
    const char* message;
  } cases[] = {
      {"linked elsewhere",
       {int64_t{2}, int64_t{1}},
       "one of [2 1] is already connected to a different project_logentries"},
      {"missing",
       {int64_t{5}},
       "one of [5] is already connected to a different project_logentries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drv_->lines.clear();
    CreateSpec spec = ProjectSpec({CreateTime(), User("bob")});
    spec.edges.push_back(Logentries(c.ids));
    Error err = CreateNode(ctx_, *drv_, spec);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(err.is<ConstraintError>());
    EXPECT_TRUE(IsConstraintError(err));
    EXPECT_EQ(spec.id_value, std::nullopt);  // the request is as it was
    // The four lines are Begin, the insert, the update and Rollback.
    EXPECT_EQ(drv_->lines.size(), 4u);
    EXPECT_EQ(drv_->lines.back(), "Rollback");
    EXPECT_THAT(Rows("SELECT `id`, `user` FROM `projects`"), ElementsAre("[1 'ann']"));
    // In the first case row 2 was free and matched the update, so its NULL here shows that the
    // link was undone along with the insert.
    EXPECT_THAT(Links(), ElementsAre("[1 1]", "[2 NULL]"));
  }
}

// SQLite has no insert with an empty column list, so a request without fields, edges or an id
// needs the DEFAULT VALUES form.
TEST_F(CreateNodeTest, ARowOfDefaultsOnly) {
  MustExec(
      "CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `n` integer "
      "NOT NULL DEFAULT 5)");
  CreateSpec spec{
      .table = "tags", .id = {"id", FieldType::kInt64}, .id_value = {}, .fields = {}, .edges = {}};
  ASSERT_FALSE(CreateNode(ctx_, *drv_, spec));
  EXPECT_EQ(spec.id_value, Value(int64_t{1}));
  EXPECT_THAT(drv_->lines, ElementsAre("Exec: INSERT INTO `tags` DEFAULT VALUES []"));
}

using BatchCreateTest = WriteTest;

// A multi-row insert has one column list for its rows, so the batch takes the union of the
// requests' columns, sorts it and lines up every row's values with it.
TEST_F(BatchCreateTest, OneStatementOverTheSortedUnionOfColumns) {
  // The requests name their fields in different orders, and only the second has
  // binary_target_path. The first and third rows therefore bind NULL in that position, which comes
  // first after sorting.
  std::vector<CreateSpec> specs = {
      ProjectSpec({User("ann"), CreateTime(), {"move_to_target", FieldType::kBool, false}}),
      ProjectSpec({{"move_to_target", FieldType::kBool, false},
                   CreateTime(),
                   User("bob"),
                   {"binary_target_path", FieldType::kString, "/x"}}),
      ProjectSpec({{"move_to_target", FieldType::kBool, true}, User("cy"), CreateTime()}),
  };
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, specs));
  EXPECT_EQ(specs[0].id_value, Value(int64_t{1}));
  EXPECT_EQ(specs[1].id_value, Value(int64_t{2}));
  EXPECT_EQ(specs[2].id_value, Value(int64_t{3}));
  EXPECT_THAT(
      drv_->lines,
      ElementsAre("Exec: INSERT INTO `projects` (`binary_target_path`, `create_time`, "
                  "`move_to_target`, `user`) VALUES (?, ?, ?, ?), (?, ?, ?, ?), (?, ?, ?, ?) "
                  "[NULL 2024-03-05 14:07:09.5+01:00 false 'ann' '/x' "
                  "2024-03-05 14:07:09.5+01:00 false 'bob' NULL 2024-03-05 14:07:09.5+01:00 true "
                  "'cy']"));
  // A NULL for a missing column is a NULL, not the column's default.
  auto failing = std::vector<CreateSpec>{
      ProjectSpec({User("dee"), CreateTime()}),
      ProjectSpec({User("eve"), CreateTime(), {"move_to_target", FieldType::kBool, false}})};
  // The first request has no move_to_target but the second does, so the shared column list
  // includes it and the first row binds NULL. Inserted alone, that request would have received the
  // default 0.
  Error err = BatchCreate(ctx_, *drv_, failing);
  // A failed batch insert names the table in front of the database's text; CreateNode passes that
  // text on without a prefix.
  EXPECT_EQ(err.message(),
            "insert nodes to table \"projects\": NOT NULL constraint failed: "
            "projects.move_to_target");
  EXPECT_TRUE(err.is<sql::SqliteError>());  // the cause stays reachable
  EXPECT_EQ(failing[0].id_value, std::nullopt);
  // The failed batch was one statement, so its valid second row is not stored either.
  EXPECT_THAT(Rows("SELECT `id`, `user`, `move_to_target`, `binary_target_path` FROM `projects`"),
              ElementsAre("[1 'ann' 0 NULL]", "[2 'bob' 0 '/x']", "[3 'cy' 1 NULL]"));
}

// The ids SQLite gives follow the table's sequence, not the rows present: after rows were
// deleted, and after an explicit id far ahead, each reported id is the one its row holds.
TEST_F(BatchCreateTest, ReportedIdsAreThoseOfTheRows) {
  // Moves the sequence to 40 and then empties the table. Ids worked out from the rows present
  // would start again at 1, whereas the next insert here gets 41.
  MustExec("INSERT INTO `projects` (`id`, `create_time`, `user`) VALUES (?, ?, ?)",
           {int64_t{40}, testing::kTime, "gone"});
  MustExec("DELETE FROM `projects`");
  CreateSpec one = ProjectSpec({User("solo"), CreateTime()});
  ASSERT_FALSE(CreateNode(ctx_, *drv_, one));
  EXPECT_EQ(one.id_value, Value(int64_t{41}));
  std::vector<CreateSpec> specs = {ProjectSpec({User("ann"), CreateTime()}),
                                   ProjectSpec({User("bob"), CreateTime()}),
                                   ProjectSpec({User("cy"), CreateTime()})};
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, specs));
  // The batch goes on from 41, the id of the single insert, and gives 42, 43 and 44 in request
  // order.
  EXPECT_EQ(specs[0].id_value, Value(int64_t{42}));
  EXPECT_EQ(specs[1].id_value, Value(int64_t{43}));
  EXPECT_EQ(specs[2].id_value, Value(int64_t{44}));
  EXPECT_THAT(Rows("SELECT `id`, `user` FROM `projects` ORDER BY `id`"),
              ElementsAre("[41 'solo']", "[42 'ann']", "[43 'bob']", "[44 'cy']"));
}

// These mistakes are found by comparing the requests with one another, before a statement is
// built. A batch must be for one table, and its requests must either all carry an id or all leave
// it out.
TEST_F(BatchCreateTest, RequestErrors) {
  struct Case {
    const char* name;
    std::vector<CreateSpec> specs;
    const char* message;
  };
  CreateSpec with_id = ProjectSpec({User("ann"), CreateTime()});
  with_id.id_value = int64_t{4};
  std::vector<Case> cases;
  // The message puts the table that differs first and the table of the first request second.
  cases.push_back({"two tables",
                   {ProjectSpec({User("ann"), CreateTime()}), LogentrySpec("x")},
                   "more than 1 table for batch insert: \"logentries\" != \"projects\""});
  cases.push_back({"some ids",
                   {ProjectSpec({User("ann"), CreateTime()}), with_id},
                   "inconsistent id values for batch insert"});
  // The mix is tried in both orders, because a check that merely looked for an id missing after
  // the first request would let the other order through.
  cases.push_back({"an id first",
                   {with_id, ProjectSpec({User("ann"), CreateTime()})},
                   "inconsistent id values for batch insert"});
  // The loop variable is not const because BatchCreate takes the specs as writable and stores ids
  // in them.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BatchCreate(ctx_, *drv_, c.specs).message(), c.message);
  }
  EXPECT_THAT(drv_->lines, ElementsAre());  // nothing was sent
}

// With ids set by the caller, the id becomes an ordinary column and is sorted among the others,
// between create_time and user.
TEST_F(BatchCreateTest, ExplicitIdsAndAConstraintFailure) {
  std::vector<CreateSpec> specs = {ProjectSpec({User("ann"), CreateTime()}),
                                   ProjectSpec({User("bob"), CreateTime()})};
  specs[0].id_value = int64_t{10};
  specs[1].id_value = int64_t{20};
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, specs));
  EXPECT_EQ(specs[0].id_value, Value(int64_t{10}));
  EXPECT_EQ(specs[1].id_value, Value(int64_t{20}));
  // This insert goes out as a query with RETURNING, so the ids are read back from the database.
  // Batches that leave the ids to the table's sequence use a plain Exec.
  EXPECT_THAT(drv_->lines,
              ElementsAre("Query: INSERT INTO `projects` (`create_time`, `id`, `user`) VALUES "
                          "(?, ?, ?), (?, ?, ?) RETURNING `id` [2024-03-05 14:07:09.5+01:00 10 "
                          "'ann' 2024-03-05 14:07:09.5+01:00 20 'bob']"));

  // Both specs kept their ids, 10 and 20, so the same batch now collides with the rows it stored.
  Error err = BatchCreate(ctx_, *drv_, specs);
  EXPECT_EQ(err.message(),
            "insert nodes to table \"projects\": UNIQUE constraint failed: projects.id");
  EXPECT_TRUE(IsConstraintError(err));
  EXPECT_TRUE(err.is<sql::SqliteError>());
  // An empty batch is a success, not an error.
  EXPECT_FALSE(BatchCreate(ctx_, *drv_, std::span<CreateSpec>()));
}

// Rows are inserted together, but links are made per request, since each update binds a different
// project id.
TEST_F(BatchCreateTest, EdgesPerRequest) {
  AddProjects({"ann"});
  AddLogentries({{"a", sql::Null{}}, {"b", sql::Null{}}, {"c", int64_t{1}}});
  std::vector<CreateSpec> specs = {ProjectSpec({User("bob"), CreateTime()}),
                                   ProjectSpec({User("cy"), CreateTime()}),
                                   ProjectSpec({User("dee"), CreateTime()})};
  // With ann stored as project 1, the batch receives ids 2, 3 and 4. The first request links log
  // entry 2 to project 2, the third links log entry 1 to project 4, and the middle one, without
  // edges, causes no update.
  specs[0].edges.push_back(Logentries({int64_t{2}}));
  specs[2].edges.push_back(Logentries({int64_t{1}}));
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, specs));
  EXPECT_THAT(drv_->lines,
              ElementsAre("Begin",
                          "Tx.Exec: INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?), "
                          "(?, ?), (?, ?) [2024-03-05 14:07:09.5+01:00 'bob' "
                          "2024-03-05 14:07:09.5+01:00 'cy' 2024-03-05 14:07:09.5+01:00 'dee']",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` "
                          "= ? AND `project_logentries` IS NULL [2 2]",
                          "Tx.Exec: UPDATE `logentries` SET `project_logentries` = ? WHERE `id` "
                          "= ? AND `project_logentries` IS NULL [4 1]",
                          "Commit"));
  EXPECT_THAT(Links(), ElementsAre("[1 4]", "[2 2]", "[3 1]"));

  // A link to a taken row undoes the whole batch.
  drv_->lines.clear();
  std::vector<CreateSpec> taken = {ProjectSpec({User("eve"), CreateTime()}),
                                   ProjectSpec({User("fay"), CreateTime()})};
  // Log entry 3 was given to project 1 during setup, so the update for this request finds no free
  // row.
  taken[1].edges.push_back(Logentries({int64_t{3}}));
  Error err = BatchCreate(ctx_, *drv_, taken);
  // This error comes from the link step, so it lacks the "insert nodes" prefix that a failed
  // insert carries.
  EXPECT_EQ(err.message(), "one of [3] is already connected to a different project_logentries");
  EXPECT_TRUE(IsConstraintError(err));
  EXPECT_EQ(drv_->lines.back(), "Rollback");
  // The four are ann and the three projects of the first batch; eve and fay are gone.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM `projects`"), std::vector<std::string>{"[4]"});

  // Many-to-one edges are columns.
  drv_->lines.clear();
  std::vector<CreateSpec> entries = {LogentrySpec("d"), LogentrySpec("e")};
  // Only the second entry has a project. The edge's column still joins the shared list, and the
  // first row binds NULL there, which means no link.
  entries[1].edges.push_back(Project({int64_t{2}}));
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, entries));
  EXPECT_THAT(drv_->lines,
              ElementsAre("Exec: INSERT INTO `logentries` (`content`, `date`, "
                          "`project_logentries`) VALUES (?, ?, ?), (?, ?, ?) ['d' "
                          "2024-03-05 14:07:09.5+01:00 NULL 'e' 2024-03-05 14:07:09.5+01:00 2]"));
  // Setup stored three log entries, so "d" got id 4 and "e" got 5.
  EXPECT_EQ(entries[1].id_value, Value(int64_t{5}));
}

// A batch too large for one statement is cut into several, and these run in a transaction so that
// the batch still succeeds or fails as a whole.
TEST_F(BatchCreateTest, SplitsWhereOneStatementWouldBindTooManyVariables) {
  // Two rows bind four variables and a third would need six. The fifth slot stays unused, because
  // a row is never divided between statements.
  drv_->variable_limit = 5;  // two rows of two columns per statement
  std::vector<CreateSpec> specs;
  for (const char* user : {"a", "b", "c", "d", "e"})
    specs.push_back(ProjectSpec({User(user), CreateTime()}));
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, specs));
  std::vector<Value> ids;
  for (const CreateSpec& spec : specs) ids.push_back(*spec.id_value);
  // Ids keep the request order across the cuts: the five rows go out as two, two and one.
  EXPECT_EQ(ids, (std::vector<Value>{int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, int64_t{5}}));
  const std::string two_rows =
      "Tx.Exec: INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?), (?, ?) ";
  EXPECT_THAT(
      drv_->lines,
      ElementsAre("Begin",
                  two_rows + "[2024-03-05 14:07:09.5+01:00 'a' 2024-03-05 14:07:09.5+01:00 'b']",
                  two_rows + "[2024-03-05 14:07:09.5+01:00 'c' 2024-03-05 14:07:09.5+01:00 'd']",
                  "Tx.Exec: INSERT INTO `projects` (`create_time`, `user`) VALUES (?, ?) "
                  "[2024-03-05 14:07:09.5+01:00 'e']",
                  "Commit"));

  // All or nothing: a failure in the last statement undoes the first ones.
  drv_->lines.clear();
  std::vector<CreateSpec> failing;
  for (const char* user : {"f", "g", "h"})
    failing.push_back(ProjectSpec({User(user), CreateTime()}));
  // User was put first and create_time last, so pop_back removes create_time. This request is the
  // third and lands in the second statement, after f and g were inserted.
  failing[2].fields.pop_back();  // create_time NULL
  Error err = BatchCreate(ctx_, *drv_, failing);
  EXPECT_EQ(err.message(),
            "insert nodes to table \"projects\": NOT NULL constraint failed: projects.create_time");
  // Begin, two inserts and Rollback.
  EXPECT_EQ(drv_->lines.size(), 4u);
  EXPECT_EQ(drv_->lines.back(), "Rollback");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM `projects`"), std::vector<std::string>{"[5]"});
  // The insert holding this request had worked before the rollback. Its id must not reach the
  // spec, as the row no longer exists.
  EXPECT_EQ(failing[0].id_value, std::nullopt);

  // Rows without columns go one per statement.
  MustExec("CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT)");
  drv_->lines.clear();
  // DEFAULT VALUES inserts exactly one row, so two such requests need two statements, and with
  // them a transaction, whatever the variable limit.
  std::vector<CreateSpec> tags(2, CreateSpec{.table = "tags",
                                             .id = {"id", FieldType::kInt64},
                                             .id_value = {},
                                             .fields = {},
                                             .edges = {}});
  ASSERT_FALSE(BatchCreate(ctx_, *drv_, tags));
  EXPECT_EQ(tags[1].id_value, Value(int64_t{2}));
  EXPECT_THAT(drv_->lines, ElementsAre("Begin", "Tx.Exec: INSERT INTO `tags` DEFAULT VALUES []",
                                       "Tx.Exec: INSERT INTO `tags` DEFAULT VALUES []", "Commit"));
}

// The text of each shape of insert is kept and found again by all of the shape: the table, the
// columns, the number of rows and whether the ids come back.
TEST_F(BatchCreateTest, EachShapeRunsItsOwnText) {
  // The two tables have the same columns, so the table's name is all that tells their inserts
  // apart.
  MustExec("CREATE TABLE `a` (`id` integer NOT NULL PRIMARY KEY, `user` text, `group` text)");
  MustExec("CREATE TABLE `b` (`id` integer NOT NULL PRIMARY KEY, `user` text, `group` text)");
  const std::vector<std::string_view> user = {"user"};
  const std::vector<std::string_view> user_group = {"user", "group"};
  const std::vector<Value> one = {"u"};
  const std::vector<Value> two = {"u", "v"};
  // The number of rows follows from the values and the columns: two values under one column make
  // two rows, under two columns a single row. The span of ids passed along must have one slot per
  // row.
  auto rows = [](std::string_view table, const std::vector<std::string_view>& columns,
                 const std::vector<Value>& values, FieldType id_type = FieldType::kInt64) {
    return InsertRows{.table = table,
                      .id_column = "id",
                      .id_type = id_type,
                      .with_ids = false,
                      .columns = columns,
                      .values = values,
                      .links = {}};
  };
  std::vector<Value> ids(2);
  // The first round meets every shape for the first time; the second has to find the kept texts
  // again and send the same statements.
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(InsertNodes(ctx_, *drv_, rows("a", user, two), ids));
    ASSERT_FALSE(InsertNodes(ctx_, *drv_, rows("b", user, two), ids));
    ASSERT_FALSE(InsertNodes(ctx_, *drv_, rows("a", user_group, two), std::span(ids).first(1)));
    ASSERT_FALSE(InsertNodes(ctx_, *drv_, rows("a", user, one), std::span(ids).first(1)));
    // A string id can't be worked out from an integer sequence, so this type makes the insert
    // return its ids. Otherwise the call equals the first one of the round.
    ASSERT_FALSE(InsertNodes(ctx_, *drv_, rows("a", user, two, FieldType::kString), ids));
    // The earlier calls of a round put 2, 1 and 1 rows into table a, so this one gets ids 5 and 6.
    // A full round adds 7 rows to a, counting the single insert below, which makes them 12 and 13
    // the second time.
    EXPECT_EQ(ids, (std::vector<Value>{int64_t{5 + 7 * round}, int64_t{6 + 7 * round}}));
    Value id;
    ASSERT_FALSE(InsertNode(ctx_, *drv_, rows("a", user, one), id));
    EXPECT_EQ(id, Value(int64_t{7 + 7 * round}));
  }
  // InsertNodes with one row and InsertNode share a shape, so the fourth and the last line are
  // alike.
  const std::vector<std::string> round = {
      "Exec: INSERT INTO `a` (`user`) VALUES (?), (?) ['u' 'v']",
      "Exec: INSERT INTO `b` (`user`) VALUES (?), (?) ['u' 'v']",
      "Exec: INSERT INTO `a` (`user`, `group`) VALUES (?, ?) ['u' 'v']",
      "Exec: INSERT INTO `a` (`user`) VALUES (?) ['u']",
      "Query: INSERT INTO `a` (`user`) VALUES (?), (?) RETURNING `id` ['u' 'v']",
      "Exec: INSERT INTO `a` (`user`) VALUES (?) ['u']"};
  std::vector<std::string> want = round;
  want.insert(want.end(), round.begin(), round.end());
  EXPECT_EQ(drv_->lines, want);
}

// The batch splitting relies on this number, so the pool's answer is compared with what SQLite
// itself reports for a connection opened separately.
TEST_F(BatchCreateTest, ThePoolTellsItsConnectionsLimit) {
  Result<int> limit = pool_->VariableLimit(ctx_);
  ASSERT_TRUE(limit) << limit.error().message();
  auto conn = sql::Conn::Open("file:" + dir_.File("graph.db") + "?mode=rwc&cache=private&_fk=1");
  ASSERT_TRUE(conn);
  // A limit of -1 asks sqlite3_limit for the current value without changing it.
  EXPECT_EQ(*limit, sqlite3_limit((*conn)->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  EXPECT_GE(*limit, 999);
}

// An error counts as a constraint failure either by its type, also through a wrap, or by a known
// piece of database text in its message. The text match depends on letter case, and a NOT NULL
// failure is not counted, although SQLite words it much like the others.
TEST(IsConstraintErrorTest, RuntimeErrorsAndDatabaseTexts) {
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"no error", Error(), false},
      {"the runtime's own", Error::Make<ConstraintError>("one of [1] is taken"), true},
      {"the runtime's own, wrapped", Wrap(Error::Make<ConstraintError>("x"), "store"), true},
      {"sqlite unique", NewError("UNIQUE constraint failed: projects.id"), true},
      {"sqlite foreign key", NewError("FOREIGN KEY constraint failed"), true},
      {"mysql duplicate", NewError("Error 1062: Duplicate entry"), true},
      {"mysql parent row", NewError("Error 1451: Cannot delete"), true},
      {"mysql child row", NewError("Error 1452: Cannot add"), true},
      {"postgres unique", NewError("pq: duplicate key value violates unique constraint"), true},
      {"postgres foreign key", NewError("insert violates foreign key constraint \"fk\""), true},
      {"text inside a wrap", Wrap(NewError("UNIQUE constraint failed: t.c"), "insert"), true},
      {"other letter case", NewError("unique constraint failed: t.c"), false},
      {"not null", NewError("NOT NULL constraint failed: projects.user"), false},
      {"other", NewError("database is locked"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsConstraintError(c.err), c.want);
  }
}

}  // namespace
}  // namespace binkeeper::graph
