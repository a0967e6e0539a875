#include "lib/sql/sqlite.hpp"

#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/sql/db_helpers.hpp"
#include "lib/sql/pool.hpp"
#include "lib/sql/time_format.hpp"
#include "lib/sys/clock.hpp"
#include "testing/temp_dir.hpp"

namespace binkeeper::sql {
namespace {

using ::binkeeper::testing::TempDir;
using testing::All;
using testing::Dsn;
using testing::ExecError;
using testing::MustExec;
using testing::One;

TEST(ConnectionTest, NewConnectionRunsThePragmas) {
  TempDir dir;
  Pool pool(Dsn(dir));
  EXPECT_EQ(One(pool, "PRAGMA busy_timeout"), Value(int64_t{5000}));
  EXPECT_EQ(One(pool, "PRAGMA foreign_keys"), Value(int64_t{1}));
  EXPECT_EQ(One(pool, "PRAGMA locking_mode"), Value(std::string("normal")));
  EXPECT_EQ(One(pool, "PRAGMA synchronous"), Value(int64_t{1}));  // NORMAL
}

TEST(ConnectionTest, ForeignKeysParameterSpellings) {
  // One row per spelling. When error is set the connection is never made, so want is not looked
  // at.
  struct Case {
    const char* param;
    int64_t want;       // PRAGMA foreign_keys on the new connection
    const char* error;  // or the connect error
  };
  // Both parameter names take the same nine words, in upper, lower or mixed case. An empty value
  // is an error that quotes the name as it was written, while leaving the parameter out altogether
  // leaves enforcement off.
  const Case cases[] = {
      {"_fk=1", 1, nullptr},
      {"_fk=0", 0, nullptr},
      {"_fk=true", 1, nullptr},
      {"_fk=FALSE", 0, nullptr},
      {"_fk=Yes", 1, nullptr},
      {"_fk=no", 0, nullptr},
      {"_fk=ON", 1, nullptr},
      {"_fk=oFf", 0, nullptr},
      {"_foreign_keys=1", 1, nullptr},
      {"_foreign_keys=off", 0, nullptr},
      {"", 0, nullptr},
      {"_fk=maybe", 0,
       "sql/sqlite3: invalid value \"maybe\" for _fk: want one of 0, 1, false, true, no, yes, "
       "off, on"},
      {"_foreign_keys=", 0,
       "sql/sqlite3: invalid value \"\" for _foreign_keys: want one of 0, 1, false, true, no, "
       "yes, off, on"},
      {"_fk=2", 0,
       "sql/sqlite3: invalid value \"2\" for _fk: want one of 0, 1, false, true, no, yes, off, "
       "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    TempDir dir;
    // For the empty param the name ends in a bare "&", which must parse as no parameter at all.
    Pool pool(Dsn(dir, std::string("mode=rwc&cache=private&") + c.param));
    auto rows = pool.Query(Context::Background(), "PRAGMA foreign_keys", {});
    if (c.error != nullptr) {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().message(), c.error);
      // A connection that failed while being set up must not stay counted in the pool, or it would
      // hold a slot that nothing can use.
      EXPECT_EQ(pool.Stats().open, 0);
      continue;
    }
    ASSERT_TRUE(rows) << rows.error().message();
    // Next yields a result holding a bool, and value_or(false) folds an error into "no row", so
    // either one stops the test here.
    ASSERT_TRUE((*rows)->Next().value_or(false));
    // The kind stored in the holder before Scan selects the conversion, so it has to be set to
    // NullInt64 first. Scan returns an error that tests true on failure, hence ASSERT_FALSE.
    Holder h = NullInt64{};
    ASSERT_FALSE((*rows)->Scan({&h, 1}));
    EXPECT_EQ(std::get<NullInt64>(h).Int64, c.want);
  }
}

TEST(ConnectionTest, BusyTimeoutParameter) {
  struct Case {
    const char* param;
    int64_t want;
    const char* error;
  };
  // _timeout is a second name for _busy_timeout. Zero is a valid value and must reach SQLite as 0
  // and not be taken for "not given", which would yield 5000.
  const Case cases[] = {
      {"_busy_timeout=250", 250, nullptr},
      {"_timeout=100", 100, nullptr},
      {"_busy_timeout=0", 0, nullptr},
      {"_busy_timeout=soon", 0,
       "sql/sqlite3: invalid value \"soon\" for _busy_timeout: want milliseconds as a whole "
       "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    TempDir dir;
    Pool pool(Dsn(dir, std::string("mode=rwc&") + c.param));
    auto rows = pool.Query(Context::Background(), "PRAGMA busy_timeout", {});
    if (c.error != nullptr) {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE((*rows)->Next().value_or(false));
    Holder h = NullInt64{};
    ASSERT_FALSE((*rows)->Scan({&h, 1}));
    EXPECT_EQ(std::get<NullInt64>(h).Int64, c.want);
  }
}

TEST(ConnectionTest, FileUriParametersReachSqlite) {
  TempDir dir;
  {
    // The inner scope closes this pool before the read-only one opens. It also has to come first,
    // because mode=ro does not create a missing file.
    Pool pool(Dsn(dir));
    MustExec(pool, "CREATE TABLE t (x integer)");
  }
  // mode=ro only works when SQLite sees the whole URI, driver parameters included.
  Pool pool(Dsn(dir, "mode=ro&_fk=1"));
  // Foreign keys read 1 here, so the driver has picked its own parameter out of the same URI that
  // SQLite received whole.
  EXPECT_EQ(One(pool, "PRAGMA foreign_keys"), Value(int64_t{1}));
  EXPECT_EQ(ExecError(pool, "INSERT INTO t (x) VALUES (1)"),
            "attempt to write a readonly database");
}

TEST(ConnectionTest, PlainFileNameDropsTheParameters) {
  TempDir dir;
  const std::string path = dir.File("plain.db");
  // Without the "file:" prefix the name is a plain path: the part from "?" on is still parsed for
  // driver parameters but cut off before the file is opened. Were it left in, the database would
  // be created under a name ending in "?_fk=1", which the last check rules out.
  Pool pool(path + "?_fk=1");
  MustExec(pool, "CREATE TABLE t (x integer)");
  EXPECT_EQ(One(pool, "PRAGMA foreign_keys"), Value(int64_t{1}));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + "?_fk=1"));
}

TEST(ConnectionTest, MissingDirectoryFailsAtTheFirstStatement) {
  TempDir dir;
  // mode=rwc creates a missing file but not a missing directory, so SQLite cannot open this path.
  Pool pool("file:" + dir.File("missing/test.db") + "?mode=rwc&cache=private&_fk=1");
  auto r = pool.Exec(Context::Background(), "CREATE TABLE t (x integer)", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unable to open database file");
  // The message alone does not carry the result code; as<SqliteError>() gets at the typed error
  // behind the generic one, and yields null for an error of another type.
  auto* sqlite = r.error().as<SqliteError>();
  ASSERT_NE(sqlite, nullptr);
  EXPECT_EQ(sqlite->code(), SQLITE_CANTOPEN);
}

TEST(ParseDataSourceNameTest, SplitsFileNameAndDriverParameters) {
  // Values are percent-decoded before they are read: %31%32 becomes "12", so the timeout is 12 ms.
  // The file name keeps the URI exactly as given, escapes and driver parameters included, since
  // SQLite parses it again.
  auto p = ParseDataSourceName("file:/x/y.db?mode=rwc&_fk=on&_busy_timeout=%31%32");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->filename, "file:/x/y.db?mode=rwc&_fk=on&_busy_timeout=%31%32");
  EXPECT_EQ(p->foreign_keys, std::optional<bool>(true));
  EXPECT_EQ(p->busy_timeout_ms, 12);

  p = ParseDataSourceName("/x/y.db?_fk=0");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename, "/x/y.db");
  EXPECT_EQ(p->foreign_keys, std::optional<bool>(false));
  // 5000 ms applies when the name gives no timeout.
  EXPECT_EQ(p->busy_timeout_ms, 5000);

  p = ParseDataSourceName("/x/y.db");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename, "/x/y.db");
  // An absent parameter stays distinct from "off": the optional is empty here, but holds false for
  // _fk=0 above.
  EXPECT_FALSE(p->foreign_keys.has_value());
}

// Member order matters: pool_ is built from the path of dir_, so dir_ must be declared first.
// Destruction runs the other way round, which closes the pool while the directory object still
// exists.
class StorageTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Pool pool_{Dsn(dir_)};
};

TEST_F(StorageTest, BoundValuesKeepTheirStorageClass) {
  MustExec(pool_,
           "CREATE TABLE t (b bool, s text, n text, tm datetime, bl blob, eb blob, i integer, "
           "r real)");
  const Time time = Time::Unix(1709644029, 500'000'000, 3600);
  // The empty string and the empty blob are the delicate arguments: each must arrive as a
  // zero-length value of its own class and not as NULL, which the typeof and length columns below
  // tell apart.
  MustExec(pool_, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {true, std::string(), Null{}, time, Blob{{1, 0, 2}}, Blob{}, int64_t{-9}, 0.25});
  // Adding 0 or appending '' turns a column into an expression, which has no declared type. The
  // driver then returns what is stored, without converting it to a bool or a time. The time is
  // thus seen as its text: 1709644029 is 13:07:09 UTC, written as 14:07:09.5 with its +01:00
  // offset.
  auto rows = All(pool_,
                  "SELECT typeof(b), b + 0, typeof(s), length(s), typeof(n), typeof(tm), tm || '', "
                  "typeof(bl), hex(bl), typeof(eb), length(eb), typeof(i), i + 0, typeof(r), r + 0 "
                  "FROM t");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<Value> want = {
      std::string("integer"),
      int64_t{1},
      std::string("text"),
      int64_t{0},
      std::string("null"),
      std::string("text"),
      std::string("2024-03-05 14:07:09.5+01:00"),
      std::string("blob"),
      std::string("010002"),
      std::string("blob"),
      int64_t{0},
      std::string("integer"),
      int64_t{-9},
      std::string("real"),
      0.25,
  };
  EXPECT_EQ(rows[0], want);

  MustExec(pool_, "DELETE FROM t");
  MustExec(pool_, "INSERT INTO t (b) VALUES (?)", {false});
  EXPECT_EQ(One(pool_, "SELECT typeof(b) || ':' || b FROM t"), Value(std::string("integer:0")));
}

TEST_F(StorageTest, ReadsByDeclaredType) {
  MustExec(pool_,
           "CREATE TABLE d (a datetime, b DATE, c TimeStamp, s text, e bool, f boolean, "
           "g integer)");
  // The integer in column c is in milliseconds: 1709647629500 reads as 1709647629 s plus
  // 500,000,000 ns. The next row puts 1709647629 into a datetime column, where it is taken as
  // seconds.
  MustExec(pool_,
           "INSERT INTO d VALUES ('2024-03-05 14:07:09.5+01:00', '2024-03-05', 1709647629500, "
           "'2024-03-05 14:07:09+00:00', 1, 1, 1)");
  MustExec(pool_, "INSERT INTO d VALUES (1709647629, 'garbage', NULL, '', 0, 0, 2)");
  MustExec(pool_, "INSERT INTO d VALUES ('2024-03-05T14:07:09Z', 2.5, X'01', NULL, 2, 5, 0)");

  // The expected rows are matched by position, so the order of insertion has to be fixed by rowid.
  auto rows = All(pool_, "SELECT a, b, c, s, e, f, g FROM d ORDER BY rowid");
  ASSERT_EQ(rows.size(), 3u);
  // Column a keeps its +01:00 offset, a date alone means midnight UTC (1709596800), and the
  // time-like text in s stays a string because its column is declared text.
  const std::vector<Value> first = {
      Time::Unix(1709644029, 500'000'000, 3600),
      Time::Unix(1709596800),
      Time::Unix(1709647629, 500'000'000),
      std::string("2024-03-05 14:07:09+00:00"),
      int64_t{1},  // "bool" stays an integer
      true,        // only "boolean" becomes a bool
      int64_t{1},
  };
  EXPECT_EQ(rows[0], first);
  // Text that is no time reads as the zero Time in a date column, without an error, whereas NULL
  // stays Null.
  const std::vector<Value> second = {
      Time::Unix(1709647629), Time(), Null{}, std::string(), int64_t{0}, false, int64_t{2},
  };
  EXPECT_EQ(rows[1], second);
  // The "T...Z" form is accepted as well. In date columns a real or a blob passes through
  // unconverted, and in a boolean column any nonzero integer tested here, such as 5, is true.
  const std::vector<Value> third = {
      Time::Unix(1709647629), 2.5, Blob{{1}}, Null{}, int64_t{2}, true, int64_t{0},
  };
  EXPECT_EQ(rows[2], third);

  auto q = pool_.Query(Context::Background(), "SELECT a, b, c, s, e, f, g, a || '' FROM d", {});
  ASSERT_TRUE(q);
  // SQLite reports its own type names (TEXT, INTEGER, ...) in upper case, whatever the schema's
  // spelling; other names as written.
  const std::vector<std::string> decl = {"datetime", "DATE",    "TimeStamp", "TEXT",
                                         "bool",     "boolean", "INTEGER",   ""};
  EXPECT_EQ((*q)->DeclTypes(), decl);
  const std::vector<std::string> names = {"a", "b", "c", "s", "e", "f", "g", "a || ''"};
  EXPECT_EQ((*q)->Columns(), names);
}

// A holder's kind and content, to compare holders whole.
std::string Describe(const Holder& holder) {
  // The content is printed even when Valid is false, so a stale value left behind in an invalid
  // holder shows up as a difference.
  return std::visit(
      [](const auto& h) -> std::string {
        using H = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<H, AnyValue>) {
          // The variant index is included because values of different types can print alike, for
          // example the integer 1 and the text "1".
          return "any(" + std::to_string(h.value.index()) + ") " + FormatValue(h.value);
        } else if constexpr (std::is_same_v<H, NullInt64>) {
          return "int " + std::to_string(h.Int64) + (h.Valid ? " valid" : "");
        } else if constexpr (std::is_same_v<H, NullFloat64>) {
          return "float " + std::to_string(h.Float64) + (h.Valid ? " valid" : "");
        } else if constexpr (std::is_same_v<H, NullString>) {
          return "string " + h.String + (h.Valid ? " valid" : "");
        } else if constexpr (std::is_same_v<H, NullBool>) {
          return std::string("bool ") + (h.Bool ? "true" : "false") + (h.Valid ? " valid" : "");
        } else {
          return "time " + FormatTime(h.Time) + (h.Valid ? " valid" : "");
        }
      },
      holder);
}

TEST_F(StorageTest, ScanIntoEveryHolderKindAsConvertAssignDoes) {
  // Each column's value, read as the driver hands it, converted by ConvertAssign, must be what
  // scanning straight into a holder of each kind gives: the holder and the error text. The
  // holders start with stale content, as holders kept from an earlier row do.
  MustExec(pool_,
           "CREATE TABLE v (a datetime, s text, e bool, f boolean, g integer, r real, x blob, "
           "n numeric)");
  MustExec(pool_,
           "INSERT INTO v VALUES ('2024-03-05 14:07:09.5+01:00', 'text', 1, 1, 7, 0.5, X'0102', "
           "'12')");
  // SQLite lets a column hold other classes than its declared one: text stays text in the blob
  // column, while the literal 2 becomes 2.0 in the real column. This gives the holders mismatched
  // input to convert.
  MustExec(pool_,
           "INSERT INTO v VALUES (1709647629, '2024-03-05', 0, 0, -3, 2, 'blob as text', 1.5)");
  MustExec(pool_, "INSERT INTO v VALUES ('garbage', '1', 2, 5, 1, 1e300, X'', 't')");
  MustExec(pool_, "INSERT INTO v VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  const std::vector<Holder> stale = {
      NullInt64{42, true},
      NullFloat64{4.2, true},
      NullString{"stale", true},
      NullBool{true, true},
      NullTime{Time::Unix(1, 0, 60), true},
      AnyValue{std::string("stale")},
  };
  const std::string query = "SELECT a, s, e, f, g, r, x, n FROM v ORDER BY rowid";
  const std::vector<std::vector<Value>> rows = All(pool_, query);
  ASSERT_EQ(rows.size(), 4u);
  // Every holder kind runs the query again, and its Next calls move in step with the rows read
  // beforehand.
  for (const Holder& kind : stale) {
    auto q = pool_.Query(Context::Background(), query, {});
    ASSERT_TRUE(q) << q.error().message();
    const std::vector<std::string> columns = (*q)->Columns();
    for (const std::vector<Value>& row : rows) {
      ASSERT_TRUE((*q)->Next().value_or(false));
      for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(HolderTypeName(kind) + " from " + columns[i] + " = " + FormatValue(row[i]));
        // ConvertAssign writes in place, so it gets a copy and the stale original stays intact for
        // the next column.
        Holder want = kind;
        Error want_err = ConvertAssign(want, row[i]);
        // AnyValue in the other positions takes whatever is there, so an error can come only from
        // column i. The same row is scanned once per column, so a failed Scan must leave the row
        // readable.
        std::vector<Holder> holders(columns.size(), AnyValue{});
        holders[i] = kind;
        Error err = (*q)->Scan(holders);
        // The holders are compared after a failed conversion too: both paths must leave the same
        // content behind.
        EXPECT_EQ(Describe(holders[i]), Describe(want));
        EXPECT_EQ(err.message(), want_err
                                     ? "sql: Scan error on column index " + std::to_string(i) +
                                           ", name \"" + columns[i] + "\": " + want_err.message()
                                     : "");
      }
    }
  }
}

TEST_F(StorageTest, TimeWrittenAndReadBackKeepsItsZone) {
  MustExec(pool_, "CREATE TABLE t (at datetime NOT NULL)");
  // An offset of -12600 s is -03:30, which is not a whole hour, and Unix(0, 1) is one nanosecond
  // past the epoch, so neither minutes of the offset nor the last digit of the fraction may be
  // lost.
  const Time times[] = {Time::Unix(1709644029, 0, -12600), sys::Now(), Time::Unix(0, 1)};
  for (const Time& t : times) {
    SCOPED_TRACE(FormatTime(t));
    MustExec(pool_, "DELETE FROM t");
    MustExec(pool_, "INSERT INTO t (at) VALUES (?)", {t});
    EXPECT_EQ(One(pool_, "SELECT at FROM t"), Value(t));
  }
}

TEST_F(StorageTest, SqliteErrorsKeepSqlitesText) {
  MustExec(pool_, "CREATE TABLE p (id integer PRIMARY KEY)");
  MustExec(pool_, "CREATE TABLE t (x integer UNIQUE, p integer REFERENCES p (id))");
  EXPECT_EQ(ExecError(pool_, "SELECT * FROM projects"), "no such table: projects");
  auto q = pool_.Query(Context::Background(), "SELECT * FROM projects", {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "no such table: projects");

  // Column p is left NULL, which satisfies the foreign key although table p is empty.
  MustExec(pool_, "INSERT INTO t (x) VALUES (?)", {int64_t{1}});
  const std::vector<Value> args = {int64_t{1}};
  auto dup = pool_.Exec(Context::Background(), "INSERT INTO t (x) VALUES (?)", args);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.x");
  auto* sqlite = dup.error().as<SqliteError>();
  ASSERT_NE(sqlite, nullptr);
  // The extended code carries the primary one in its low byte: 2067 for a UNIQUE violation is 19 +
  // 8 * 256, and 19 is SQLITE_CONSTRAINT.
  EXPECT_EQ(sqlite->code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(sqlite->extended_code(), SQLITE_CONSTRAINT_UNIQUE);

  // x = 2 is unused, so the UNIQUE constraint holds and the missing parent row 99 is what fails.
  // This relies on the fixture's connection enforcing foreign keys.
  EXPECT_EQ(ExecError(pool_, "INSERT INTO t (x, p) VALUES (2, 99)"),
            "FOREIGN KEY constraint failed");
}

TEST_F(StorageTest, ExecReportsInsertIdAndChanges) {
  MustExec(pool_, "CREATE TABLE t (id integer PRIMARY KEY AUTOINCREMENT, v text)");
  ExecResult r;
  for (const char* v : {"a", "b", "c"})
    r = MustExec(pool_, "INSERT INTO t (v) VALUES (?)", {std::string(v)});
  // r holds the result of the last insert alone: id 3, and one row rather than the three of the
  // loop.
  EXPECT_EQ(r.last_insert_id, 3);
  EXPECT_EQ(r.rows_affected, 1);
  r = MustExec(pool_, "UPDATE t SET v = ? WHERE id >= ?", {std::string("z"), int64_t{2}});
  EXPECT_EQ(r.rows_affected, 2);
  // Matching no row is a success with a count of 0, and the 2 from the update before must not
  // linger.
  r = MustExec(pool_, "DELETE FROM t WHERE id = ?", {int64_t{42}});
  EXPECT_EQ(r.rows_affected, 0);
}

TEST_F(StorageTest, ArgumentCountMustMatchThePlaceholders) {
  MustExec(pool_, "CREATE TABLE t (a integer, b integer)");
  EXPECT_EQ(ExecError(pool_, "INSERT INTO t VALUES (?, ?)", {int64_t{1}}),
            "sql: expected 2 arguments, got 1");
  EXPECT_EQ(ExecError(pool_, "INSERT INTO t VALUES (?, ?)", {int64_t{1}, int64_t{2}, int64_t{3}}),
            "sql: expected 2 arguments, got 3");
  auto q = pool_.Query(Context::Background(), "SELECT * FROM t WHERE a = ?", {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "sql: expected 1 arguments, got 0");
  // Neither a missing nor a surplus argument may let the insert through; the table is still empty
  // after both attempts.
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM t"), Value(int64_t{0}));
}

TEST_F(StorageTest, ExecRunsEveryStatementOfTheText) {
  // The arguments are dealt out in order, each statement taking as many as it has placeholders:
  // CREATE none, the first INSERT 1, the second 2, hence the sum of 3.
  MustExec(pool_, "CREATE TABLE t (a integer); INSERT INTO t VALUES (?); INSERT INTO t VALUES (?);",
           {int64_t{1}, int64_t{2}});
  EXPECT_EQ(One(pool_, "SELECT sum(a) FROM t"), Value(int64_t{3}));
}

TEST_F(StorageTest, DoneContextRunsNothing) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelling before the first call means the pool's refusal is tested, not the interruption of a
  // running statement.
  cancel();
  auto r = pool_.Exec(ctx, "CREATE TABLE t (a integer)", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context canceled");
  auto q = pool_.Query(ctx, "SELECT 1", {});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "context canceled");
  auto tx = pool_.BeginTx(ctx);
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message(), "context canceled");
  // An error alone would not prove that nothing ran. The empty schema does: the CREATE TABLE never
  // took effect. This query uses a context of its own, so the pool also still works after the
  // refusals.
  EXPECT_EQ(One(pool_, "SELECT count(*) FROM sqlite_master"), Value(int64_t{0}));
}

}  // namespace
}  // namespace binkeeper::sql
