#include "runner/account.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/format.hpp"
#include "lib/sys/fs.hpp"
#include "runner/fd.hpp"

extern char** environ;

namespace binkeeper::runner {

namespace {

// A directory `name` inside the open directory `parent`, made with `mode` when missing and
// opened without following a symbolic link.
Result<int> OpenOrMakeDir(int parent, const std::string& name, mode_t mode,
                          const std::string& path) {
  if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected(Error::Make<sys::PathError>("mkdir", path, errno));
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::Make<sys::PathError>("open", path, errno));
  return fd;
}

}  // namespace

bool IsPassedVariable(std::string_view entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = entry.substr(0, equals);
  if (name.starts_with("LC_")) return true;
  return std::find(std::begin(kPassedVariables), std::end(kPassedVariables), name) !=
         std::end(kPassedVariables);
}

std::string WithoutCredentials(std::string_view proxies) {
  std::string out;
  while (true) {
    const size_t end = proxies.find_first_of(",|");
    std::string_view entry = proxies.substr(0, end);
    // "scheme://user:password@host/...": what lies between "//" and the last "@" before the
    // path is the user information.
    const size_t scheme = entry.find("://");
    if (scheme != std::string_view::npos) {
      const size_t host = scheme + 3;
      const size_t path = entry.find('/', host);
      const std::string_view authority = entry.substr(host, path - host);
      const size_t at = authority.rfind('@');
      if (at != std::string_view::npos) {
        out.append(entry.substr(0, host));
        entry.remove_prefix(host + at + 1);
      }
    }
    out.append(entry);
    if (end == std::string_view::npos) break;
    out.push_back(proxies[end]);
    proxies.remove_prefix(end + 1);
  }
  return out;
}

Result<std::string> PrivateCacheDir(const std::string& cache_dir, const sys::UserInfo& user) {
  BK_TRY(sys::MkdirAll(cache_dir, 0755));
  Fd base(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base.fd < 0) return std::unexpected(Error::Make<sys::PathError>("open", cache_dir, errno));
  const std::string users_path = cache_dir + "/users";
  BK_ASSIGN_OR_RETURN(const int users_fd, OpenOrMakeDir(base.fd, "users", 0755, users_path));
  Fd users(users_fd);
  // By id: two names of one id are one user to the system, and an id is safe as a file name.
  const std::string name = std::to_string(user.uid);
  const std::string path = users_path + "/" + name;
  BK_ASSIGN_OR_RETURN(const int own_fd, OpenOrMakeDir(users.fd, name, 0700, path));
  Fd own(own_fd);
  struct stat st {};
  if (::fstat(own.fd, &st) != 0) {
    return std::unexpected(Error::Make<sys::PathError>("stat", path, errno));
  }
  // Made just now by this process: it becomes the user's. Through the open descriptor, so
  // that nothing put in its place meanwhile changes hands.
  if (st.st_uid != user.uid && st.st_uid == ::geteuid() &&
      ::fchown(own.fd, user.uid, user.gid) != 0) {
    return std::unexpected(Error::Make<sys::PathError>("chown", path, errno));
  }
  if (st.st_uid != user.uid && st.st_uid != ::geteuid()) {
    return std::unexpected(NewError("the cache folder " + path + " belongs to uid " +
                                    std::to_string(st.st_uid) + ", not to " + user.name));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(own.fd, 0700) != 0) {
    return std::unexpected(Error::Make<sys::PathError>("chmod", path, errno));
  }
  return path;
}

Result<Account> ResolveAccount(std::string_view user, std::string_view group,
                               const std::string& cache_dir) {
  BK_ASSIGN_OR_RETURN(sys::UserInfo info, sys::LookupUser(user));
  BK_ASSIGN_OR_RETURN(const gid_t gid, sys::LookupGroup(group));
  Account account;
  account.group = gid;
  // Never the project's group: a user outside it would read with it whatever it may read.
  if (::geteuid() == 0 || info.uid != ::geteuid()) {
    BK_ASSIGN_OR_RETURN(std::vector<gid_t> groups, sys::GroupList(info.name, info.gid));
    account.credentials = sys::Credentials{.uid = info.uid, .gid = info.gid, .groups = groups};
  }

  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!IsPassedVariable(text)) continue;
    if (text.starts_with("GOPROXY=")) {
      account.env.push_back("GOPROXY=" + WithoutCredentials(text.substr(8)));
    } else {
      account.env.emplace_back(text);
    }
  }
  account.env.push_back("HOME=" + info.home);
  account.env.push_back("USER=" + info.name);
  account.env.push_back("LOGNAME=" + info.name);
  // go keeps its caches under the home by default; a user without a home of their own gets
  // folders that are theirs alone, never ones another user's build could plant results in.
  struct stat st {};
  const bool own_home = !info.home.empty() && ::stat(info.home.c_str(), &st) == 0 &&
                        S_ISDIR(st.st_mode) && st.st_uid == info.uid;
  if (!own_home) {
    BK_ASSIGN_OR_RETURN(const std::string dir, PrivateCacheDir(cache_dir, info));
    account.env.push_back("GOCACHE=" + dir + "/go-build");
    account.env.push_back("GOMODCACHE=" + dir + "/mod");
    account.env.push_back("GOPATH=" + dir + "/go");
  }
  account.user = std::move(info);
  return account;
}

}  // namespace binkeeper::runner
