/*
 * Runs the schema migration on real SQLite files and compares the outcome with exact SQL text,
 * rows and error messages. The usual path is to prepare a file with TempDb::Exec, open a driver on
 * it, look at the statements DryRun returns, apply them with RunMigration and read the file back
 * with Rows or Snapshot. Those readers open their own connections, so they see only committed
 * data. FaultyDriver makes chosen steps of a run fail, and OtherWriter holds the write lock from a
 * second connection. Snapshots taken before and after a failed run show whether it was rolled
 * back.
 */
#include "lib/migrate/migrate.hpp"

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/migrate/books_table.hpp"
#include "lib/migrate/sqlite.hpp"
#include "lib/migrate/sqlite_file_util.hpp"
#include "lib/migrate/write_driver.hpp"
#include "lib/sql/sqlite.hpp"

namespace binkeeper::migrate {
namespace {

using ::testing::ElementsAre;
using testing::ForeignKeysPragma;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDb;

// A generic two-table catalogue with the same shape as a store's: a child listed before the
// parent it refers to.
struct Catalogue {
  // Has to stay ahead of `books` and `tables`: members are initialized in declaration order, and
  // both of those take this table's address.
  Table authors{
      .name = "authors",
      .columns = {{.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true},
                  {.name = "name", .default_value = std::string("anon")}},
      .primary_key = {"id"}};
  Table books = testing::BooksTable(&authors);
  // The order is part of what is tested: new tables are expected to be created in this order, so
  // `books` comes before the `authors` it refers to.
  std::vector<const Table*> tables{&books, &authors};

  Catalogue() = default;
  // A copy's `tables` would still point at the tables of the object it was copied from, and dangle
  // once that one is gone.
  Catalogue(const Catalogue&) = delete;
};

// SQLite stores the text of a CREATE statement in sqlite_master, so these constants are compared
// character for character with both the dry run and the stored schema. They also serve as setup,
// giving a table in which the migration finds no difference.
constexpr const char* kBooksSql =
    "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text NOT "
    "NULL, `year` integer NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, "
    "CONSTRAINT `books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON DELETE SET "
    "NULL)";
constexpr const char* kAuthorsSql =
    "CREATE TABLE `authors` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` text NOT "
    "NULL DEFAULT 'anon')";
constexpr const char* kBooksIndexSql = "CREATE INDEX `books_title` ON `books` (`title`)";

// Builds a new Migrate for each run, so nothing it holds carries over from one run to the next.
// The returned error comes from either the construction or the run itself; an Error that tests
// false means success.
Error RunMigration(const std::shared_ptr<sql::Driver>& driver,
                   const std::vector<const Table*>& tables) {
  Result<Migrate> migration = NewMigrate(driver);
  if (!migration) return migration.error();
  return migration->Create(Context::Background(), tables);
}

// The statements a run would execute, as the writing driver prints them.
std::string DryRun(const std::shared_ptr<sql::Driver>& driver,
                   const std::vector<const Table*>& tables, Error* err = nullptr) {
  std::ostringstream out;
  // The printed statements depend on the tables `driver` finds in the file, so a dry run shows the
  // difference from the current schema and not the full catalogue.
  Error run = RunMigration(std::make_shared<WriteDriver>(driver, out), tables);
  // A caller that passes no `err` expects success, so a failed run is recorded as a test failure,
  // and whatever was printed up to then is still returned.
  if (err != nullptr) {
    *err = run;
  } else {
    EXPECT_FALSE(run) << run.message();
  }
  return out.str();
}

// Gives each test its own file, catalogue and driver. A test that opens its drivers elsewhere
// leaves `driver_` null and must close them itself.
class MigrateTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the connections are closed before TempDb removes the
  // directory. An error from Close fails the test.
  void TearDown() override {
    if (driver_) {
      EXPECT_FALSE(driver_->Close());
    }
  }
  // Keeps the driver for TearDown to close. A second call in the same test would replace the first
  // driver, which would then not be closed here. `_fk=1` turns on foreign key enforcement, without
  // which the migration refuses to run.
  std::shared_ptr<sql::Driver> Open(const std::string& params = "mode=rwc&cache=private&_fk=1") {
    driver_ = db_.Open(params);
    return driver_;
  }

  TempDb db_;
  Catalogue catalogue_;
  std::shared_ptr<sql::Driver> driver_;
};

// `notes` is not in the catalogue, so it stands for tables the migration has to leave untouched,
// with its row and its index.
TEST_F(MigrateTest, CreatesMissingTablesInCatalogueOrderAndLeavesOthersAlone) {
  db_.Exec(
      "CREATE TABLE notes (id integer PRIMARY KEY, body text); INSERT INTO notes VALUES (1, "
      "'keep'); CREATE INDEX notes_body ON notes (body);");
  const std::vector<std::string> notes_before = db_.Snapshot();
  auto driver = Open();

  // The index follows its own table directly, before `authors` is created. Creating `books` first
  // works because SQLite does not look up the parent table when it runs CREATE TABLE.
  EXPECT_EQ(DryRun(driver, catalogue_.tables), std::string("PRAGMA foreign_keys = off;\n") +
                                                   kBooksSql + ";\n" + kBooksIndexSql + ";\n" +
                                                   kAuthorsSql + ";\nPRAGMA foreign_keys = on;\n");
  EXPECT_EQ(db_.Snapshot(), notes_before) << "a dry run must not change the file";

  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  // Row-id order shows the order of creation. `sqlite_sequence` sits between `books` and its index
  // because SQLite adds it by itself with the first AUTOINCREMENT table.
  EXPECT_THAT(db_.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"),
              ElementsAre("table|notes|CREATE TABLE notes (id integer PRIMARY KEY, body text)",
                          "index|notes_body|CREATE INDEX notes_body ON notes (body)",
                          std::string("table|books|") + kBooksSql,
                          "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)",
                          std::string("index|books_title|") + kBooksIndexSql,
                          std::string("table|authors|") + kAuthorsSql));
  EXPECT_THAT(db_.Rows("SELECT * FROM notes"), ElementsAre("1|keep"));
  EXPECT_EQ(ForeignKeysPragma(*driver), 1);

  // A second run finds nothing to do.
  const std::vector<std::string> after_first = db_.Snapshot();
  EXPECT_EQ(DryRun(driver, catalogue_.tables),
            "PRAGMA foreign_keys = off;\nPRAGMA foreign_keys = on;\n");
  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  EXPECT_EQ(db_.Snapshot(), after_first);
}

// The file lacks only the nullable `year` column and the title index. Both can be added to the
// existing table, so no rebuild is expected.
TEST_F(MigrateTest, AddsMissingColumnsAndIndexesInPlaceKeepingRows) {
  db_.Exec(std::string(kAuthorsSql) +
           "; CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
           "NOT NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, CONSTRAINT "
           "`books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON DELETE SET NULL);"
           "INSERT INTO authors (name) VALUES ('ann'); INSERT INTO books (title, flag, author) "
           "VALUES ('a', 1, 1), ('b', 0, NULL);");
  auto driver = Open();

  EXPECT_EQ(DryRun(driver, catalogue_.tables),
            "PRAGMA foreign_keys = off;\nALTER TABLE `books` ADD COLUMN `year` integer NULL;\n" +
                std::string(kBooksIndexSql) + ";\nPRAGMA foreign_keys = on;\n");
  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  // Columns are named because `year` now comes last in the table, unlike in the catalogue. Rows
  // that existed before the column read it as NULL.
  EXPECT_THAT(db_.Rows("SELECT id, title, year, flag, author FROM books ORDER BY id"),
              ElementsAre("1|a|NULL|1|1", "2|b|NULL|0|NULL"));
  // ADD COLUMN appends to the stored statement, which then reads as if made in one go.
  EXPECT_THAT(
      db_.Rows("SELECT sql FROM sqlite_master WHERE name = 'books'"),
      ElementsAre("CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` "
                  "text NOT NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, "
                  "`year` integer NULL, CONSTRAINT `books_author` FOREIGN KEY (`author`) "
                  "REFERENCES `authors` (`id`) ON DELETE SET NULL)"));
  // `year` stands after `author` here but before `flag` in the catalogue, and still nothing is
  // left to do: a different column position does not count as a change.
  EXPECT_EQ(DryRun(driver, catalogue_.tables),
            "PRAGMA foreign_keys = off;\nPRAGMA foreign_keys = on;\n");
}

// `flag` is nullable in the file but NOT NULL in the catalogue. SQLite's ALTER TABLE support for
// columns does not cover this in place here, so the table is copied into a new one, and everything
// attached to the old one has to be carried over.
TEST_F(MigrateTest, RebuildKeepsRowsColumnsIndexesTriggersAndIdSequence) {
  // Row 10 is inserted and deleted to leave the id sequence at 10 while the highest remaining id
  // is 3. The trigger is created after the inserts, so it does not touch row 2, whose NULL `note`
  // must survive the copy. `note` and `by_year` are unknown to the catalogue and have to be kept
  // as well.
  db_.Exec(std::string(kAuthorsSql) +
           "; CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
           "NOT NULL, `year` integer NULL, `flag` bool NULL, `author` integer NULL, `note` text "
           "NULL, CONSTRAINT `books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON "
           "DELETE SET NULL);" +
           kBooksIndexSql +
           "; CREATE INDEX `by_year` ON `books` (`year`);"
           "INSERT INTO authors (name) VALUES ('ann');"
           "INSERT INTO books (id, title, year, flag, author, note) VALUES (1, 'a', 2000, NULL, 1, "
           "'x'), (2, 'b', NULL, 1, NULL, NULL), (3, 'c', NULL, 0, 1, 'z'), (10, 'gone', NULL, 0, "
           "NULL, NULL); DELETE FROM books WHERE id = 10;"
           "CREATE TRIGGER `books_touch` AFTER INSERT ON `books` BEGIN UPDATE `books` SET `note` = "
           "'new' WHERE `id` = NEW.`id` AND NEW.`note` IS NULL; END;");
  auto driver = Open();

  // The order matters. The sequence is carried over before DROP TABLE, which also deletes the old
  // table's entry: copying the rows leaves `new_books` at 3, and the maximum of 3 and 10 gives 10.
  // The INSERT after it covers a new table that has no entry yet. Indexes and triggers vanish with
  // the old table, so they are created again, after the rename has freed their names and given the
  // table its final one.
  EXPECT_EQ(
      DryRun(driver, catalogue_.tables),
      "PRAGMA foreign_keys = off;\n"
      "PRAGMA foreign_keys = off;\n"
      "CREATE TABLE `new_books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
      "NOT NULL, `year` integer NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, "
      "`note` TEXT NULL, CONSTRAINT `books_author` FOREIGN KEY (`author`) REFERENCES `authors` "
      "(`id`) ON DELETE SET NULL);\n"
      "INSERT INTO `new_books` (`id`, `title`, `year`, `flag`, `author`, `note`) SELECT `id`, "
      "`title`, `year`, IFNULL(`flag`, false), `author`, `note` FROM `books`;\n"
      "UPDATE `sqlite_sequence` SET `seq` = (SELECT MAX(`seq`) FROM `sqlite_sequence` WHERE "
      "`name` IN ('books', 'new_books')) WHERE `name` = 'new_books';\n"
      "INSERT INTO `sqlite_sequence` (`name`, `seq`) SELECT 'new_books', `seq` FROM "
      "`sqlite_sequence` WHERE `name` = 'books' AND NOT EXISTS (SELECT 1 FROM `sqlite_sequence` "
      "WHERE `name` = 'new_books');\n"
      "DROP TABLE `books`;\n"
      "ALTER TABLE `new_books` RENAME TO `books`;\n"
      "CREATE INDEX `books_title` ON `books` (`title`);\n"
      "CREATE INDEX `by_year` ON `books` (`year`);\n"
      "CREATE TRIGGER `books_touch` AFTER INSERT ON `books` BEGIN UPDATE `books` SET `note` = "
      "'new' WHERE `id` = NEW.`id` AND NEW.`note` IS NULL; END;\n"
      "PRAGMA foreign_keys = on;\n"
      "PRAGMA foreign_keys = on;\n");

  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  // Row 1 had a NULL `flag` and gets 0 from IFNULL with the column's default; rows 2 and 3 keep
  // their 1 and 0.
  EXPECT_THAT(db_.Rows("SELECT id, title, year, flag, author, note FROM books ORDER BY id"),
              ElementsAre("1|a|2000|0|1|x", "2|b|NULL|1|NULL|NULL", "3|c|NULL|0|1|z"));
  EXPECT_THAT(db_.Rows("SELECT name FROM sqlite_master WHERE tbl_name = 'books' AND type != "
                       "'table' ORDER BY name"),
              ElementsAre("books_title", "books_touch", "by_year"));
  // Ids handed out before the rebuild are not handed out again, and the trigger still fires.
  db_.Exec("INSERT INTO books (title) VALUES ('d')");
  // The id is 11 because the sequence stood at 10; without the carried-over sequence it would be
  // 4. The insert gives neither `flag` nor `note`, so 0 comes from the new default and 'new' from
  // the trigger.
  EXPECT_THAT(db_.Rows("SELECT id, flag, note FROM books WHERE title = 'd'"),
              ElementsAre("11|0|new"));
  EXPECT_THAT(db_.Rows("SELECT name FROM sqlite_master WHERE name LIKE 'new_%'"), ElementsAre());
  EXPECT_EQ(ForeignKeysPragma(*driver), 1);
  // The extra column and index kept by the rebuild do not cause another rebuild on the next run.
  EXPECT_EQ(DryRun(driver, catalogue_.tables),
            "PRAGMA foreign_keys = off;\nPRAGMA foreign_keys = on;\n");
}

TEST_F(MigrateTest, RebuildOfReferencedTableKeepsTheReferencesToIt) {
  // Dropping the old parent with foreign keys enforced would set every reference to NULL.
  db_.Exec(std::string(kBooksSql) + "; " + kBooksIndexSql +
           "; CREATE TABLE `authors` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` "
           "text NULL); INSERT INTO authors (name) VALUES ('ann'), (NULL); INSERT INTO books "
           "(title, author) VALUES ('a', 1), ('b', 2), ('c', NULL);");
  auto driver = Open();
  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  // The file allowed a NULL `name` and the catalogue does not, which forces the rebuild. The
  // second author's NULL becomes the default 'anon', and both ids stay as they were.
  EXPECT_THAT(db_.Rows("SELECT id, name FROM authors ORDER BY id"), ElementsAre("1|ann", "2|anon"));
  EXPECT_THAT(db_.Rows("SELECT title, author FROM books ORDER BY id"),
              ElementsAre("a|1", "b|2", "c|NULL"));
  // SQLite returns one row for each broken reference, so an empty result means that every book
  // with an author still finds it.
  EXPECT_THAT(db_.Rows("PRAGMA foreign_key_check"), ElementsAre());
  EXPECT_EQ(ForeignKeysPragma(*driver), 1);
}

TEST_F(MigrateTest, RefusesToRunWithoutForeignKeysAndChangesNothing) {
  db_.Exec("CREATE TABLE notes (x)");
  const std::vector<std::string> before = db_.Snapshot();
  // Leaves out `_fk=1`, so the connection does not enforce foreign keys.
  auto driver = Open("mode=rwc&cache=private");
  Error err = RunMigration(driver, catalogue_.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "sqlite: foreign_keys pragma is off: missing \"_fk=1\" in the connection string");
  EXPECT_EQ(db_.Snapshot(), before);
  std::ostringstream out;
  EXPECT_TRUE(RunMigration(std::make_shared<WriteDriver>(driver, out), catalogue_.tables));
  EXPECT_EQ(out.str(), "");
}

TEST_F(MigrateTest, FailingStatementNamesItselfAndRollsEverythingBack) {
  // One failing setup with the connection parameters to run it under. `want_prefix` is the
  // migration's own description of the failed statement; SQLite's wording follows it and is not
  // spelled out here.
  struct Case {
    const char* name;
    const char* setup;
    const char* params;
    const char* want_prefix;
  };
  // In the first case `title` is nullable, so `books` needs a rebuild, but the name `new_books` is
  // already taken by a table whose row must be kept. In the second the schema can be read, and the
  // first CREATE is what fails.
  const Case cases[] = {
      {"unrelated table in the rebuild's way",
       "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text NULL);"
       "INSERT INTO books (title) VALUES ('a'); CREATE TABLE new_books (mine text);"
       "INSERT INTO new_books VALUES ('keep');",
       "mode=rwc&cache=private&_fk=1", "sql/schema: create \"new_books\" table: "},
      {"read-only file", "CREATE TABLE notes (x); INSERT INTO notes VALUES (1);", "mode=ro&_fk=1",
       "sql/schema: create \"books\" table: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new file, so one failure cannot affect the next. The fixture's `db_` and
    // `driver_` stay unused.
    TempDb db;
    db.Exec(c.setup);
    const std::vector<std::string> before = db.Snapshot();
    std::shared_ptr<sql::Driver> driver = db.Open(c.params);
    Error err = RunMigration(driver, catalogue_.tables);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), StartsWith(c.want_prefix));
    // SQLite's own error stays reachable under the two descriptions.
    EXPECT_NE(err.as<sql::SqliteError>(), nullptr) << err.message();
    // Together with the prefix check this proves that some text follows the prefix, so SQLite's
    // reason is not lost from the message.
    EXPECT_NE(err.message().size(), std::string(c.want_prefix).size());
    // In the first case `authors` was created before the failure; it is gone again.
    EXPECT_EQ(db.Snapshot(), before);
    // Enforcement has to be switched back on after a failed run too, since the connection stays in
    // use.
    EXPECT_EQ(ForeignKeysPragma(*driver), 1);
    EXPECT_FALSE(driver->Close());
  }
}

// The file has no constraint on `author`, so adding it needs a rebuild. The copy itself succeeds
// because enforcement is off; the reference to author 99 comes to light in the check made before
// the commit. Rowid 2 in the message is the 'dangling' book.
TEST_F(MigrateTest, NewForeignKeyViolationFailsAtCommit) {
  db_.Exec(std::string(kAuthorsSql) +
           "; CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
           "NOT NULL, `year` integer NULL, `flag` bool NOT NULL DEFAULT false, `author` integer "
           "NULL);" +
           kBooksIndexSql +
           "; INSERT INTO authors (name) VALUES ('ann'); INSERT INTO books (title, author) VALUES "
           "('ok', 1), ('dangling', 99);");
  const std::vector<std::string> before = db_.Snapshot();
  auto driver = Open();
  Error err = RunMigration(driver, catalogue_.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "sql/sqlite: foreign key mismatch: [{Table:books Rowid:2 Parent:authors Fkid:0}]");
  EXPECT_EQ(db_.Snapshot(), before);
  EXPECT_EQ(ForeignKeysPragma(*driver), 1);
}

// The constraint is already in the file, and the dangling row gets in because TempDb::Exec uses a
// connection without enforcement. `year` is left out so that the run has a change to commit; the
// old violation must not stop it.
TEST_F(MigrateTest, ViolationsThatExistedBeforeDoNotFailTheRun) {
  db_.Exec(
      std::string(kAuthorsSql) +
      "; CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
      "NOT NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, CONSTRAINT "
      "`books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON DELETE SET NULL);" +
      kBooksIndexSql + "; INSERT INTO books (title, author) VALUES ('dangling', 99);");
  auto driver = Open();
  ASSERT_FALSE(RunMigration(driver, catalogue_.tables));
  EXPECT_THAT(db_.Rows("SELECT title, year FROM books"), ElementsAre("dangling|NULL"));
}

// Forwards to a real driver, failing chosen steps with "injected".
class FaultyDriver : public sql::Driver {
 public:
  explicit FaultyDriver(std::shared_ptr<sql::Driver> real) : real_(std::move(real)) {}

  std::string fail_exec;  // a statement that fails when executed through the driver
  std::string skip_exec;  // a statement that reports success without running
  // Handed to each transaction when it begins, so it has to be set before the run.
  bool fail_rollback = false;
  std::string dialect = "sqlite3";
  // Holds the statements executed on the driver itself and a "BEGIN" for each transaction started.
  // Queries and statements run inside a transaction are not logged.
  std::vector<std::string> log;
  std::function<void()> on_begin;  // called before each transaction begins

  Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                               std::span<const sql::Value> args) override {
    // Logged before the checks below, so a failed or skipped statement appears in the log too.
    log.emplace_back(query);
    if (query == fail_exec) return std::unexpected(NewError("injected"));
    if (query == skip_exec) return sql::ExecResult{};
    return real_->Exec(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                           std::span<const sql::Value> args) override {
    return real_->Query(ctx, query, args);
  }
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx) override {
    log.emplace_back("BEGIN");
    // Called before the real transaction starts, so a change committed by the hook is visible to
    // it.
    if (on_begin) on_begin();
    BK_ASSIGN_OR_RETURN(std::unique_ptr<sql::Tx> tx, real_->BeginTx(ctx));
    return std::make_unique<Tx>(std::move(tx), fail_rollback);
  }
  // Goes through the other overload so that the log, the hook and the wrapper apply here as well.
  // The options are not passed on.
  Result<std::unique_ptr<sql::Tx>> BeginTx(const Context& ctx, const sql::TxOptions&) override {
    return BeginTx(ctx);
  }
  std::string Dialect() const override { return dialect; }
  Error Close() override { return real_->Close(); }

 private:
  // Wraps the real transaction for the sake of Rollback; the other calls pass straight through.
  class Tx : public sql::Tx {
   public:
    Tx(std::unique_ptr<sql::Tx> real, bool fail_rollback)
        : real_(std::move(real)), fail_rollback_(fail_rollback) {}
    Result<sql::ExecResult> Exec(const Context& ctx, std::string_view query,
                                 std::span<const sql::Value> args) override {
      return real_->Exec(ctx, query, args);
    }
    Result<std::unique_ptr<sql::Rows>> Query(const Context& ctx, std::string_view query,
                                             std::span<const sql::Value> args) override {
      return real_->Query(ctx, query, args);
    }
    Error Commit() override { return real_->Commit(); }
    Error Rollback() override {
      // The real rollback runs first, even when a failure is to be reported. The file is therefore
      // restored and the lock released, and only the returned error differs.
      Error real = real_->Rollback();
      return fail_rollback_ ? NewError("rollback injected") : real;
    }

   private:
    std::unique_ptr<sql::Tx> real_;
    bool fail_rollback_;
  };

  std::shared_ptr<sql::Driver> real_;
};

// Another connection of the file, inside a write transaction until it commits.
class OtherWriter {
 public:
  // The table is created on a separate connection that is closed again, so it is committed before
  // the transaction opens. A plain BEGIN takes no lock; it is the INSERT that takes the write
  // lock.
  explicit OtherWriter(const TempDb& db) {
    db.Exec("CREATE TABLE other (x integer)");
    EXPECT_EQ(sqlite3_open(db.path().c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; INSERT INTO other VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // Closing a connection with an open transaction rolls it back, so a test that stops before
  // Commit leaves no lock behind. The object must be declared after its TempDb to be destroyed
  // first.
  ~OtherWriter() { sqlite3_close(db_); }
  void Commit() { EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

 private:
  sqlite3* db_ = nullptr;
};

// The migration reads the schema before its first change; SQLite then reports the taken write
// lock at once rather than after the busy timeout. The run is tried again and lands as soon as
// the other writer is done (here: when the second attempt begins).
TEST(MigrateConcurrencyTest, RunThatFindsTheWriteLockTakenIsTriedAgain) {
  TempDb db;
  Catalogue catalogue;
  OtherWriter other(db);
  auto faulty = std::make_shared<FaultyDriver>(db.Open());
  int begins = 0;
  faulty->on_begin = [&] {
    // By the second begin the first attempt's transaction is over. Committing here frees the lock
    // just in time: attempt 1 fails, attempt 2 succeeds, and `begins` ends at exactly 2.
    if (++begins == 2) other.Commit();
  };
  Error err = RunMigration(faulty, catalogue.tables);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(begins, 2);
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("authors", "books", "other", "sqlite_sequence"));
  EXPECT_THAT(db.Rows("SELECT x FROM other"), ElementsAre("1"));
  EXPECT_FALSE(faulty->Close());
}

TEST(MigrateConcurrencyTest, WriteLockHeldPastTheBusyTimeoutFailsTheRun) {
  TempDb db;
  Catalogue catalogue;
  OtherWriter other(db);
  // A timeout of 50 milliseconds keeps the test short, as the other writer does not let go during
  // the run.
  auto faulty = std::make_shared<FaultyDriver>(db.Open("mode=rwc&_fk=1&_busy_timeout=50"));
  int begins = 0;
  faulty->on_begin = [&] { ++begins; };
  Error err = RunMigration(faulty, catalogue.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "sql/schema: create \"books\" table: database is locked");
  // Just a lower bound, because how many attempts fit into the timeout depends on the machine.
  EXPECT_GE(begins, 2);
  other.Commit();
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("other"));
  EXPECT_FALSE(faulty->Close());
}

TEST(MigrateFailureTest, ForeignKeysOffFailureStopsBeforeAnyChange) {
  TempDb db;
  Catalogue catalogue;
  auto faulty = std::make_shared<FaultyDriver>(db.Open());
  faulty->fail_exec = "PRAGMA foreign_keys = off";
  Error err = RunMigration(faulty, catalogue.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "sqlite: set 'foreign_keys = off': injected");
  // The single entry shows that no transaction was begun. No "on" follows either, as enforcement
  // was never switched off.
  EXPECT_THAT(faulty->log, ElementsAre("PRAGMA foreign_keys = off"));
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master"), ElementsAre());
  EXPECT_FALSE(faulty->Close());
}

TEST(MigrateFailureTest, ForeignKeysOnFailureAfterSuccessKeepsTheChanges) {
  TempDb db;
  Catalogue catalogue;
  auto faulty = std::make_shared<FaultyDriver>(db.Open());
  faulty->fail_exec = "PRAGMA foreign_keys = on";
  Error err = RunMigration(faulty, catalogue.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "sql/sqlite: set 'foreign_keys = on': injected");
  EXPECT_THAT(faulty->log,
              ElementsAre("PRAGMA foreign_keys = off", "BEGIN", "PRAGMA foreign_keys = on"));
  EXPECT_THAT(db.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("authors", "books", "sqlite_sequence"));
  EXPECT_FALSE(faulty->Close());
}

TEST(MigrateFailureTest, LaterFailuresAreJoinedWithTheFirstKeptAsCause) {
  // `want` is the complete expected message, with "%s" in place of the failed statement's own
  // message, so that SQLite's wording is not fixed here.
  struct Case {
    const char* name;
    bool fail_on;
    bool fail_rollback;
    const char* want;
  };
  constexpr const char* kFailure = "sql/schema: create \"new_books\" table: ";
  const Case cases[] = {
      {"rollback fails", false, true, "%s: rollback injected"},
      {"foreign keys on fails", true, false, "sql/sqlite: set 'foreign_keys = on': injected: %s"},
      {"both fail", true, true,
       "sql/sqlite: set 'foreign_keys = on': injected: %s: rollback injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    Catalogue catalogue;
    db.Exec(
        "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text "
        "NULL); CREATE TABLE new_books (x);");
    const std::vector<std::string> before = db.Snapshot();
    auto faulty = std::make_shared<FaultyDriver>(db.Open());
    if (c.fail_on) faulty->fail_exec = "PRAGMA foreign_keys = on";
    faulty->fail_rollback = c.fail_rollback;
    Error err = RunMigration(faulty, catalogue.tables);
    ASSERT_TRUE(err);

    // The statement's own failure, as SQLite words it.
    Error statement;
    // Does not stop at the first match, so the deepest one wins. When only the rollback fails, the
    // outer message also starts with kFailure but ends in ": rollback injected"; its cause is the
    // plain statement error, and that is the one `want` needs.
    for (Error e = err; e; e = e.cause()) {
      if (e.message().starts_with(kFailure)) statement = e;
    }
    ASSERT_TRUE(statement) << err.message();
    std::string want = c.want;
    want.replace(want.find("%s"), 2, statement.message());
    EXPECT_EQ(err.message(), want);
    EXPECT_THAT(statement.message(), HasSubstr("already exists"));
    EXPECT_NE(err.as<sql::SqliteError>(), nullptr);
    // Holds even where the rollback reports a failure, because FaultyDriver still carries out the
    // real one.
    EXPECT_EQ(db.Snapshot(), before);
    EXPECT_FALSE(faulty->Close());
  }
}

TEST(MigrateFailureTest, RebuildRefusesAConnectionThatStillEnforcesForeignKeys) {
  // Should the transaction run on a connection that never saw "foreign_keys = off", dropping
  // the old parent table would clear every reference to it.
  TempDb db;
  Catalogue catalogue;
  db.Exec(std::string(kBooksSql) + "; " + kBooksIndexSql +
          "; CREATE TABLE `authors` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` text "
          "NULL); INSERT INTO authors (name) VALUES ('ann'); INSERT INTO books (title, author) "
          "VALUES ('a', 1);");
  const std::vector<std::string> before = db.Snapshot();
  auto faulty = std::make_shared<FaultyDriver>(db.Open());
  // The statement reports success but never reaches SQLite, so the connection goes on enforcing.
  // `authors` needs a rebuild because its `name` is nullable, and the run has to notice the state
  // before it drops the table.
  faulty->skip_exec = "PRAGMA foreign_keys = off";
  Error err = RunMigration(faulty, catalogue.tables);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "sql/sqlite: foreign keys are enforced inside the migration's transaction; refusing to "
            "rebuild tables");
  EXPECT_EQ(db.Snapshot(), before);
  EXPECT_FALSE(faulty->Close());
}

TEST(MigrateFailureTest, WriteToAFailedStreamFails) {
  TempDb db;
  Catalogue catalogue;
  std::shared_ptr<sql::Driver> driver = db.Open();
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Error err = RunMigration(std::make_shared<WriteDriver>(driver, out), catalogue.tables);
  EXPECT_EQ(
      err.message(),
      "sqlite: set 'foreign_keys = off': sql/schema: writing statement: output stream failed");
  EXPECT_FALSE(driver->Close());
}

TEST(MigrateFailureTest, UnreadableFileFailsTheForeignKeyCheck) {
  TempDb db;
  Catalogue catalogue;
  // "mode=rwc" creates a missing file but not missing directories. Opening the driver still
  // succeeds; the failure appears when the migration first queries it.
  auto driver = sql::Open("sqlite3", "file:" + db.dir() + "/missing/dir/x.db?mode=rwc&_fk=1");
  ASSERT_TRUE(driver.has_value());
  Error err = RunMigration(*driver, catalogue.tables);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), StartsWith("sqlite: check foreign_keys pragma: reading schema "
                                        "information "));
  ASSERT_TRUE(err.cause());
  ASSERT_TRUE(err.cause().cause());
  // The innermost cause is the original error, and its text has to close the message unchanged
  // behind the two descriptions.
  EXPECT_EQ(err.message(), "sqlite: check foreign_keys pragma: reading schema information " +
                               err.cause().cause().message());
  EXPECT_FALSE((*driver)->Close());
}

TEST(NewMigrateTest, RejectsWhatItCannotMigrate) {
  TempDb db;
  Result<Migrate> none = NewMigrate(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "sql/schema: no driver");

  auto faulty = std::make_shared<FaultyDriver>(db.Open());
  // The same driver is used again with another dialect, which works because NewMigrate is called
  // anew and Dialect() returns the field's current value.
  faulty->dialect = "postgres";
  Result<Migrate> other = NewMigrate(faulty);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "sql/schema: unsupported dialect \"postgres\"");

  faulty->dialect = "sqlite3";
  int applied = 0;
  // Options are applied in order and the first error ends the construction, returned without added
  // text. `applied` at 1 shows that the first option ran before the second one failed.
  const Option options[] = {[&](Config&) {
                              ++applied;
                              return Error();
                            },
                            [&](Config&) { return NewError("bad option"); }};
  Result<Migrate> bad = NewMigrate(faulty, options);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "bad option");
  EXPECT_EQ(applied, 1);
  // The span is cut to the first option, which shows that the second alone caused the failure.
  EXPECT_TRUE(NewMigrate(faulty, std::span(options, 1)).has_value());
  EXPECT_FALSE(faulty->Close());
}

}  // namespace
}  // namespace binkeeper::migrate
