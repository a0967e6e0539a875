// What of root's environment a project's programs get: a short list of variables, the user's
// own names and home, and a proxy setting without its credentials.
#include "runner/account.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "testing/system_user.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace binkeeper::runner {
namespace {

TEST(AccountTest, OnlyTheListedVariablesPass) {
  struct Case {
    const char* entry;
    bool passed;
  };
  const Case cases[] = {
      {"PATH=/usr/bin:/bin", true},
      {"LANG=C.UTF-8", true},
      {"LANGUAGE=de", true},
      {"LC_ALL=C", true},
      {"LC_CTYPE=C.UTF-8", true},
      {"TZ=Europe/Berlin", true},
      {"GOFLAGS=-buildvcs=false -modcacherw", true},
      {"GOTOOLCHAIN=local", true},
      {"GOPROXY=https://proxy.example", true},
      {"GOPRIVATE=example.com", true},
      {"GONOSUMDB=example.com", true},
      {"GONOPROXY=example.com", true},
      {"GOINSECURE=example.com", true},
      {"CGO_ENABLED=0", true},
      {"PATH=", true},
      // Root's secrets, sockets and settings.
      {"SSH_AUTH_SOCK=/tmp/ssh-x/agent.1", false},
      {"AWS_SECRET_ACCESS_KEY=secret", false},
      {"XDG_CONFIG_HOME=/root/.config", false},
      {"XDG_RUNTIME_DIR=/run/user/0", false},
      {"XDG_CACHE_HOME=/root/.cache", false},
      {"GOENV=/root/.config/go/env", false},
      {"GOCACHE=/root/.cache/go-build", false},
      {"GOMODCACHE=/root/go/pkg/mod", false},
      {"GOPATH=/root/go", false},
      {"HOME=/root", false},
      {"USER=root", false},
      {"LOGNAME=root", false},
      {"GOROOT=/usr/local/go", false},
      {"LD_PRELOAD=/tmp/x.so", false},
      // Names that only begin like a passed one, or no entry at all.
      {"PATHS=/x", false},
      {"GOPROXYX=1", false},
      {"LC=1", false},
      {"PATH", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(IsPassedVariable(c.entry), c.passed);
  }
}

TEST(AccountTest, AProxyListLosesItsCredentials) {
  struct Case {
    const char* proxies;
    const char* passed;
  };
  const Case cases[] = {
      {"https://proxy.golang.org,direct", "https://proxy.golang.org,direct"},
      {"https://bob:s3cret@goproxy.example.com/mod,direct",
       "https://goproxy.example.com/mod,direct"},
      {"https://token@a.example|https://u:p@b.example:8443",
       "https://a.example|https://b.example:8443"},
      {"https://u:p%40x@host", "https://host"},
      // An "@" in the path is no user information.
      {"https://host/path@v1", "https://host/path@v1"},
      {"off", "off"},
      {"direct", "direct"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxies);
    EXPECT_EQ(WithoutCredentials(c.proxies), c.passed);
  }
}

// This process's environment replaced for one test, and put back after it.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& entries) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) saved_.emplace_back(*e);
    Set(entries);
  }
  ~ScopedEnvironment() { Set(saved_); }

 private:
  static void Set(const std::vector<std::string>& entries) {
    ::clearenv();
    for (const std::string& entry : entries) {
      const size_t equals = entry.find('=');
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  std::vector<std::string> saved_;
};

TEST(AccountTest, TheEnvironmentIsTheListPlusTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "an account of another user needs root";
  binkeeper::testing::TempDir dir("binkeeper-account");
  const std::string home = dir.File("home");
  binkeeper::testing::SystemUser user(home);
  ASSERT_TRUE(user.made());

  Result<Account> account = std::unexpected(NewError("not resolved"));
  {
    const ScopedEnvironment env(
        {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC", "GOFLAGS=-modcacherw",
         "GOPROXY=https://bob:pw@proxy.example,direct", "SSH_AUTH_SOCK=/tmp/agent",
         "AWS_SECRET_ACCESS_KEY=key", "XDG_CONFIG_HOME=/root/.config", "GOENV=/root/go.env",
         "HOME=/root", "USER=root", "GOCACHE=/root/.cache/go-build"});
    account = ResolveAccount(user.name(), user.name(), dir.File("cache"));
  }
  ASSERT_TRUE(account.has_value()) << account.error().message();
  EXPECT_EQ(account->env, (std::vector<std::string>{
                              "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TZ=UTC",
                              "GOFLAGS=-modcacherw", "GOPROXY=https://proxy.example,direct",
                              "HOME=" + home, "USER=" + user.name(), "LOGNAME=" + user.name()}));
}

}  // namespace
}  // namespace binkeeper::runner
