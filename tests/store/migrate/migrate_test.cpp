/*
 * Runs the store's schema migration against temporary SQLite files and compares the outcome with
 * exact SQL text and row contents. The first tests tie the table descriptions to the entity schema
 * and to the expected CREATE statements. The fixture tests then prepare a file with raw SQL, open
 * it through a driver, and call WriteTo to print a plan or Create to apply it. Reading back goes
 * through the TempDb helper, so results are judged by what is in the file. The last test covers
 * which errors gain the package prefix.
 */
#include "store/core/migrate.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/migrate/sqlite.hpp"
#include "lib/migrate/sqlite_file_util.hpp"
#include "store/core/catalogue.hpp"
#include "store/logentry/logentry.hpp"
#include "store/logentry/table.hpp"
#include "store/project/project.hpp"
#include "store/project/table.hpp"
#include "store/schema_texts.hpp"

namespace binkeeper::store::migrate {
namespace {

using ::binkeeper::testing::ForeignKeysPragma;
using ::binkeeper::testing::TempDb;
using ::testing::ElementsAre;
namespace lib = binkeeper::migrate;

// The expected statements serve two purposes: they are compared character for character, and they
// are executed as raw SQL to prepare files that already hold a current table.
constexpr const char* kLogentriesSql = store::testing::kLogentriesTableSql;
constexpr const char* kProjectsSql = store::testing::kProjectsTableSql;
// The layout before `binary_target_path` existed.
constexpr const char* kOldProjectsSql =
    "CREATE TABLE `projects` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `create_time` "
    "datetime NOT NULL, `user` text NOT NULL, `group` text NOT NULL, `root_path` text NOT NULL, "
    "`service_name` text NOT NULL, `binary_path` text NOT NULL, `move_to_target` bool NOT NULL "
    "DEFAULT false)";
constexpr const char* kNothingToDo = "PRAGMA foreign_keys = off;\nPRAGMA foreign_keys = on;\n";

std::string WriteTo(const Schema& schema) {
  std::ostringstream out;
  Error err = schema.WriteTo(Context::Background(), out);
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns a string.
  EXPECT_FALSE(err) << err.message();
  return out.str();
}

TEST(CatalogueTest, StatementsComeOutCharacterForCharacter) {
  Result<std::string> logentries = lib::sqlite::CreateTable(LogentriesTable());
  ASSERT_TRUE(logentries.has_value()) << logentries.error().message();
  EXPECT_EQ(*logentries, kLogentriesSql);
  Result<std::string> projects = lib::sqlite::CreateTable(ProjectsTable());
  ASSERT_TRUE(projects.has_value()) << projects.error().message();
  EXPECT_EQ(*projects, kProjectsSql);
}

TEST(CatalogueTest, TablesFollowTheEntitySchema) {
  ASSERT_EQ(Tables().size(), 2u);
  // Compares addresses, not contents: the list, the accessors and the foreign key below must all
  // refer to the same table objects.
  EXPECT_EQ(Tables()[0], &LogentriesTable());
  EXPECT_EQ(Tables()[1], &ProjectsTable());
  EXPECT_EQ(&ProjectsColumns(), &ProjectsTable().columns);
  EXPECT_EQ(&LogentriesColumns(), &LogentriesTable().columns);
  ASSERT_EQ(LogentriesTable().foreign_keys.size(), 1u);
  EXPECT_EQ(LogentriesTable().foreign_keys[0].ref_table, &ProjectsTable());
  EXPECT_EQ(LogentriesTable().foreign_keys[0].symbol, "logentries_projects_logentries");
  EXPECT_TRUE(ProjectsTable().foreign_keys.empty());

  // Every field is a column of the same name, in the same order, nullable exactly when the
  // field is optional and unique exactly when the field is; the edge adds the one column that
  // stores it.
  auto check = [](const auto& fields, const std::vector<lib::Column>& columns, size_t extra) {
    // Must come before the loop, which indexes columns by field position. On a mismatch ASSERT
    // leaves only this lambda, and the test goes on with the next check.
    ASSERT_EQ(columns.size(), fields.size() + extra);
    for (size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(std::string(fields[i].name));
      EXPECT_EQ(columns[i].name, fields[i].name);
      EXPECT_EQ(columns[i].nullable, fields[i].optional);
      EXPECT_EQ(columns[i].primary_key, fields[i].primary_key);
      EXPECT_EQ(columns[i].size, fields[i].max_size);
      EXPECT_EQ(columns[i].unique, fields[i].unique);
    }
  };
  // Projects have no column beyond their fields. Log entries have one more, the edge column, which
  // comes last and is nullable so that an entry can exist without a project.
  check(schema::Project::Fields, ProjectsColumns(), 0);
  check(schema::Logentry::Fields, LogentriesColumns(), 1);
  EXPECT_EQ(LogentriesColumns().back().name, schema::Logentry::Edges[0].column);
  EXPECT_TRUE(LogentriesColumns().back().nullable);
}

class SchemaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The driver is null when a test stops before calling Open.
    if (driver_) {
      EXPECT_FALSE(driver_->Close());
    }
  }
  // The defaults include _fk=1, since a run refuses to start on a connection without foreign keys.
  // Call it once per test: TearDown closes only the driver held last.
  Schema Open(const std::string& params = "mode=rwc&cache=private&_fk=1") {
    driver_ = db_.Open(params);
    return NewSchema(driver_);
  }

  // Declared before the driver so that it is destroyed after it, because members go in reverse
  // order.
  TempDb db_;
  std::shared_ptr<sql::Driver> driver_;
};

TEST_F(SchemaTest, WriteToOnAnEmptyFilePrintsTheFourLinesAndChangesNothing) {
  Schema schema = Open();
  // The logentries table comes first although it refers to projects. SQLite accepts a foreign key
  // to a table that does not exist yet.
  EXPECT_EQ(WriteTo(schema), std::string("PRAGMA foreign_keys = off;\n") + kLogentriesSql + ";\n" +
                                 kProjectsSql + ";\nPRAGMA foreign_keys = on;\n");
  EXPECT_THAT(db_.Rows("SELECT name FROM sqlite_master"), ElementsAre());
}

TEST_F(SchemaTest, FreshFileHoldsExactlyTheTwoTablesAndASecondRunChangesNothing) {
  Schema schema = Open();
  ASSERT_FALSE(schema.Create(Context::Background()));
  // SQLite adds sqlite_sequence by itself for tables that use AUTOINCREMENT, so it belongs in the
  // exact list.
  EXPECT_THAT(db_.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
              ElementsAre(std::string("table|logentries|") + kLogentriesSql,
                          std::string("table|projects|") + kProjectsSql,
                          "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)"));
  EXPECT_EQ(ForeignKeysPragma(*driver_), 1);

  db_.Exec(
      "INSERT INTO projects (create_time, user, `group`, root_path, service_name, binary_path) "
      "VALUES ('2024-03-05 14:07:09+01:00', 'u', 'g', '/r', 's', 'b');"
      "INSERT INTO logentries (date, content, project_logentries) VALUES ('2024-03-05 "
      "14:07:09+01:00', 'out', 1);");
  // Taken after the rows go in, so the second run is judged on a file that holds data.
  const std::vector<std::string> before = db_.Snapshot();
  EXPECT_EQ(WriteTo(schema), kNothingToDo);
  ASSERT_FALSE(schema.Create(Context::Background()));
  EXPECT_EQ(db_.Snapshot(), before);
}

TEST_F(SchemaTest, ForeignKeyIsEnforcedWithItsDeleteAction) {
  Schema schema = Open();
  ASSERT_FALSE(schema.Create(Context::Background()));
  db_.Exec(
      "INSERT INTO projects (create_time, user, `group`, root_path, service_name, binary_path) "
      "VALUES ('2024-03-05 14:07:09+01:00', 'u', 'g', '/r', 's', 'b');"
      "INSERT INTO logentries (date, content, project_logentries) VALUES ('2024-03-05 "
      "14:07:09+01:00', 'out', 1);");
  // Through the store's own connection, which enforces foreign keys.
  auto deleted = driver_->Exec(Context::Background(), "DELETE FROM projects WHERE id = 1", {});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  // The entry outlives its project and only loses the link, which is the effect of a set-null
  // delete action.
  EXPECT_THAT(db_.Rows("SELECT id, content, project_logentries FROM logentries"),
              ElementsAre("1|out|NULL"));
  // No project has id 42, so the insert must be refused.
  auto dangling = driver_->Exec(
      Context::Background(),
      "INSERT INTO logentries (date, content, project_logentries) VALUES ('x', 'y', 42)", {});
  EXPECT_FALSE(dangling.has_value());
}

TEST_F(SchemaTest, EarlierLayoutGainsTheMissingColumnAndKeepsItsRows) {
  // The log entry points at project 2, so a lost or renumbered project row would show in the
  // checks below.
  db_.Exec(std::string(kLogentriesSql) + "; " + kOldProjectsSql +
           "; INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
           "binary_path, move_to_target) VALUES ('2024-03-05 14:07:09+01:00', 'u', 'g', '/r', "
           "'s', 'b', 1), ('2024-03-06 00:00:00+00:00', 'v', 'h', '/q', 't', 'c', 0);"
           "INSERT INTO logentries (date, content, project_logentries) VALUES ('2024-03-05 "
           "14:07:09+01:00', 'built', 2);");
  Schema schema = Open();
  // A nullable column can be added in place, so the plan is a single ALTER TABLE with no copying
  // of rows.
  EXPECT_EQ(WriteTo(schema),
            "PRAGMA foreign_keys = off;\nALTER TABLE `projects` ADD COLUMN `binary_target_path` "
            "text NULL;\nPRAGMA foreign_keys = on;\n");
  ASSERT_FALSE(schema.Create(Context::Background()));
  // Existing rows read NULL in the new column, and move_to_target keeps its 1 and 0.
  EXPECT_THAT(db_.Rows("SELECT * FROM projects ORDER BY id"),
              ElementsAre("1|2024-03-05 14:07:09+01:00|u|g|/r|s|b|1|NULL",
                          "2|2024-03-06 00:00:00+00:00|v|h|/q|t|c|0|NULL"));
  EXPECT_THAT(db_.Rows("SELECT content, project_logentries FROM logentries"),
              ElementsAre("built|2"));
  // The added column is the last one, so the stored text now reads as the current statement.
  EXPECT_THAT(db_.Rows("SELECT sql FROM sqlite_master WHERE name = 'projects'"),
              ElementsAre(kProjectsSql));
  EXPECT_EQ(WriteTo(schema), kNothingToDo);
}

TEST_F(SchemaTest, ColumnThatBecameNotNullIsRebuiltWithItsDefault) {
  // Here move_to_target still allows NULL. The first project stores NULL in it and the second
  // stores 1, so the change to NOT NULL meets both a row it must fill and a row it must leave
  // alone.
  db_.Exec(std::string(kLogentriesSql) +
           "; CREATE TABLE `projects` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
           "`create_time` datetime NOT NULL, `user` text NOT NULL, `group` text NOT NULL, "
           "`root_path` text NOT NULL, `service_name` text NOT NULL, `binary_path` text NOT NULL, "
           "`move_to_target` bool NULL, `binary_target_path` text NULL);"
           "INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
           "binary_path, move_to_target, binary_target_path) VALUES ('t1', 'u', 'g', '/r', 's', "
           "'b', NULL, ''), ('t2', 'v', 'h', '/q', 't', 'c', 1, NULL);"
           "INSERT INTO logentries (date, content, project_logentries) VALUES ('d', 'one', 1), "
           "('d', 'two', 2), ('d', 'none', NULL);");
  Schema schema = Open();
  ASSERT_FALSE(schema.Create(Context::Background()));
  // The NULL of row 1 becomes 0, the column's default of false, while the 1 of row 2 is kept.
  EXPECT_THAT(db_.Rows("SELECT id, user, move_to_target, binary_target_path FROM projects ORDER "
                       "BY id"),
              ElementsAre("1|u|0|", "2|v|1|NULL"));
  // Rebuilding replaces the projects table. With foreign keys enforced, dropping the old one would
  // delete its rows implicitly and set these links to NULL, so entries still pointing at 1 and 2
  // show that enforcement was off meanwhile.
  EXPECT_THAT(db_.Rows("SELECT content, project_logentries FROM logentries ORDER BY id"),
              ElementsAre("one|1", "two|2", "none|NULL"));
  // The rebuild works through a temporary table, and none may remain under another name.
  EXPECT_THAT(db_.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("logentries", "projects", "sqlite_sequence"));
  EXPECT_EQ(ForeignKeysPragma(*driver_), 1);
  EXPECT_EQ(WriteTo(schema), kNothingToDo);
}

TEST_F(SchemaTest, WithoutForeignKeysTheRunFailsAndChangesNothing) {
  // The old projects layout gives the run real work to do, so an unchanged file means the run was
  // refused and not that it had nothing to change.
  db_.Exec(std::string(kLogentriesSql) + "; " + kOldProjectsSql + ";");
  const std::vector<std::string> before = db_.Snapshot();
  // The same parameters as the default, but without _fk=1.
  Schema schema = Open("mode=rwc&cache=private");
  Error err = schema.Create(Context::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "sqlite: foreign_keys pragma is off: missing \"_fk=1\" in the connection string");
  EXPECT_EQ(db_.Snapshot(), before);
}

TEST_F(SchemaTest, FailingStatementLeavesTheFileAsItWas) {
  // This projects table differs too much to be altered in place, and the name new_projects, which
  // the rebuild needs for its copy, is already taken. Creating the copy therefore fails partway
  // through the run.
  db_.Exec(
      "CREATE TABLE `projects` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `user` text); "
      "INSERT INTO projects (user) VALUES ('u'); CREATE TABLE new_projects (mine); INSERT INTO "
      "new_projects VALUES ('keep');");
  const std::vector<std::string> before = db_.Snapshot();
  Schema schema = Open();
  Error err = schema.Create(Context::Background());
  ASSERT_TRUE(err);
  // Only the start is compared, because the rest of the message comes from the database engine.
  EXPECT_THAT(err.message(), ::testing::StartsWith("sql/schema: create \"new_projects\" table: "));
  // The file had no logentries table either, so a table created before the failure would show up
  // here as a difference.
  EXPECT_EQ(db_.Snapshot(), before);
  EXPECT_EQ(ForeignKeysPragma(*driver_), 1);
}

TEST(CreateTest, MakingTheMigrationFailsWithThePackagePrefix) {
  // A default-constructed Schema has no driver, so the failure comes while the migration is being
  // set up. Such errors gain the "store/migrate: " prefix, and the cause keeps the text without
  // it.
  Error none = Schema().Create(Context::Background());
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(), "store/migrate: sql/schema: no driver");
  ASSERT_TRUE(none.cause());
  EXPECT_EQ(none.cause().message(), "sql/schema: no driver");

  std::ostringstream out;
  EXPECT_EQ(Schema().WriteTo(Context::Background(), out).message(),
            "store/migrate: sql/schema: no driver");

  TempDb db;
  std::shared_ptr<sql::Driver> driver = db.Open();
  // An option that fails also counts as a set-up error, so it gets the prefix and no table is
  // created.
  const lib::Option options[] = {[](lib::Config&) { return NewError("bad option"); }};
  Error bad = Create(Context::Background(), NewSchema(driver), Tables(), options);
  EXPECT_EQ(bad.message(), "store/migrate: bad option");
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master"), ElementsAre());

  // The tables given are the ones migrated.
  const lib::Table* only[] = {&ProjectsTable()};
  // Passing only projects leaves logentries out of the file, although Tables() lists both.
  ASSERT_FALSE(Create(Context::Background(), NewSchema(driver), only));
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("projects", "sqlite_sequence"));

  // A run's own error comes back unchanged, without the prefix.
  std::shared_ptr<sql::Driver> no_fk = db.Open("mode=rwc");
  EXPECT_EQ(Create(Context::Background(), NewSchema(no_fk), Tables()).message(),
            "sqlite: foreign_keys pragma is off: missing \"_fk=1\" in the connection string");
  // This test has no fixture to close its drivers, so it closes both itself.
  EXPECT_FALSE(no_fk->Close());
  EXPECT_FALSE(driver->Close());
}

}  // namespace
}  // namespace binkeeper::store::migrate
