/*
 * Runs fixed SQL texts on one SQLite connection and turns the rows into plain structs. Apart from
 * Exec and RawGetPreparedPerCall, an operation takes a kept statement through Use, which has it
 * prepared on first need and resets it when the scope ends; it binds, steps, and hands the result
 * codes to Expect, which throws. Project rows go through ReadProject and their times through
 * ReadTime, which reads WriteTime's layout itself and leaves other texts to the general parser.
 * The connection is opened without SQLite's mutex, so a RawDb and its statements belong to one
 * thread at a time.
 */
#include "raw.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/sql/time_format.hpp"

namespace binkeeper::bench {
namespace {

// What the store's connections run after opening, with its default parameters and `_fk=1`.
constexpr const char* kPragmas =
    "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = 1; PRAGMA locking_mode = NORMAL; "
    "PRAGMA synchronous = NORMAL;";

// Built on the first call and kept for the whole run, so the references RawText returns stay
// valid. Slots are indexed by the enum value, not by the order of the assignments below.
const std::array<std::string, kRawStatements>& Texts() {
  static const std::array<std::string, kRawStatements> texts = [] {
    std::array<std::string, kRawStatements> t;
    auto at = [&t](RawStatement s) -> std::string& { return t[static_cast<size_t>(s)]; };
    at(RawStatement::kSelectAll) = fmt::format("SELECT {} FROM `projects`", kProjectColumns);
    at(RawStatement::kSelectById) =
        fmt::format("SELECT {} FROM `projects` WHERE `projects`.`id` = ? LIMIT 2", kProjectColumns);
    at(RawStatement::kExists) =
        "SELECT `projects`.`id` FROM `projects` WHERE `projects`.`id` = ? LIMIT 1";
    at(RawStatement::kCount) = "SELECT COUNT(`projects`.`id`) FROM `projects`";
    at(RawStatement::kCountStar) = "SELECT COUNT(*) FROM `projects`";
    // FillProjects binds by position, so its parameter numbers 1 to 9 must follow this column
    // order.
    at(RawStatement::kInsertProject) =
        "INSERT INTO projects (id, create_time, user, `group`, root_path, service_name, "
        "binary_path, move_to_target, binary_target_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    at(RawStatement::kInsertEntry) = "INSERT INTO `logentries` (`date`, `content`) VALUES (?, ?)";
    // The bulk text names content before date, the reverse of the single insert above. Row i,
    // counted from 0, therefore takes its content from parameter 2i+1 and its date from 2i+2: row
    // 3 uses 7 and 8.
    std::string& bulk = at(RawStatement::kInsertEntries);
    bulk = "INSERT INTO `logentries` (`content`, `date`) VALUES ";
    for (int i = 0; i < kBulkEntries; ++i) bulk += i == 0 ? "(?, ?)" : ", (?, ?)";
    at(RawStatement::kBegin) = "BEGIN";
    at(RawStatement::kCommit) = "COMMIT";
    at(RawStatement::kRollback) = "ROLLBACK";
    at(RawStatement::kUpdateUser) = "UPDATE `projects` SET `user` = ? WHERE `id` = ?";
    at(RawStatement::kSelectUpdated) =
        fmt::format("SELECT {} FROM `projects` WHERE `projects`.`id` = ?", kProjectColumns);
    at(RawStatement::kDeleteById) = "DELETE FROM `projects` WHERE `projects`.`id` = ?";
    return t;
  }();
  return texts;
}

// Columns are read through their sqlite3_value, which spares the statement and connection
// checks of each sqlite3_column_* call; that value is unprotected, which is right for a
// connection used by one thread.

// Column `i` as text: the pointer SQLite hands out, null for NULL.
std::string_view TextView(sqlite3_stmt* stmt, int i) {
  // The text is asked for before its length, because sqlite3_value_text may convert the value and
  // the byte count must be that of the converted text. The view is good only until the statement
  // is stepped, reset or finalised, so callers copy or parse it at once.
  sqlite3_value* v = sqlite3_column_value(stmt, i);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_value_bytes(v))};
}

int64_t Integer(sqlite3_stmt* stmt, int i) {
  return sqlite3_value_int64(sqlite3_column_value(stmt, i));
}

// Reads a row's columns into `p`; its strings keep the room they have.
void ReadProject(sqlite3_stmt* stmt, RawProject& p, bool time_as_text) {
  // The indexes follow the order of kProjectColumns; a change there must be made here too.
  p.id = Integer(stmt, 0);
  if (time_as_text) {
    p.create_time_text.assign(TextView(stmt, 1));
  } else {
    p.create_time = ReadTime(TextView(stmt, 1));
  }
  p.user.assign(TextView(stmt, 2));
  p.group.assign(TextView(stmt, 3));
  p.root_path.assign(TextView(stmt, 4));
  p.service_name.assign(TextView(stmt, 5));
  p.binary_path.assign(TextView(stmt, 6));
  p.move_to_target = Integer(stmt, 7) != 0;
  // A NULL arrives as an empty view, and assigning it clears the string, so a reused struct does
  // not keep the path of the row before.
  p.binary_target_path.assign(TextView(stmt, 8));
}

// Steps a statement over one id that yields at most one row (more is a fault); reads it.
bool StepOne(RawDb& db, sqlite3_stmt* stmt, RawProject& into) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) {
    db.Expect(rc, SQLITE_DONE, "step");
    return false;
  }
  ReadProject(stmt, into, false);
  // The second step proves there is no further row. RawGet's text has LIMIT 2 for this: with LIMIT
  // 1 a duplicate could never show. When it throws, `into` already holds the first row.
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) throw std::runtime_error("more than one project with one id");
  db.Expect(rc, SQLITE_DONE, "step");
  return true;
}

// For statements without parameters or result rows, such as BEGIN and COMMIT; a returned row would
// count as a failure.
void Run(RawDb& db, RawStatement statement) {
  Use use(db, statement);
  db.Expect(sqlite3_step(use.get()), SQLITE_DONE, RawText(statement));
}

// Does no checking: the character must already be known to be a digit, as ReadTime makes sure
// first.
int Digit(std::string_view s, size_t i) {
  return s[i] - '0';
}

// The positions must lie inside `s`, so the caller checks the length beforehand.
bool Digits(std::string_view s, std::initializer_list<size_t> at) {
  return std::all_of(at.begin(), at.end(), [s](size_t i) { return s[i] >= '0' && s[i] <= '9'; });
}

int Two(std::string_view s, size_t i) {
  return Digit(s, i) * 10 + Digit(s, i + 1);
}

// "00" to "99": two digits in one copy.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    // The pair for v starts at 2v: 47 puts '4' at index 94 and '7' at 95.
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// `v` must be 0 to 99, as it indexes the table unchecked. Returning the place after the pair lets
// calls be nested or chained.
char* PutTwo(char* p, int v) {
  std::memcpy(p, &kPairs[2 * static_cast<size_t>(v)], 2);
  return p + 2;
}

}  // namespace

const std::string& RawText(RawStatement statement) {
  return Texts()[static_cast<size_t>(statement)];
}

RawDb::RawDb(const std::string& path) {
  // `_fk` from the store's name is left out because it is no parameter of SQLite itself; kPragmas
  // turns foreign keys on instead.
  const int rc = sqlite3_open_v2(
      ("file:" + path + "?mode=rwc&cache=private").c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Expect(rc, SQLITE_OK, "open");
  Exec(kPragmas);
}

RawDb::~RawDb() {
  // Statements go before the connection they belong to. Slots never used are still null, which
  // sqlite3_finalize accepts.
  for (sqlite3_stmt* stmt : kept_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void RawDb::Fail(int rc, std::string_view what) const {
  // SQLite leaves the handle null when it cannot allocate one; the message then comes from the
  // code alone.
  throw std::runtime_error(
      fmt::format("raw {}: {}", what, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

void RawDb::Exec(const char* sql) {
  Expect(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

// Throws before Statement stores anything, so a slot whose preparation failed stays null and is
// tried again on the next use.
sqlite3_stmt* RawDb::Prepare(RawStatement statement) {
  const std::string& text = RawText(statement);
  sqlite3_stmt* stmt = nullptr;
  Expect(sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr),
         SQLITE_OK, text);
  return stmt;
}

Use::~Use() {
  // The result is ignored because reset only repeats the error of the last step, which Expect has
  // already seen.
  sqlite3_reset(stmt_);
}

size_t WriteTime(const Time& t, char* out) {
  const Civil c = t.ToCivil();
  const int32_t offset = t.Offset();
  // The fast path writes the year as two pairs and the offset hours as one, so values needing more
  // digits must leave here.
  if (c.year < 0 || c.year > 9999 || offset <= -100 * 3600 || offset >= 100 * 3600) {
    // Outside four-digit years and two-digit offsets: never in what the benchmarks write.
    const std::string text = sql::FormatTime(t);
    const size_t n = std::min(text.size(), kTimeTextRoom);
    std::memcpy(out, text.data(), n);
    return n;
  }
  char* p = out;
  const int year = static_cast<int>(c.year);
  // 2024 is written as 20 and 24, and year 7 as 00 and 07, which keeps four digits.
  p = PutTwo(p, year / 100);
  p = PutTwo(p, year % 100);
  *p++ = '-';
  p = PutTwo(p, c.month);
  *p++ = '-';
  p = PutTwo(p, c.day);
  *p++ = ' ';
  p = PutTwo(p, c.hour);
  *p++ = ':';
  p = PutTwo(p, c.minute);
  *p++ = ':';
  p = PutTwo(p, c.second);
  if (c.nanosecond != 0) {
    *p++ = '.';
    // Nine digits are one single digit and four pairs. 120,034,000 gives 1, then 20, 03, 40 and
    // 00, and trimming leaves ".120034". The trim stops before the dot because a non-zero value
    // has a non-zero digit.
    const int32_t n = c.nanosecond;
    const int32_t low = n % 100'000'000;
    *p = static_cast<char>('0' + n / 100'000'000);
    p = PutTwo(PutTwo(PutTwo(PutTwo(p + 1, low / 1'000'000), low / 10'000 % 100), low / 100 % 100),
               low % 100);
    while (p[-1] == '0') --p;  // no trailing zeros
  }
  *p++ = offset < 0 ? '-' : '+';
  // The sign is already written, and division of a negative number would give negative pairs. An
  // offset of -12600 becomes 12600, hence 03 and 30: "-03:30".
  const int32_t magnitude = offset < 0 ? -offset : offset;
  p = PutTwo(p, magnitude / 3600);
  *p++ = ':';
  p = PutTwo(p, magnitude / 60 % 60);
  return static_cast<size_t>(p - out);
}

Time ReadTime(std::string_view s) {
  // "YYYY-MM-DD HH:MM:SS", an optional fraction of one to nine digits, "±HH:MM".
  const size_t n = s.size();
  // The shortest text has 19 characters of date and time plus 6 of offset, 25; a dot and nine
  // digits make 35. The length is tested first, which keeps the indexes after it in range. The
  // offset is found from the end, since the fraction varies in length.
  if (n < 25 || n > 35 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':' || s[n - 3] != ':' || (s[n - 6] != '+' && s[n - 6] != '-') ||
      !Digits(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, n - 5, n - 4, n - 2, n - 1})) {
    return sql::ParseTime(s);
  }
  int32_t nanos = 0;
  if (n > 25) {
    // 26 characters would be a dot with no digit behind it.
    if (s[19] != '.' || n == 26) return sql::ParseTime(s);
    int digits = 0;
    for (size_t i = 20; i < n - 6; ++i, ++digits) {
      if (s[i] < '0' || s[i] > '9') return sql::ParseTime(s);
      nanos = nanos * 10 + Digit(s, i);
    }
    // Scales the fraction to nanoseconds: ".5" gives 5 after one digit, and eight multiplications
    // make it 500,000,000. Nine digits at most keep the value within int32_t.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  Civil c;
  c.year = Two(s, 0) * 100 + Two(s, 2);
  c.month = Two(s, 5);
  c.day = Two(s, 8);
  c.hour = Two(s, 11);
  c.minute = Two(s, 14);
  c.second = Two(s, 17);
  c.nanosecond = nanos;
  const int offset_hours = Two(s, n - 5);
  const int offset_minutes = Two(s, n - 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  // The month is tested before it indexes kDays. In February of a leap year the comparison adds 1,
  // so 29 passes in 2024 and not in 2023.
  if (c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > kDays[c.month - 1] + (c.month == 2 && leap) || c.hour > 23 || c.minute > 59 ||
      c.second > 59 || offset_hours > 24 || offset_minutes > 59) {
    return sql::ParseTime(s);  // out of range: the general reader gives the zero time
  }
  const int32_t offset = (offset_hours * 3600 + offset_minutes * 60) * (s[n - 6] == '-' ? -1 : 1);
  return Time::FromCivil(c, offset);
}

std::vector<RawProject> RawAll(RawDb& db, bool time_as_text) {
  Use use(db, RawStatement::kSelectAll);
  sqlite3_stmt* stmt = use.get();
  std::vector<RawProject> out;
  int rc;
  // `rc` outlives the loop so that a scan broken off by an error is told apart from one that
  // reached its end.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ReadProject(stmt, out.emplace_back(), time_as_text);
  }
  db.Expect(rc, SQLITE_DONE, "step");
  return out;
}

// When there is no such row, `into` keeps its earlier content.
bool RawGet(RawDb& db, int64_t id, RawProject& into) {
  Use use(db, RawStatement::kSelectById);
  db.Expect(sqlite3_bind_int64(use.get(), 1, id), SQLITE_OK, "bind");
  return StepOne(db, use.get(), into);
}

bool RawGetPreparedPerCall(RawDb& db, int64_t id, RawProject& into) {
  const std::string& text = RawText(RawStatement::kSelectById);
  sqlite3_stmt* stmt = nullptr;
  db.Expect(
      sqlite3_prepare_v2(db.handle(), text.c_str(), static_cast<int>(text.size()), &stmt, nullptr),
      SQLITE_OK, text);
  // The statement is not a kept one, so no Use looks after it and both ways out must finalise it.
  try {
    db.Expect(sqlite3_bind_int64(stmt, 1, id), SQLITE_OK, "bind");
    const bool found = StepOne(db, stmt, into);
    sqlite3_finalize(stmt);
    return found;
  } catch (...) {
    sqlite3_finalize(stmt);
    throw;
  }
}

bool RawExist(RawDb& db, int64_t id) {
  Use use(db, RawStatement::kExists);
  sqlite3_stmt* stmt = use.get();
  db.Expect(sqlite3_bind_int64(stmt, 1, id), SQLITE_OK, "bind");
  // The row itself is the answer; its column is not read.
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) db.Expect(rc, SQLITE_DONE, "step");
  return rc == SQLITE_ROW;
}

int64_t RawCount(RawDb& db, RawStatement statement) {
  Use use(db, statement);
  sqlite3_stmt* stmt = use.get();
  // An aggregate without GROUP BY yields one row even for an empty table, so no row is an error
  // here. The value is read before `use` resets the statement.
  db.Expect(sqlite3_step(stmt), SQLITE_ROW, "step");
  return sqlite3_column_int64(stmt, 0);
}

bool RawUpdateUser(RawDb& db, int64_t id, std::string_view user, RawProject& into) {
  // BEGIN stands outside the try: if it fails, this call has no transaction to roll back.
  Run(db, RawStatement::kBegin);
  bool found = false;
  try {
    {
      // The inner scope resets the update before the read-back and the end of the transaction.
      Use update(db, RawStatement::kUpdateUser);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so `user` must stay alive
      // until the step is done. The next use binds a new text before stepping.
      db.Expect(sqlite3_bind_text(update.get(), 1, user.data(), static_cast<int>(user.size()),
                                  SQLITE_STATIC),
                SQLITE_OK, "bind");
      db.Expect(sqlite3_bind_int64(update.get(), 2, id), SQLITE_OK, "bind");
      db.Expect(sqlite3_step(update.get()), SQLITE_DONE, "update");
    }
    // Counts the rows the update matched, even if the user was already the same; 0 means the id
    // does not exist.
    if (sqlite3_changes(db.handle()) == 1) {
      Use read(db, RawStatement::kSelectUpdated);
      db.Expect(sqlite3_bind_int64(read.get(), 1, id), SQLITE_OK, "bind");
      found = StepOne(db, read.get(), into);
    }
  } catch (...) {
    Run(db, RawStatement::kRollback);
    throw;
  }
  // Without a matching row there is nothing to keep, so the transaction is rolled back.
  Run(db, found ? RawStatement::kCommit : RawStatement::kRollback);
  return found;
}

// Opens no transaction of its own; outside one, SQLite commits the delete by itself when the
// statement completes.
bool RawDelete(RawDb& db, int64_t id) {
  Use use(db, RawStatement::kDeleteById);
  db.Expect(sqlite3_bind_int64(use.get(), 1, id), SQLITE_OK, "bind");
  db.Expect(sqlite3_step(use.get()), SQLITE_DONE, "delete");
  return sqlite3_changes(db.handle()) == 1;
}

void FillProjects(RawDb& db, int n) {
  // One transaction for all rows spares a commit per insert.
  db.Exec("BEGIN");
  Use use(db, RawStatement::kInsertProject);
  sqlite3_stmt* stmt = use.get();
  for (int i = 1; i <= n; ++i) {
    // Texts of the lengths a real store holds, so that some fit a short string and some not.
    const std::string time = sql::FormatTime(Time::Unix(1709644029 + i, 0, 3600));
    const std::string user = fmt::format("user{}", i % 50);
    const std::string root = fmt::format("/srv/projects/project-{}", i);
    const std::string service = fmt::format("project-{}.service", i);
    const std::string target = fmt::format("/usr/local/bin/project-{}", i);
    auto text = [&](int index, std::string_view value) {
      // SQLITE_TRANSIENT has SQLite copy the text, so no binding points into strings that end with
      // the iteration.
      db.Expect(sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT),
                SQLITE_OK, "bind");
    };
    db.Expect(sqlite3_bind_int64(stmt, 1, i), SQLITE_OK, "bind");
    text(2, time);
    text(3, user);
    text(4, "www-data");
    text(5, root);
    text(6, service);
    text(7, "./cmd/server");
    db.Expect(sqlite3_bind_int64(stmt, 8, i % 2), SQLITE_OK, "bind");
    // Even ids get a target path and odd ones NULL. The NULL must be bound explicitly because a
    // reset keeps bindings: id 3 would otherwise be stored with the path of project 2.
    if (i % 2 == 0) {
      text(9, target);
    } else {
      db.Expect(sqlite3_bind_null(stmt, 9), SQLITE_OK, "bind");
    }
    db.Expect(sqlite3_step(stmt), SQLITE_DONE, "insert");
    // A statement that has been stepped refuses new bindings until it is reset, so this must come
    // before the next row.
    sqlite3_reset(stmt);
  }
  db.Exec("COMMIT");
}

}  // namespace binkeeper::bench
