// Users and groups as the password and group databases know them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace binkeeper::sys {

/// A user's entry in the password database.
struct UserInfo {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  ///< the primary group
  std::string home;
};

/// The user named `name`; `user "<name>" does not exist` when the database has no such user,
/// or the lookup's own failure.
Result<UserInfo> LookupUser(std::string_view name);

/// The id of the group named `name`; `group "<name>" does not exist` when there is none.
Result<gid_t> LookupGroup(std::string_view name);

/// The groups `user` belongs to in the group database, with `gid` among them.
Result<std::vector<gid_t>> GroupList(std::string_view user, gid_t gid);

}  // namespace binkeeper::sys
