// A system user or group made for one test and removed after it, with a name no other test
// process can pick, for tests that run programs as a user other than root.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace binkeeper::testing {

/// Runs a program with its arguments and returns its exit status (-1 when it could not run).
inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs an account tool, again while other test processes hold the databases' lock;
/// whether it succeeded.
inline bool RunAccountTool(const std::vector<std::string>& argv) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int status = RunQuietly(argv);
    if (status == 0) return true;
    if (status != 10 && status != 1) return false;  // 10: cannot lock; 1: cannot update
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SystemUser {
 public:
  /// A user with a group of the same name. With `home`, that directory is made and theirs;
  /// without, the home named in the database does not exist.
  explicit SystemUser(const std::string& home = "") {
    static std::atomic<int> counter{0};
    name_ = "bkt" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    std::vector<std::string> argv = {"useradd", "--system", "--user-group", "--shell",
                                     "/usr/sbin/nologin"};
    if (home.empty()) {
      argv.insert(argv.end(), {"--no-create-home", "--home-dir", "/nonexistent/" + name_});
    } else {
      argv.insert(argv.end(), {"--create-home", "--home-dir", home});
    }
    argv.push_back(name_);
    made_ = RunAccountTool(argv);
    if (!made_) {
      ADD_FAILURE() << "useradd " << name_ << " failed";
      return;
    }
    if (const passwd* pw = ::getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
  }
  ~SystemUser() {
    if (!made_) return;
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int status = RunQuietly({"userdel", name_});
      if (status == 0 || status == 6) return;  // 6: no such user
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "userdel " << name_ << " failed";
  }
  SystemUser(const SystemUser&) = delete;
  SystemUser& operator=(const SystemUser&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class SystemGroup {
 public:
  /// A group that lists `members` (user names) as its own.
  explicit SystemGroup(const std::vector<std::string>& members = {}) {
    static std::atomic<int> counter{0};
    name_ = "bkg" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    if (!RunAccountTool({"groupadd", "--system", name_})) {
      ADD_FAILURE() << "groupadd " << name_ << " failed";
      return;
    }
    made_ = exists_ = true;
    if (const group* gr = ::getgrnam(name_.c_str())) gid_ = gr->gr_gid;
    for (const std::string& member : members) {
      if (!RunAccountTool({"usermod", "--append", "--groups", name_, member})) {
        ADD_FAILURE() << "adding " << member << " to " << name_ << " failed";
        made_ = false;
      }
    }
  }
  ~SystemGroup() {
    if (exists_ && !RunAccountTool({"groupdel", name_})) {
      ADD_FAILURE() << "groupdel " << name_ << " failed";
    }
  }
  SystemGroup(const SystemGroup&) = delete;
  SystemGroup& operator=(const SystemGroup&) = delete;

  /// Whether the group exists with all its members.
  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  bool exists_ = false;
  gid_t gid_ = 0;
};

}  // namespace binkeeper::testing
