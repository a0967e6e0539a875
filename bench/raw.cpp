#include "raw.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include <fmt/format.h>

#include "lib/sql/time_format.hpp"

namespace binkeeper::bench {
namespace {

// What the store's connections run after opening, with its default parameters and `_fk=1`.
constexpr const char* kPragmas =
    "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = 1; PRAGMA locking_mode = NORMAL; "
    "PRAGMA synchronous = NORMAL;";

std::string Text(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
}

std::string_view TextView(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return text == nullptr
             ? std::string_view()
             : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
}

RawProject ReadProject(sqlite3_stmt* stmt, bool time_as_text) {
  RawProject p;
  p.id = sqlite3_column_int64(stmt, 0);
  if (time_as_text) {
    p.create_time_text = Text(stmt, 1);
  } else {
    p.create_time = sql::ParseTime(TextView(stmt, 1));
  }
  p.user = Text(stmt, 2);
  p.group = Text(stmt, 3);
  p.root_path = Text(stmt, 4);
  p.service_name = Text(stmt, 5);
  p.binary_path = Text(stmt, 6);
  p.move_to_target = sqlite3_column_int64(stmt, 7) != 0;
  p.binary_target_path = Text(stmt, 8);
  return p;
}

std::optional<RawProject> StepGet(RawDb& db, sqlite3_stmt* stmt, int64_t id) {
  db.Expect(sqlite3_bind_int64(stmt, 1, id), SQLITE_OK, "bind");
  std::optional<RawProject> found;
  int rc;
  int rows = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (rows++ == 0) found = ReadProject(stmt, false);
  }
  db.Expect(rc, SQLITE_DONE, "step");
  if (rows > 1) throw std::runtime_error("more than one project with one id");
  return found;
}

}  // namespace

RawDb::RawDb(const std::string& path) {
  const int rc = sqlite3_open_v2(
      ("file:" + path + "?mode=rwc&cache=private").c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Expect(rc, SQLITE_OK, "open");
  Exec(kPragmas);
}

RawDb::~RawDb() {
  for (auto& [text, stmt] : kept_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void RawDb::Expect(int rc, int want, std::string_view what) const {
  if (rc == want) return;
  throw std::runtime_error(
      fmt::format("raw {}: {}", what, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

void RawDb::Exec(const char* sql) {
  Expect(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

sqlite3_stmt* RawDb::Kept(const std::string& text) {
  auto it = kept_.find(text);
  if (it == kept_.end()) {
    sqlite3_stmt* stmt = nullptr;
    Expect(sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr),
           SQLITE_OK, text);
    it = kept_.emplace(text, stmt).first;
  }
  return it->second;
}

Use::~Use() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string SelectAllProjects() {
  return fmt::format("SELECT {} FROM `projects`", kProjectColumns);
}

std::string SelectProjectById() {
  return fmt::format("SELECT {} FROM `projects` WHERE `projects`.`id` = ? LIMIT 2",
                     kProjectColumns);
}

std::string SelectIdExists() {
  return "SELECT `projects`.`id` FROM `projects` WHERE `projects`.`id` = ? LIMIT 1";
}

std::string CountProjects() {
  return "SELECT COUNT(`projects`.`id`) FROM `projects`";
}

std::vector<RawProject> RawAll(RawDb& db, bool time_as_text) {
  static const std::string kText = SelectAllProjects();
  Use use(db.Kept(kText));
  sqlite3_stmt* stmt = use.get();
  std::vector<RawProject> out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(ReadProject(stmt, time_as_text));
  db.Expect(rc, SQLITE_DONE, "step");
  return out;
}

std::optional<RawProject> RawGet(RawDb& db, int64_t id) {
  static const std::string kText = SelectProjectById();
  Use use(db.Kept(kText));
  return StepGet(db, use.get(), id);
}

std::optional<RawProject> RawGetPreparedPerCall(RawDb& db, int64_t id) {
  static const std::string kText = SelectProjectById();
  sqlite3_stmt* stmt = nullptr;
  db.Expect(sqlite3_prepare_v2(db.handle(), kText.c_str(), static_cast<int>(kText.size()), &stmt,
                               nullptr),
            SQLITE_OK, kText);
  try {
    auto found = StepGet(db, stmt, id);
    sqlite3_finalize(stmt);
    return found;
  } catch (...) {
    sqlite3_finalize(stmt);
    throw;
  }
}

bool RawExist(RawDb& db, int64_t id) {
  static const std::string kText = SelectIdExists();
  Use use(db.Kept(kText));
  sqlite3_stmt* stmt = use.get();
  db.Expect(sqlite3_bind_int64(stmt, 1, id), SQLITE_OK, "bind");
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) db.Expect(rc, SQLITE_DONE, "step");
  return rc == SQLITE_ROW;
}

int64_t RawCount(RawDb& db, const std::string& statement) {
  Use use(db.Kept(statement));
  sqlite3_stmt* stmt = use.get();
  db.Expect(sqlite3_step(stmt), SQLITE_ROW, "step");
  return sqlite3_column_int64(stmt, 0);
}

void FillProjects(RawDb& db, int n) {
  db.Exec("BEGIN");
  Use use(db.Kept(
      "INSERT INTO projects (id, create_time, user, `group`, root_path, service_name, "
      "binary_path, move_to_target, binary_target_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  sqlite3_stmt* stmt = use.get();
  for (int i = 1; i <= n; ++i) {
    // Texts of the lengths a real store holds, so that some fit a short string and some not.
    const std::string time = sql::FormatTime(Time::Unix(1709644029 + i, 0, 3600));
    const std::string user = fmt::format("user{}", i % 50);
    const std::string root = fmt::format("/srv/projects/project-{}", i);
    const std::string service = fmt::format("project-{}.service", i);
    const std::string target = fmt::format("/usr/local/bin/project-{}", i);
    auto text = [&](int index, const std::string& value) {
      db.Expect(sqlite3_bind_text(stmt, index, value.c_str(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT),
                SQLITE_OK, "bind");
    };
    db.Expect(sqlite3_bind_int64(stmt, 1, i), SQLITE_OK, "bind");
    text(2, time);
    text(3, user);
    text(4, std::string("www-data"));
    text(5, root);
    text(6, service);
    text(7, std::string("./cmd/server"));
    db.Expect(sqlite3_bind_int64(stmt, 8, i % 2), SQLITE_OK, "bind");
    if (i % 2 == 0) {
      text(9, target);
    } else {
      db.Expect(sqlite3_bind_null(stmt, 9), SQLITE_OK, "bind");
    }
    db.Expect(sqlite3_step(stmt), SQLITE_DONE, "insert");
    sqlite3_reset(stmt);
  }
  db.Exec("COMMIT");
}

}  // namespace binkeeper::bench
