// The store scope of the store-using commands: open the database named by the Env, run the
// command's store work with a background context, and close the store on every way out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/cmd.hpp"
#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "runner/runner.hpp"
#include "store/client.hpp"

namespace binkeeper::cmd {

/// The store driver's name.
inline constexpr std::string_view kDriverName = "sqlite3";

/// The connection string of `db_file`: read-write, created when missing, a private cache and
/// foreign keys enforced.
std::string DataSourceName(std::string_view db_file);

/// The store work of a command.
using StoreWork = std::function<Error(store::Client& client, const Context& ctx)>;

/// The check that `cron` and `start` make before they run anything: the state directory and
/// the database file, where they exist, must belong to this process's user (root in real
/// use) and be writable by no one else, else the projects the pass builds as their users
/// could be anyone's choosing. The error names the path, its owner and mode and the fix.
/// A database file that passes and that group or others may read is then made its owner's
/// alone (0600): whoever can open it can lock it and stall the pass's writes.
Error CheckStateIsPrivate(const Env& env);

/// Makes the database file its owner's alone (0600), creating it empty when it is missing;
/// a PathError when that fails.
Error MakeStatePrivate(const Env& env);

/// "permission denied: <file> is root's alone; run binkeeper <command> as root" when this
/// process may not read the database file (nor write it, with `write`); nothing when it
/// may, or when the file is missing or cannot be looked up (the store then says why).
Error CheckStateAccess(const Env& env, std::string_view command, bool write);

/// The file in the state directory that a pass holds a lock on.
std::string PassLockFile(const Env& env);

/// The pass's options taken from `env`: its cache directory, its build time limit (an error
/// naming BINKEEPER_BUILD_TIMEOUT when that is no positive duration) and the lock file in the
/// state directory.
Result<runner::Options> RunnerOptions(const Env& env);

/// The check that `cron` and `start` make before they open the store, reading without
/// writing or creating anything: the database file exists and holds binkeeper's tables.
/// Where the directory, the file or a table is missing: "failed opening connection to sqlite:
/// <reason>: <file> (binkeeper setup creates it)"; any other failure of reading the file
/// comes back as SQLite reports it ("file is not a database").
Error CheckStateIsSetUp(const Env& env);

/// For `list` and `add` before their first statement, which would make a missing database
/// file: the store's own error for a file it cannot open (SQLITE_CANTOPEN, "unable to open
/// database file") when the file is missing, else no error.
Error StateFileMissing(const Env& env);

/// `err`, a failure of the store of `list` or `add`, with the database file named and, where
/// the file or a table is missing, "(binkeeper setup creates it)"; other errors unchanged.
Error NameStateFile(Error err, const Env& env);

/// Opens the store of `env`, runs `work` with a background context and closes the store
/// whatever happens (its close error is ignored). Returns "failed opening connection to
/// sqlite: %v" when opening fails, else the work's error unchanged.
Error WithStore(const Env& env, const StoreWork& work);

}  // namespace binkeeper::cmd
