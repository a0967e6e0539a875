/*
 * Checks how an existing SQLite table is read back and compared with a catalogue table. Each
 * comparison case runs its SQL in a fresh database, has `InspectTable` describe `books`, passes
 * that description to `Diff` together with the wanted table, and flattens the result into one line
 * of text to match. The remaining tests look at the inspection alone: table lookup, columns, keys
 * and indexes, and the scan for the AUTOINCREMENT keyword in the stored SQL.
 */
#include "lib/migrate/diff.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "lib/migrate/books_table.hpp"
#include "lib/migrate/inspect.hpp"
#include "lib/migrate/sqlite_file_util.hpp"

namespace binkeeper::migrate {
namespace {

using testing::TempDb;

// The table that `books.author` points to. The cases never create it in the database: SQLite
// accepts a foreign key to a table that doesn't exist when the child is created, so the parent is
// needed only as the catalogue's `ref_table`.
Table Authors() {
  return {.name = "authors",
          .columns = {{.name = "id", .kind = Kind::kInt, .increment = true, .primary_key = true}},
          .primary_key = {"id"}};
}

// Takes a range of pointers and joins their names with spaces. The opening bracket makes `out` one
// character long, so a size above 1 means a name is already there: none gives "[]", `title` and
// `flag` give "[title flag]". Order counts, since the result is compared as text.
std::string Names(const auto& items) {
  std::string out = "[";
  for (const auto* item : items) out += (out.size() > 1 ? " " : "") + item->name;
  return out + "]";
}

// One line that shows every part of a change, so a case compares all of it at once.
std::string Summary(const TableChange& change) {
  // Foreign keys appear only as a count, unlike columns and indexes, and the bools print as 0 or
  // 1. Changing a label or the order here means changing the `want` text of every case.
  return "added=" + Names(change.added_columns) + " modified=" + Names(change.modified_columns) +
         " indexes=" + Names(change.added_indexes) +
         " fks=" + std::to_string(change.added_foreign_keys.size()) +
         " key=" + std::to_string(change.key_changed) +
         " rebuild=" + std::to_string(change.NeedsRebuild()) +
         " empty=" + std::to_string(change.Empty());
}

TEST(DiffTest, ComparesInspectedTableWithCatalogue) {
  const Table authors = Authors();
  // `books` keeps a pointer to `authors` in its foreign key, so `authors` has to be a named local
  // that outlives it.
  const Table books = testing::BooksTable(&authors);
  constexpr const char* kExact =
      "CREATE TABLE `books` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `title` text NOT "
      "NULL, `year` integer NULL, `flag` bool NOT NULL DEFAULT false, `author` integer NULL, "
      "CONSTRAINT `books_author` FOREIGN KEY (`author`) REFERENCES `authors` (`id`) ON DELETE "
      "SET NULL); CREATE INDEX `books_title` ON `books` (`title`);";
  struct Case {
    const char* name;
    const char* existing;
    const char* want;
  };
  // The expectations pin down what counts as a difference. `DEFAULT (0)` equals `false`, an
  // unnamed foreign key matches `books_author`, and extra columns or indexes are ignored. A
  // missing `year` is nullable without a default, so rebuild=0; a missing `flag` is NOT NULL with
  // a default, so rebuild=1. A foreign key whose action is CASCADE instead of SET NULL counts as
  // one to add. Indexes are matched by name alone.
  const Case cases[] = {
      {"identical", kExact, "added=[] modified=[] indexes=[] fks=0 key=0 rebuild=0 empty=1"},
      {"same layout spelled otherwise, with extra column and index",
       "CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, year "
       "INTEGER, flag BOOL NOT NULL DEFAULT (0), author INTEGER REFERENCES authors(id) ON DELETE "
       "SET NULL, extra TEXT); CREATE INDEX books_title ON books(title); CREATE INDEX other ON "
       "books(year);",
       "added=[] modified=[] indexes=[] fks=0 key=0 rebuild=0 empty=1"},
      {"missing nullable column is added in place",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "flag bool NOT NULL DEFAULT false, author integer NULL, CONSTRAINT books_author FOREIGN "
       "KEY (author) REFERENCES authors (id) ON DELETE SET NULL); CREATE INDEX books_title ON "
       "books (title);",
       "added=[year] modified=[] indexes=[] fks=0 key=0 rebuild=0 empty=0"},
      {"missing index is created in place",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "year integer NULL, flag bool NOT NULL DEFAULT false, author integer NULL, FOREIGN KEY "
       "(author) REFERENCES authors (id) ON DELETE SET NULL);",
       "added=[] modified=[] indexes=[books_title] fks=0 key=0 rebuild=0 empty=0"},
      {"missing column with default needs a rebuild",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "year integer NULL, author integer NULL, FOREIGN KEY (author) REFERENCES authors (id) ON "
       "DELETE SET NULL); CREATE INDEX books_title ON books (title);",
       "added=[flag] modified=[] indexes=[] fks=0 key=0 rebuild=1 empty=0"},
      {"nullable column that became NOT NULL, and another default",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NULL, year "
       "integer NULL, flag bool NOT NULL DEFAULT true, author integer NULL, FOREIGN KEY (author) "
       "REFERENCES authors (id) ON DELETE SET NULL); CREATE INDEX books_title ON books (title);",
       "added=[] modified=[title flag] indexes=[] fks=0 key=0 rebuild=1 empty=0"},
      {"type changed and AUTOINCREMENT missing",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY, title varchar(10) NOT NULL, year "
       "integer NULL, flag bool NOT NULL DEFAULT false, author integer NULL, FOREIGN KEY "
       "(author) REFERENCES authors (id) ON DELETE SET NULL); CREATE INDEX books_title ON books "
       "(title);",
       "added=[] modified=[id title] indexes=[] fks=0 key=0 rebuild=1 empty=0"},
      {"foreign key missing",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "year integer NULL, flag bool NOT NULL DEFAULT false, author integer NULL); CREATE INDEX "
       "books_title ON books (title);",
       "added=[] modified=[] indexes=[] fks=1 key=0 rebuild=1 empty=0"},
      {"foreign key with another action",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "year integer NULL, flag bool NOT NULL DEFAULT false, author integer NULL REFERENCES "
       "authors (id) ON DELETE CASCADE); CREATE INDEX books_title ON books (title);",
       "added=[] modified=[] indexes=[] fks=1 key=0 rebuild=1 empty=0"},
      {"another primary key",
       "CREATE TABLE books (id integer NOT NULL, title text NOT NULL PRIMARY KEY, year integer "
       "NULL, flag bool NOT NULL DEFAULT false, author integer NULL REFERENCES authors (id) ON "
       "DELETE SET NULL); CREATE INDEX books_title ON books (title);",
       "added=[] modified=[id] indexes=[] fks=0 key=1 rebuild=1 empty=0"},
      {"index of that name over other columns is kept, not replaced",
       "CREATE TABLE books (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, title text NOT NULL, "
       "year integer NULL, flag bool NOT NULL DEFAULT false, author integer NULL REFERENCES "
       "authors (id) ON DELETE SET NULL); CREATE INDEX books_title ON books (year);",
       "added=[] modified=[] indexes=[] fks=0 key=0 rebuild=0 empty=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, because every case creates its own `books`.
    TempDb db;
    db.Exec(c.existing);
    std::shared_ptr<sql::Driver> driver = db.Open();
    ASSERT_NE(driver, nullptr);
    // Two layers to check before use: the outer `Result` fails on an error, the inner optional is
    // empty when the table doesn't exist. The `**info` below is valid only after both assertions.
    // A failed ASSERT also ends the whole test, so later cases don't run.
    Result<std::optional<TableInfo>> info = InspectTable(*driver, Context::Background(), "books");
    ASSERT_TRUE(info.has_value()) << info.error().message();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ(Summary(Diff(books, **info)), c.want);
    EXPECT_FALSE(driver->Close());
  }
}

TEST(InspectTest, ReadsOnlyTheNamedTable) {
  TempDb db;
  db.Exec(
      "CREATE TABLE `Books` (id integer PRIMARY KEY AUTOINCREMENT, isbn text UNIQUE, a int, b "
      "int, UNIQUE (a, b)); CREATE INDEX by_a ON Books (a) WHERE a > 0; CREATE TABLE other (x);");
  std::shared_ptr<sql::Driver> driver = db.Open();
  ASSERT_NE(driver, nullptr);

  // An absent table is a successful result holding an empty optional, not an error.
  Result<std::optional<TableInfo>> missing = InspectTable(*driver, Context::Background(), "nope");
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  // SQLite compares table names without regard to case; so does the inspection.
  Result<std::optional<TableInfo>> info = InspectTable(*driver, Context::Background(), "books");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_TRUE(info->has_value());
  const TableInfo& t = **info;
  // The lookup used "books", but the name reported is the one the table was created with.
  EXPECT_EQ(t.name, "Books");
  EXPECT_TRUE(t.autoincrement);
  ASSERT_EQ(t.columns.size(), 4u);
  EXPECT_EQ(t.PrimaryKey(), std::vector<std::string>{"id"});
  EXPECT_TRUE(HasUniqueConstraint(t, "isbn"));
  // `a` is unique only together with `b`, and `by_a` is a plain index, so neither makes `a` unique
  // by itself.
  EXPECT_FALSE(HasUniqueConstraint(t, "a"));
  std::vector<std::string> indexes;
  for (const IndexInfo& index : t.indexes) {
    // Each index becomes name:origin:column count:partial:has SQL. `by_a` gives "by_a:c:1:1:1":
    // made by CREATE INDEX, one column, partial through its WHERE, with stored SQL. The two UNIQUE
    // constraints have origin `u` and no SQL text. `id` adds no index, as an INTEGER PRIMARY KEY
    // is the rowid itself.
    indexes.push_back(index.name + ":" + index.origin + ":" + std::to_string(index.columns.size()) +
                      ":" + std::to_string(index.partial) + ":" +
                      std::to_string(index.sql.has_value()));
  }
  // Sorted so that the check doesn't depend on the order in which the indexes are listed.
  std::ranges::sort(indexes);
  EXPECT_EQ(indexes, (std::vector<std::string>{"by_a:c:1:1:1", "sqlite_autoindex_Books_1:u:1:0:0",
                                               "sqlite_autoindex_Books_2:u:2:0:0"}));
  EXPECT_FALSE(driver->Close());
}

// The keyword counts in either case, but only as a whole word outside quoted names, string
// literals and both kinds of comment; `no_autoincrement` is a different word. In the last
// statement the doubled backtick is an escaped one within the name, and the scan must be outside
// quotes again when it reaches the real keyword.
TEST(InspectTest, AutoincrementKeywordOutsideQuotesOnly) {
  EXPECT_TRUE(HasAutoincrement("CREATE TABLE t (id INTEGER PRIMARY KEY autoincrement)"));
  EXPECT_FALSE(HasAutoincrement("CREATE TABLE t (`autoincrement` int, \"AUTOINCREMENT\" int)"));
  EXPECT_FALSE(HasAutoincrement("CREATE TABLE t (a int DEFAULT 'autoincrement') -- autoincrement"));
  EXPECT_FALSE(HasAutoincrement("CREATE TABLE t (no_autoincrement int /* AUTOINCREMENT */)"));
  EXPECT_TRUE(
      HasAutoincrement("CREATE TABLE t (`a``b` int, id integer primary key AUTOINCREMENT)"));
}

}  // namespace
}  // namespace binkeeper::migrate
