// Who the programs run for a project run as, and with what environment: the project's user
// with that user's own groups, their home, Go caches that no other user can write, and of this
// process's environment only a short list of variables. The project's group is the program's
// alone: root gives it to the built file, and no code of the user's ever runs with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/users.hpp"

namespace binkeeper::runner {

/// The variables of this process's environment that a project's programs get as they are:
/// the search path, the locale (and every LC_* besides), the time zone, and the Go settings
/// an administrator sets for every build. Nothing else of root's passes (no agent socket, no
/// cloud key, no GOENV, no XDG_*), so that a user's build sees only what is meant for all.
inline constexpr std::string_view kPassedVariables[] = {
    "PATH",    "LANG",      "LANGUAGE",  "TZ",        "GOFLAGS",    "GOTOOLCHAIN",
    "GOPROXY", "GOPRIVATE", "GONOSUMDB", "GONOPROXY", "GOINSECURE", "CGO_ENABLED"};

/// Whether the environment entry "NAME=value" goes to a project's programs.
bool IsPassedVariable(std::string_view entry);

/// `proxies` (GOPROXY's list, its entries separated by "," or "|") with the user name and
/// password of every URL taken out: a private proxy's credentials belong in the user's own
/// ~/.netrc, never in what root hands every user's build.
std::string WithoutCredentials(std::string_view proxies);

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

/// The account of `user` and `group`: both must exist. Its environment is the passed
/// variables of this process's, HOME, USER and LOGNAME of the user, and, where the user's
/// home is not a directory of theirs, GOCACHE, GOMODCACHE and GOPATH in a folder of their own
/// under `cache_dir`, made when first needed (mode 0700, theirs).
Result<Account> ResolveAccount(std::string_view user, std::string_view group,
                               const std::string& cache_dir);

/// The folder under `cache_dir` that holds `user`'s Go caches, made when missing: mode 0700
/// and owned by the user. An error when it exists and is not a directory of the user's.
Result<std::string> PrivateCacheDir(const std::string& cache_dir, const sys::UserInfo& user);

}  // namespace binkeeper::runner
