// A system user made for one test and removed after it, with a name no other test process
// can pick, for tests that run programs as a user other than root.
#pragma once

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
    // Other test processes may hold the databases' lock for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int status = RunQuietly(argv);
      if (status == 0) {
        made_ = true;
        break;
      }
      if (status != 10 && status != 1) break;  // 10: cannot lock; 1: cannot update
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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

}  // namespace binkeeper::testing
