// The built executable against its compiled-in state path: each run happens in a private
// mount namespace where a temporary directory is mounted on /var/lib and an empty file system
// on /var/cache, so that the host's /var/lib/binkeeper and /var/cache/binkeeper are never
// touched; and the database file it leaves, read back through the
// sqlite3 C API.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/subprocess.hpp"

namespace binkeeper::testing {

/// Runs the shell text `script` with `varlib` mounted on /var/lib, and an empty /var/cache
/// (where the pass keeps users' Go caches), in a mount namespace of its own; the script sees `args`
/// as "$@" and the environment of this process with `env` applied. By default it runs `args` as the
/// command.
inline ProcessResult InPrivateVarLib(const std::string& varlib,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env = {},
                                     const std::string& script = "exec \"$@\"",
                                     std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> command = {"unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "sh",
                                      "-c",
                                      "mount --bind \"$0\" /var/lib && "
                                      "mount -t tmpfs -o mode=0755 tmpfs /var/cache && " +
                                          script,
                                      varlib};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command, EnvironmentWith(env), {}, timeout);
}

/// Why the tests of the fixed path cannot run here, or empty when they can: they need a
/// private mount namespace (root with CAP_SYS_ADMIN).
inline std::string PrivateVarLibUnavailable(const std::string& varlib) {
  const ProcessResult probe = InPrivateVarLib(varlib, {"true"});
  if (probe.status == 0) return "";
  return "no private mount namespace here (unshare --mount needs root and CAP_SYS_ADMIN): " +
         probe.err;
}

/// The rows of a query on the database file at `path`, each as its columns' text (NULL as
/// "NULL"), byte for byte. Fails the test when the file cannot be read.
inline std::vector<std::vector<std::string>> QueryRows(const std::string& path,
                                                       const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.push_back(t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt, c)))
                        : "NULL");
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
  } else {
    ADD_FAILURE() << text << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

/// The rows of a query on the file at `path`, each as its columns joined by "|".
inline std::vector<std::string> Query(const std::string& path, const std::string& text) {
  std::vector<std::string> joined;
  for (const auto& row : QueryRows(path, text)) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) line += (c > 0 ? "|" : "") + row[c];
    joined.push_back(line);
  }
  return joined;
}

}  // namespace binkeeper::testing
