// The rebuild pass: for every watched project, compare the Go version its program was built
// with against the installed toolchain's, and where they differ rebuild the program in the
// project's root, give it to the project's user and group, and store the build's output.
// Everything the pass runs for a project runs as that project's user and group.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/sys/process.hpp"
#include "store/client.hpp"

namespace binkeeper::runner {

/// The cache directory used when none is given.
inline constexpr std::string_view kDefaultCacheDir = "/var/cache/binkeeper";

/// What a pass needs besides the store.
struct Options {
  /// Where users whose home is not a directory of theirs get their private Go caches.
  std::string cache_dir = std::string(kDefaultCacheDir);
};

class Runner {
 public:
  /// A runner over `client`: a copy that shares its driver, which the caller closes.
  explicit Runner(const store::Client& client, Options options = {})
      : client_(client), options_(std::move(options)) {}

  /// One pass over all projects, in the order the store returns them. A project that fails
  /// (its user or group unknown, a probe, build or chown failing) does not stop the others:
  /// the pass then fails with one line per failed project, "project <id> (<program path>): "
  /// and the failure. The store's errors and a failing toolchain probe end the pass at once.
  Error Run();

 private:
  /// The build's output when `project` was stale and has been rebuilt and re-owned; none
  /// when it was up to date; the project's failure otherwise.
  Result<std::optional<std::string>> rebuildIfStale(const store::Project& project,
                                                    const std::string& current,
                                                    const std::string& cwd);

  store::Client client_;  // shares the caller's driver; never closed here
  Options options_;
};

/// A runner over `client`.
inline Runner NewRunner(const store::Client& client, Options options = {}) {
  return Runner(client, std::move(options));
}

/// The toolchain's version, the third word of "go version": "go1.21.4". An error when "go"
/// fails or prints no such word.
Result<std::string> getCurrentGoVersion();

/// The Go version that built `file`, the first word after "<file>: " in "go version <file>",
/// run as `as` says. An error when "go" fails or its output does not have that shape.
Result<std::string> getVersionOfFile(std::string_view file, const sys::ProgramOptions& as = {});

/// Runs "go build" in `root`, as `as` says, and returns its standard output. The working
/// directory of this process never changes.
Result<std::string> goBuildBinary(std::string_view root, const sys::ProgramOptions& as = {});

/// Gives `file` itself (never what a symbolic link there points to) to `user`:`group`, as
/// `as` says.
Error chownBinary(std::string_view user, std::string_view group, std::string_view file,
                  const sys::ProgramOptions& as = {});

}  // namespace binkeeper::runner
