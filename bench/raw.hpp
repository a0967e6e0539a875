// The baseline: the same reads and writes written by hand against the sqlite3 C API, the way a
// careful program would: statements prepared once and kept in plain variables, reset and
// bound per call, values read into plain structs, times written and read with fixed-layout
// routines of its own, no layers in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/time.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace binkeeper::bench {

/// The statements the baseline runs, one kept slot each.
enum class RawStatement : uint8_t {
  kSelectAll,
  kSelectById,  // LIMIT 2, as Get asks for at most two
  kExists,      // LIMIT 1, as Exist asks for the first id
  kCount,       // COUNT(`projects`.`id`)
  kCountStar,
  kInsertProject,
  kInsertEntry,
  kInsertEntries,  // kBulkEntries rows in one statement, as the store's bulk create writes them
  kBegin,
  kCommit,
  kRollback,
  kUpdateUser,
  kSelectUpdated,  // the read-back of an update of one project
  kDeleteById,
};
inline constexpr size_t kRawStatements = static_cast<size_t>(RawStatement::kDeleteById) + 1;
/// The log entries of one bulk create.
inline constexpr int kBulkEntries = 1'000;

/// The text of `statement`: for the store's operations exactly what the store runs (the
/// harness checks that at start-up).
const std::string& RawText(RawStatement statement);

/// A raw connection opened as the store opens its own (same flags apart from the mutex, same
/// pragmas), with its statements prepared on first use and kept. Failures throw
/// std::runtime_error.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  /// Runs `sql` (no arguments, any number of statements).
  void Exec(const char* sql);
  /// The kept statement, reset, as every use leaves it (see Use); its bindings are those of
  /// the last use, since every use binds all of its parameters.
  sqlite3_stmt* Statement(RawStatement statement) {
    sqlite3_stmt*& kept = kept_[static_cast<size_t>(statement)];
    if (kept == nullptr) kept = Prepare(statement);
    return kept;
  }
  /// Throws with the connection's last error unless `rc` is `want`.
  void Expect(int rc, int want, std::string_view what) const {
    if (rc != want) Fail(rc, what);
  }

  sqlite3* handle() const { return db_; }

 private:
  sqlite3_stmt* Prepare(RawStatement statement);
  [[noreturn]] void Fail(int rc, std::string_view what) const;

  sqlite3* db_ = nullptr;
  std::array<sqlite3_stmt*, kRawStatements> kept_{};
};

/// Resets a kept statement at the end of a use. A statement left stepped keeps its read
/// transaction open, which would spare the next statement its locking but block writers; the
/// store ends every statement, and so does the baseline.
class Use {
 public:
  Use(RawDb& db, RawStatement statement) : stmt_(db.Statement(statement)) {}
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

/// A project row as a plain struct: what the store's record holds, without its extras.
struct RawProject {
  int64_t id = 0;
  Time create_time;
  std::string create_time_text;  // only when the time is kept as text
  std::string user, group, root_path, service_name, binary_path;
  bool move_to_target = false;
  std::string binary_target_path;  // empty for NULL, as in the record
};

/// The columns the store selects for a project.
inline constexpr std::string_view kProjectColumns =
    "`projects`.`id`, `projects`.`create_time`, `projects`.`user`, `projects`.`group`, "
    "`projects`.`root_path`, `projects`.`service_name`, `projects`.`binary_path`, "
    "`projects`.`move_to_target`, `projects`.`binary_target_path`";

/// Room for any text WriteTime writes.
inline constexpr size_t kTimeTextRoom = 48;
/// Writes `t` as the store stores times ("2024-03-05 14:07:09.5+01:00") into `out`, which has
/// room for kTimeTextRoom characters; returns the length. A fixed-layout routine, as a program
/// that owns its format writes one.
size_t WriteTime(const Time& t, char* out);
/// Reads a time the store wrote; texts of other layouts go to the store's general reader.
Time ReadTime(std::string_view text);

/// Every project, in row order; `time_as_text` keeps create_time unparsed.
std::vector<RawProject> RawAll(RawDb& db, bool time_as_text = false);
/// Reads the project with `id` into `into`; false when there is none.
bool RawGet(RawDb& db, int64_t id, RawProject& into);
/// As RawGet, preparing and finalising the statement within the call.
bool RawGetPreparedPerCall(RawDb& db, int64_t id, RawProject& into);
/// Whether a project with `id` exists.
bool RawExist(RawDb& db, int64_t id);
/// The single integer of `statement`.
int64_t RawCount(RawDb& db, RawStatement statement);
/// Sets the user of the project with `id` and reads the row back into `into`, in one
/// transaction, as the store's update of one project does; false when there is no such row.
bool RawUpdateUser(RawDb& db, int64_t id, std::string_view user, RawProject& into);
/// Deletes the project with `id`; false when there was none.
bool RawDelete(RawDb& db, int64_t id);

/// Inserts `n` projects with ids 1..n in one transaction.
void FillProjects(RawDb& db, int n);

}  // namespace binkeeper::bench
