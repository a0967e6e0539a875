// The baseline: the same reads and writes written by hand against the sqlite3 C API, the best
// way it allows (statements prepared once and kept, plain structs, no layers in between).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/time.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace binkeeper::bench {

/// A raw connection opened as the store opens its own (same flags apart from the mutex, same
/// pragmas), with statements kept prepared by their text. Failures throw std::runtime_error.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  /// Runs `sql` (no arguments, any number of statements).
  void Exec(const char* sql);
  /// The statement for `text`, prepared on first use and kept; reset and unbound, as every
  /// use leaves it (see Use).
  sqlite3_stmt* Kept(const std::string& text);
  /// Throws with the connection's last error unless `rc` is `want`.
  void Expect(int rc, int want, std::string_view what) const;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};

/// Resets a kept statement at the end of a use. A statement left stepped keeps its read
/// transaction open, which would spare the next statement its locking but block writers; the
/// store ends every statement, and so does the baseline.
class Use {
 public:
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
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

/// The statements the store runs for the reads; the harness checks them against the store's
/// own at start-up.
inline constexpr std::string_view kProjectColumns =
    "`projects`.`id`, `projects`.`create_time`, `projects`.`user`, `projects`.`group`, "
    "`projects`.`root_path`, `projects`.`service_name`, `projects`.`binary_path`, "
    "`projects`.`move_to_target`, `projects`.`binary_target_path`";
std::string SelectAllProjects();
std::string SelectProjectById();  // LIMIT 2, as Get asks for at most two
std::string SelectIdExists();     // LIMIT 1, as Exist asks for the first id
std::string CountProjects();      // COUNT(`projects`.`id`)
inline constexpr std::string_view kCountStar = "SELECT COUNT(*) FROM `projects`";

/// Every project, in row order; `time_as_text` keeps create_time unparsed.
std::vector<RawProject> RawAll(RawDb& db, bool time_as_text = false);
/// The project with `id`, or none.
std::optional<RawProject> RawGet(RawDb& db, int64_t id);
/// As RawGet, preparing and finalising the statement within the call.
std::optional<RawProject> RawGetPreparedPerCall(RawDb& db, int64_t id);
/// Whether a project with `id` exists.
bool RawExist(RawDb& db, int64_t id);
/// The single integer of `statement`.
int64_t RawCount(RawDb& db, const std::string& statement);

/// Inserts `n` projects with ids 1..n in one transaction.
void FillProjects(RawDb& db, int n);

}  // namespace binkeeper::bench
