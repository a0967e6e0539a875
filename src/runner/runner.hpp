// The rebuild pass: for every watched project, compare the Go version its program was built
// with against the installed toolchain's, and where they differ rebuild the program in the
// project's root, give it to the project's user and group, and store the build's output.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "store/client.hpp"

namespace binkeeper::runner {

class Runner {
 public:
  /// A runner over `client`: a copy that shares its driver, which the caller closes.
  explicit Runner(const store::Client& client) : client_(client) {}

  /// One pass over all projects, in the order the store returns them. The first error of
  /// any kind (the store's, a program that cannot start or fails, unexpected probe output,
  /// a working-directory change) ends the pass and is returned; work already done stays.
  Error Run();

 private:
  store::Client client_;  // shares the caller's driver; never closed here
};

/// A runner over `client`.
inline Runner NewRunner(const store::Client& client) {
  return Runner(client);
}

/// The toolchain's version, the third word of "go version": "go1.21.4". An error when "go"
/// fails or prints no such word.
Result<std::string> getCurrentGoVersion();

/// The Go version that built `file`, the first word after "<file>: " in "go version <file>".
/// An error when "go" fails or its output does not have that shape.
Result<std::string> getVersionOfFile(std::string_view file);

/// Runs "go build" in `root` and returns its standard output. The working directory is
/// restored afterwards, except when the build fails.
Result<std::string> goBuildBinary(std::string_view root);

/// Gives `file` itself (never what a symbolic link there points to) to `user`:`group`.
Error chownBinary(std::string_view user, std::string_view group, std::string_view file);

}  // namespace binkeeper::runner
