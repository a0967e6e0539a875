/*
 * Checks the text that the sqlite functions build for column definitions, tables, added columns
 * and indexes, and the way InlineArgs writes arguments into a statement. Nothing is run against a
 * database: each case compares the returned string, or the error message, with an expected one.
 * The table-driven tests put an input next to its expected SQL, so a change in spacing, quoting or
 * clause order shows up as a plain text difference. CreateTable and InlineArgs return a Result
 * because their input can be inconsistent; the other functions return their text directly.
 */
#include "lib/migrate/sqlite.hpp"

#include <gtest/gtest.h>

#include "lib/migrate/write_driver.hpp"

namespace binkeeper::migrate {
namespace {

TEST(SqliteStatementsTest, ColumnDefinitions) {
  struct Case {
    const char* name;
    Column column;
    bool inline_key;
    const char* want;
  };
  // Fields left out of a case take the defaults of Column, so a bare name gives a `text NOT NULL`
  // column. The flag `inline_key` decides whether the key is written inside the column definition;
  // the one case that sets it also expects AUTOINCREMENT there.
  const Case cases[] = {
      {"autoincrement key",
       {.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true},
       true,
       "`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT"},
      {"time", {.name = "date", .kind = Kind::kTime}, false, "`date` datetime NOT NULL"},
      {"string with size",
       {.name = "content", .size = 2147483647},
       false,
       "`content` text NOT NULL"},
      {"nullable", {.name = "path", .nullable = true}, false, "`path` text NULL"},
      {"bool default false",
       {.name = "move", .kind = Kind::kBool, .default_value = false},
       false,
       "`move` bool NOT NULL DEFAULT false"},
      {"bool default true",
       {.name = "on", .kind = Kind::kBool, .default_value = true},
       false,
       "`on` bool NOT NULL DEFAULT true"},
      {"int default",
       {.name = "n", .kind = Kind::kInt, .default_value = int64_t{-3}},
       false,
       "`n` integer NOT NULL DEFAULT -3"},
      {"float default",
       {.name = "f", .kind = Kind::kFloat, .default_value = 1.5},
       false,
       "`f` real NOT NULL DEFAULT 1.5"},
      {"string default with quote",
       {.name = "s", .default_value = std::string("it's")},
       false,
       "`s` text NOT NULL DEFAULT 'it''s'"},
      {"expression default",
       {.name = "t", .kind = Kind::kTime, .default_value = Expr{"CURRENT_TIMESTAMP"}},
       false,
       "`t` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP"},
      {"bytes unique",
       {.name = "b", .kind = Kind::kBytes, .unique = true},
       false,
       "`b` blob NOT NULL UNIQUE"},
      {"own type",
       {.name = "v", .nullable = true, .type = "varchar(20)"},
       false,
       "`v` varchar(20) NULL"},
      {"backtick in name", {.name = "a`b"}, false, "`a``b` text NOT NULL"},
  };
  for (const Case& c : cases) {
    // The trace adds the case's name to a failure, since the line number is the same for each pass
    // of the loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqlite::ColumnDefinition(c.column, c.inline_key), c.want);
  }
}

TEST(SqliteStatementsTest, CreateTable) {
  // The first case below stores the address of this table as its `ref_table`, so it has to stay
  // alive until the loop has called CreateTable.
  Table parent{
      .name = "authors",
      .columns = {{.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true}},
      .primary_key = {"id"}};
  struct Case {
    const char* name;
    Table table;
    const char* want;
  };
  // A primary key can come from the table's `primary_key` list or from marks on the columns:
  // `pairs` fills only the marks and still gets PRIMARY KEY (`a`, `b`). An incrementing key is
  // written inline and then gets no clause of its own, as `books` shows.
  const Case cases[] = {
      {"inline autoincrement key and foreign key",
       {.name = "books",
        .columns = {{.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true},
                    {.name = "author", .kind = Kind::kInt, .nullable = true}},
        .primary_key = {"id"},
        .foreign_keys = {{.symbol = "books_author",
                          .columns = {"author"},
                          .ref_table = &parent,
                          .ref_columns = {"id"},
                          .on_delete = "SET NULL"}}},
       "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `author` integer "
       "NULL, CONSTRAINT `books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON "
       "DELETE SET NULL)"},
      {"key marked on columns, composite",
       {.name = "pairs",
        .columns = {{.name = "a", .kind = Kind::kInt, .primary_key = true},
                    {.name = "b", .kind = Kind::kInt, .primary_key = true}}},
       "CREATE TABLE `pairs` (`a` integer NOT NULL, `b` integer NOT NULL, PRIMARY KEY (`a`, "
       "`b`))"},
      {"key without increment is a clause",
       {.name = "codes", .columns = {{.name = "code"}}, .primary_key = {"code"}},
       "CREATE TABLE `codes` (`code` text NOT NULL, PRIMARY KEY (`code`))"},
      {"foreign key by table name, no symbol, both actions",
       {.name = "notes",
        .columns = {{.name = "ref", .kind = Kind::kInt}},
        .foreign_keys = {{.columns = {"ref"},
                          .on_delete = "CASCADE",
                          .on_update = "RESTRICT",
                          .ref_table_name = "other"}}},
       "CREATE TABLE `notes` (`ref` integer NOT NULL, FOREIGN KEY (`ref`) REFERENCES `other` ON "
       "DELETE CASCADE ON UPDATE RESTRICT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = sqlite::CreateTable(c.table);
    // Stops here on an error, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }

  // Neither `ref_table` nor `ref_table_name` is set, so there is nothing to write after REFERENCES
  // and the call must fail, naming both the key and the table.
  Table orphan{.name = "t",
               .columns = {{.name = "r", .kind = Kind::kInt}},
               .foreign_keys = {{.symbol = "t_r", .columns = {"r"}, .ref_columns = {"id"}}}};
  Result<std::string> got = sqlite::CreateTable(orphan);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "sql/schema: foreign key \"t_r\" of table \"t\" has no referenced table");
}

TEST(SqliteStatementsTest, AddColumnAndIndex) {
  EXPECT_EQ(sqlite::AddColumn("projects", {.name = "binary_target_path", .nullable = true}),
            "ALTER TABLE `projects` ADD COLUMN `binary_target_path` text NULL");
  EXPECT_EQ(sqlite::CreateIndex("books", {.name = "books_title", .columns = {"title", "year"}}),
            "CREATE INDEX `books_title` ON `books` (`title`, `year`)");
  EXPECT_EQ(sqlite::CreateIndex("books", {.name = "u", .unique = true, .columns = {"isbn"}}),
            "CREATE UNIQUE INDEX `u` ON `books` (`isbn`)");
}

TEST(InlineArgsTest, ReplacesPlaceholdersOutsideQuotes) {
  // One argument of each kind that is written differently: the quote is doubled in 'o''k', true
  // becomes 1, and the blob bytes 01 and AB become X'01AB'.
  const sql::Value args[] = {std::string("o'k"), int64_t{7}, sql::Null{}, true,
                             sql::Blob{{0x01, 0xAB}}};
  // Of the eight question marks three stand inside single quotes, backticks or double quotes and
  // stay as they are, which leaves five for the five arguments.
  Result<std::string> got = InlineArgs("SELECT '?', `?`, ? , ?, ?, ?, ? FROM \"x?\"", args);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "SELECT '?', `?`, 'o''k' , 7, NULL, 1, X'01AB' FROM \"x?\"");

  // The span passes only the first argument, against two placeholders.
  Result<std::string> too_few = InlineArgs("SELECT ?, ?", std::span(args, 1));
  ASSERT_FALSE(too_few.has_value());
  EXPECT_EQ(too_few.error().message(), "sql/schema: statement has 2 placeholders but 1 arguments");
  // The opposite mismatch is refused too: one argument and no placeholder to take it.
  EXPECT_FALSE(InlineArgs("SELECT 1", std::span(args, 1)).has_value());
}

}  // namespace
}  // namespace binkeeper::migrate
