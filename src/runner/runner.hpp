// The rebuild pass: for every watched project, compare the Go version its program was built
// with against the installed toolchain's, and where they differ rebuild the program from the
// package it was built from into a new file beside it, check that file, give it to the
// project's user and group, put it in the program's place, and store what the build printed.
// Everything the pass runs for a project runs as that project's user with the user's own
// groups, within a time limit; the project's group reaches only the program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/sys/process.hpp"
#include "store/client.hpp"

namespace binkeeper::runner {

/// The cache directory used when none is given.
inline constexpr std::string_view kDefaultCacheDir = "/var/cache/binkeeper";
/// How long a build may take unless told otherwise.
inline constexpr std::chrono::nanoseconds kDefaultBuildTimeout = std::chrono::hours(1);
/// How long a probe or "go list" may take.
inline constexpr std::chrono::nanoseconds kProgramTimeout = std::chrono::minutes(1);
/// How much of a build's output a log entry keeps: the last 64 KiB.
inline constexpr size_t kLogLimit = 64 * 1024;
/// How long the log entry of a rebuild waits for a store that another process is writing.
inline constexpr std::chrono::nanoseconds kLogWriteWait = std::chrono::minutes(1);

/// What a pass needs besides the store.
struct Options {
  /// Where users whose home is not a directory of theirs get their private Go caches.
  std::string cache_dir = std::string(kDefaultCacheDir);
  /// How long one build may run before its process group is killed.
  std::chrono::nanoseconds build_timeout = kDefaultBuildTimeout;
  /// A file that a pass holds an exclusive lock on, so that two passes never overlap; none
  /// when empty.
  std::string lock_file = "";
};

class Runner {
 public:
  /// A runner over `client`: a copy that shares its driver, which the caller closes.
  explicit Runner(const store::Client& client, Options options = {})
      : client_(client), options_(std::move(options)) {}

  /// One pass over all projects, in the order the store returns them, under the lock file
  /// when there is one (waiting for another pass to end first). A project that fails (its
  /// user or group unknown, a probe or build failing or running out of time, a built file
  /// that cannot be given to the project's user and group) does not stop the others: the
  /// pass then fails with one line per failed project, "project <id> (<program path>): " and
  /// the failure. The store's errors, a failing toolchain probe and a lock that cannot be
  /// taken end the pass at once.
  Error Run();

 private:
  /// The build's output when `project` was stale and its program has been replaced by a
  /// checked, re-owned build; none when it was up to date; the project's failure otherwise,
  /// with the program as it was.
  Result<std::optional<std::string>> rebuildIfStale(const store::Project& project,
                                                    const std::string& current,
                                                    const std::string& cwd);
  /// Stores a rebuild's log entry, waiting out a store that another process is writing.
  Error saveLogentry(const std::shared_ptr<store::Project>& project, std::string content);

  store::Client client_;  // shares the caller's driver; never closed here
  Options options_;
};

/// A runner over `client`.
inline Runner NewRunner(const store::Client& client, Options options = {}) {
  return Runner(client, std::move(options));
}

/// What the probe of a program tells.
struct ProgramInfo {
  std::string version;  ///< the Go release that built it: "go1.21.4"
  /// The main package it was built from ("example.com/server/cmd/run"); empty when its build
  /// information names none, or names loose files ("command-line-arguments").
  std::string package;
  /// Its build information says it was built from loose files, not from a package.
  bool loose_files = false;
};

/// What "go list" tells of the package in a project's root.
struct RootPackage {
  std::string name;         ///< the package clause: "main"
  std::string import_path;  ///< "example.com/server"
};

/// The toolchain's version, the third word of "go version": "go1.21.4". An error when "go"
/// fails, runs out of time or prints no such word.
Result<std::string> getCurrentGoVersion();

/// What "go version -m <file>" tells of `file`, run as `as` says: the first word after
/// "<file>: " and the value of its "path" line. An error when "go" fails, runs out of time or
/// its output does not have that shape.
Result<ProgramInfo> probeProgram(std::string_view file, const sys::ProgramOptions& as = {});

/// The package in `root`, as "go list -find" names it (without loading what it imports), run
/// as `as` says. An error when "go" fails, runs out of time or prints something else.
Result<RootPackage> rootPackage(std::string_view root, const sys::ProgramOptions& as = {});

/// The version part of probeProgram.
Result<std::string> getVersionOfFile(std::string_view file, const sys::ProgramOptions& as = {});

/// Runs "go build -o <output> -- <package>" in `root` (without the package when it is empty:
/// the root's own package), as `as` says, within `timeout`. Returns what the build printed on
/// both its streams, in order, cut to the last kLogLimit bytes; a failed build's error holds
/// "exit status N: " and that text, trimmed and bounded; one that ran out of time says
/// "go build: killed after <timeout>". The working directory of this process never changes.
Result<std::string> goBuildBinary(std::string_view root, std::string_view output,
                                  std::string_view package, const sys::ProgramOptions& as = {},
                                  std::chrono::nanoseconds timeout = kDefaultBuildTimeout);

}  // namespace binkeeper::runner
