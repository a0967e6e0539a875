// Who the programs run for a project run as, and with what environment: the project's user
// with that user's own groups, their home, and Go caches that no other user can write. The
// project's group is the program's alone: root gives it to the built file, and no code of the
// user's ever runs with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/users.hpp"

namespace binkeeper::runner {

/// The names of the environment that the pass's own values would wrongly give a project's
/// programs (root's home and caches); they are dropped, and set anew where needed.
inline constexpr std::string_view kUserVariables[] = {
    "HOME", "USER", "LOGNAME", "GOCACHE", "GOMODCACHE", "GOPATH", "XDG_CACHE_HOME"};

/// The identity and environment of a project's programs.
struct Account {
  sys::UserInfo user;
  /// The project's group, which the program is given.
  gid_t group = 0;
  /// The user's primary group and the groups that list them; none when this process already
  /// is that user and is not root: there is nothing to change, and only root may set groups.
  std::optional<sys::Credentials> credentials;
  std::vector<std::string> env;
};

/// The account of `user` and `group`: both must exist. Where the user's home is not a
/// directory of theirs, their Go caches go into a folder of their own under `cache_dir`,
/// made when first needed (mode 0700, theirs).
Result<Account> ResolveAccount(std::string_view user, std::string_view group,
                               const std::string& cache_dir);

/// The folder under `cache_dir` that holds `user`'s Go caches, made when missing: mode 0700
/// and owned by the user. An error when it exists and is not a directory of the user's.
Result<std::string> PrivateCacheDir(const std::string& cache_dir, const sys::UserInfo& user);

}  // namespace binkeeper::runner
