/*
 * Turns user and group names into ids through the reentrant libc look-ups, growing the buffer
 * until an entry fits. Both name look-ups share one retry loop and keep a failed look-up apart
 * from a missing name, each with its own error text. Listing a user's groups has its own loop,
 * since libc reports there how many slots it needs.
 */
#include "lib/sys/users.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/format.hpp"
#include "lib/sys/fs.hpp"

namespace binkeeper::sys {

namespace {

// The *_r look-ups want a buffer whose size the entry decides; ERANGE asks for a larger one.
template <class Entry, class Lookup>
Result<bool> Find(Lookup lookup, Entry& entry, std::vector<char>& buffer) {
  // The caller owns the buffer because the entry's strings point into it and must outlive this
  // call.
  buffer.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    const int err = lookup(&entry, buffer.data(), buffer.size(), &found);
    // Growth runs 1024, 4096 and so on up to 2^24 bytes; an ERANGE at that size is returned as an
    // error, so the loop ends.
    if (err == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // "Not found" comes back as no entry, with or without one of these codes.
    if (err != 0 && err != ENOENT && err != ESRCH && err != EBADF && err != EPERM) {
      return std::unexpected(NewError(ErrnoText(err)));
    }
    return found != nullptr;
  }
}

}  // namespace

Result<UserInfo> LookupUser(std::string_view name) {
  const std::string n(name);
  passwd entry{};
  std::vector<char> buffer;
  auto found = Find([&n](passwd* e, char* buf, size_t size,
                         passwd** out) { return ::getpwnam_r(n.c_str(), e, buf, size, out); },
                    entry, buffer);
  if (!found) return std::unexpected(Wrap(found.error(), "looking up user " + Quote(n)));
  if (!*found) return std::unexpected(NewError("user " + Quote(n) + " does not exist"));
  // The strings are copied here, before `buffer` goes away.
  return UserInfo{.name = entry.pw_name,
                  .uid = entry.pw_uid,
                  .gid = entry.pw_gid,
                  .home = entry.pw_dir != nullptr ? entry.pw_dir : ""};
}

Result<gid_t> LookupGroup(std::string_view name) {
  const std::string n(name);
  group entry{};
  std::vector<char> buffer;
  auto found = Find([&n](group* e, char* buf, size_t size,
                         group** out) { return ::getgrnam_r(n.c_str(), e, buf, size, out); },
                    entry, buffer);
  if (!found) return std::unexpected(Wrap(found.error(), "looking up group " + Quote(n)));
  if (!*found) return std::unexpected(NewError("group " + Quote(n) + " does not exist"));
  return entry.gr_gid;
}

Result<std::vector<gid_t>> GroupList(std::string_view user, gid_t gid) {
  const std::string n(user);
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    // With 40 groups the first call fails and sets count to 40, and the second fits; on success
    // count trims the unused slots.
    if (::getgrouplist(n.c_str(), gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // count now holds the number needed.
    if (static_cast<size_t>(count) <= groups.size()) {
      return std::unexpected(NewError("listing the groups of user " + Quote(n)));
    }
    groups.resize(static_cast<size_t>(count));
  }
}

}  // namespace binkeeper::sys
