#include "cmd/store_scope.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "lib/base/format.hpp"
#include "lib/sql/sqlite.hpp"
#include "lib/sys/duration.hpp"
#include "lib/sys/fs.hpp"

namespace binkeeper::cmd {

namespace {

Error CheckPrivate(const std::string& path, mode_t fixed_mode) {
  struct stat st {};
  // What does not exist yet is for setup to make, or for the store to report.
  if (::stat(path.c_str(), &st) != 0) return Error();
  const uid_t self = ::geteuid();
  const bool owner_ok = st.st_uid == 0 || (self != 0 && st.st_uid == self);
  if (owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return Error();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  char fixed[8];
  std::snprintf(fixed, sizeof fixed, "%o", static_cast<unsigned>(fixed_mode));
  return NewError("refusing to run: " + path + " is owned by uid " + std::to_string(st.st_uid) +
                  " with mode " + mode +
                  ", so others could change what is built as whom; make it root's and "
                  "writable by root alone: chown root:root " +
                  path + " && chmod " + fixed + " " + path);
}

// Takes group's and others' rights to the database file away. Any process that may open the
// file may also lock it, without any SQL (a read lock on one byte of it stops every commit),
// so only root opens it at all. Through a descriptor, in a directory only root can write.
Error KeepToOwner(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Error() : Error::Make<sys::PathError>("open", path, errno);
  struct stat st {};
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = Error::Make<sys::PathError>("stat", path, errno);
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) {
    err = Error::Make<sys::PathError>("chmod", path, errno);
  }
  ::close(fd);
  return err;
}

}  // namespace

Error CheckStateIsPrivate(const Env& env) {
  BK_TRY(CheckPrivate(env.state_dir, 0755));
  BK_TRY(CheckPrivate(env.db_file, 0600));
  return KeepToOwner(env.db_file);
}

Error MakeStatePrivate(const Env& env) {
  // Made here rather than by the store's first statement, which would make it readable by
  // all until a chmod, long enough for anyone to open it and keep it open.
  const int fd =
      ::open(env.db_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return Error::Make<sys::PathError>("open", env.db_file, errno);
  if (fd >= 0) {
    const bool exact = ::fchmod(fd, 0600) == 0;
    const int err = errno;
    ::close(fd);
    if (!exact) return Error::Make<sys::PathError>("chmod", env.db_file, err);
    return Error();
  }
  return KeepToOwner(env.db_file);
}

Error CheckStateAccess(const Env& env, std::string_view command, bool write) {
  if (::faccessat(AT_FDCWD, env.db_file.c_str(), write ? R_OK | W_OK : R_OK, AT_EACCESS) == 0 ||
      errno != EACCES) {
    return Error();
  }
  return NewError("permission denied: " + env.db_file + " is root's alone; run binkeeper " +
                  std::string(command) + " as root");
}

std::string PassLockFile(const Env& env) {
  return env.state_dir + "/pass.lock";
}

Result<runner::Options> RunnerOptions(const Env& env) {
  runner::Options options{.cache_dir = env.cache_dir, .lock_file = PassLockFile(env)};
  if (env.build_timeout) {
    auto timeout = sys::ParseDuration(*env.build_timeout);
    if (timeout && timeout->count() <= 0) {
      timeout = std::unexpected(NewError("the time limit must be positive"));
    }
    if (!timeout) {
      return std::unexpected(
          Wrap(timeout.error(), "BINKEEPER_BUILD_TIMEOUT=" + Quote(*env.build_timeout)));
    }
    options.build_timeout = *timeout;
  }
  return options;
}

namespace {

constexpr std::string_view kSetupHint = " (binkeeper setup creates it)";

Error NotSetUp(std::string_view reason, const Env& env) {
  return NewError("failed opening connection to sqlite: " + std::string(reason) + ": " +
                  env.db_file + std::string(kSetupHint));
}

bool FileIsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Closes a read-only connection on every way out.
struct ReadOnlyDb {
  sqlite3* db = nullptr;
  ReadOnlyDb() = default;
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  ~ReadOnlyDb() { sqlite3_close(db); }
  Error Failure() const {
    return Error::Make<sql::SqliteError>(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  }
};

}  // namespace

Error CheckStateIsSetUp(const Env& env) {
  // The store's connection would make a missing file, and a pass would then fail a day later
  // on its empty tables; nothing is made here.
  if (FileIsMissing(env.db_file)) return NotSetUp("unable to open database file", env);
  ReadOnlyDb conn;
  if (sqlite3_open_v2(env.db_file.c_str(), &conn.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return conn.Failure();
  }
  // A pass may be writing the file this moment.
  sqlite3_busy_timeout(conn.db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.db,
                         "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('projects', 'logentries')",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return conn.Failure();
  }
  bool projects = false;
  bool logentries = false;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::string_view name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    projects = projects || name == "projects";
    logentries = logentries || name == "logentries";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return conn.Failure();
  if (!projects) return NotSetUp("no such table: projects", env);
  if (!logentries) return NotSetUp("no such table: logentries", env);
  return Error();
}

Error StateFileMissing(const Env& env) {
  if (!FileIsMissing(env.db_file)) return Error();
  return Error::Make<sql::SqliteError>(SQLITE_CANTOPEN, "unable to open database file");
}

Error NameStateFile(Error err, const Env& env) {
  if (!err) return err;
  const auto* sqlite = err.as<sql::SqliteError>();
  const bool no_table = err.message().starts_with("no such table: ");
  if ((sqlite == nullptr || sqlite->code() != SQLITE_CANTOPEN) && !no_table) return err;
  // A file that is there but cannot be opened (no right to it) is named without the hint.
  const bool missing = no_table || FileIsMissing(env.db_file);
  return WrapWithText(err, err.message() + ": " + env.db_file +
                               (missing ? std::string(kSetupHint) : std::string()));
}

std::string DataSourceName(std::string_view db_file) {
  return "file:" + std::string(db_file) + "?mode=rwc&cache=private&_fk=1";
}

Error WithStore(const Env& env, const StoreWork& work) {
  auto client = store::Open(kDriverName, DataSourceName(env.db_file));
  if (!client) {
    return NewError("failed opening connection to sqlite: " + client.error().message());
  }
  // Closed on every way out, also when the work throws through an X form.
  struct Closer {
    store::Client& client;
    ~Closer() { (void)client.Close(); }
  } closer{*client};
  return work(*client, Context::Background());
}

}  // namespace binkeeper::cmd
