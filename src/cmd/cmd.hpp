// The binkeeper command front end: the environment that the commands run in and the entry
// that runs a command line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace binkeeper::cmd {

/// The program's name, the root of the command tree.
inline constexpr std::string_view kProgramName = "binkeeper";
/// The state directory that holds the database.
inline constexpr std::string_view kStateDir = "/var/lib/binkeeper";
/// The database file inside the state directory.
inline constexpr std::string_view kDatabaseFile = "/var/lib/binkeeper/binkeeper.dat";

/// What the commands take from the process. `main` fills it with the real streams, paths and
/// user id; tests give string streams and a temporary directory.
struct Env {
  std::ostream* out = nullptr;  ///< standard output
  std::ostream* err = nullptr;  ///< standard error
  std::string state_dir = std::string(kStateDir);
  std::string db_file = std::string(kDatabaseFile);
  std::function<unsigned()> real_uid = {};  ///< the process's real user id
  /// Where the pass keeps the private Go caches of users without a home of their own.
  std::string cache_dir = "/var/cache/binkeeper";
  /// How long a build may run, in Go's duration notation ("90m"); none: an hour.
  std::optional<std::string> build_timeout = std::nullopt;
  /// How long `start` waits before its first pass and between the ticks of later ones.
  std::chrono::nanoseconds pass_period = std::chrono::hours(24);
};

/// Runs the command line `args` (without the program's name) and returns the exit status:
/// 0 on success, 1 when the parser or the command reported an error (already written to
/// `*env.err`). Throws std::invalid_argument when `env` has no streams. The command records
/// and flag variables are shared, so runs go one after another, never at the same time.
int Execute(std::span<const std::string> args, Env& env);

}  // namespace binkeeper::cmd
