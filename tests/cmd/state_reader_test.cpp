// The state against the local users who are not root: they may not open it at all, so no read
// transaction or lock of theirs can stall a pass, and list and add say why they fail. With
// the real Go toolchain and a throw-away user's stale projects.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/command_fixture.hpp"
#include "runner/go_module.hpp"
#include "runner/runner.hpp"
#include "testing/system_user.hpp"

namespace binkeeper::cmd {
namespace {

namespace fs = std::filesystem;
using binkeeper::testing::SystemUser;
using testing::Sql;

// A child process that runs `work` as `user` and writes its report into a pipe; the report is
// read once the child closes its end or `wait` has passed. The child lives on (for a holder
// that sleeps) until Stop.
class AsUser {
 public:
  AsUser(const SystemUser& user, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const gid_t gid = user.gid();
      if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(user.uid()) != 0) _exit(2);
      const std::string report = work();
      (void)!::write(fds[1], report.data(), report.size());
      ::close(fds[1]);
      // Whatever it holds, it holds for longer than the pass may take.
      ::sleep(600);
      _exit(0);
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
  }
  ~AsUser() { Stop(); }

  /// What the child reported, once it has.
  std::string Report() {
    std::string text;
    char buffer[4096];
    pollfd p{read_fd_, POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0) {
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  void Stop() {
    if (read_fd_ >= 0) ::close(read_fd_);
    read_fd_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

class StateReaderTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' access to root's state needs root";
    // Open to all, so that only the state's own modes keep others out.
    ::chmod(dir_.str().c_str(), 0755);
    go_env_.emplace(dir_.str());
    auto version = runner::getCurrentGoVersion();
    if (!version) GTEST_SKIP() << "no Go toolchain here: " << version.error().message();
    toolchain_ = *version;
    SetUpStore();
  }
  void TearDown() override { go_env_.reset(); }

  std::optional<runner::testing::FixtureGoEnv> go_env_;
  std::string toolchain_;
};

// What a reader without write access tries: a read transaction through SQLite, and a read
// lock on the file itself, which stops every commit without any SQL.
std::string HoldTheState(const std::string& db_file) {
  std::string report;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    report += std::string("sqlite: ") + sqlite3_errmsg(db);
  } else if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM projects;", nullptr, nullptr, nullptr) !=
             SQLITE_OK) {
    report += std::string("sqlite: ") + sqlite3_errmsg(db);
  } else {
    report += "sqlite: holding a read transaction";  // db stays open, and so does the hold
  }
  const int fd = ::open(db_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report += std::string("; open: ") + std::strerror(errno);
  } else {
    // A byte of the range that SQLite's writers lock exclusively before they commit.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;
    lock.l_len = 1;
    report += ::fcntl(fd, F_SETLK, &lock) == 0 ? "; holding a read lock" : "; lock refused";
  }
  return report;
}

TEST_F(StateReaderTest, AReaderOfTheStateNeitherStallsThePassNorLosesALogEntry) {
  const std::string home = dir_.File("home-reader");
  SystemUser user(home);
  ASSERT_TRUE(user.made());
  const std::string main_go = "package main\n\nfunc main() {}\n";
  int id = 0;
  for (const char* name : {"one", "two", "three"}) {
    const std::string root = dir_.File(name);
    runner::testing::StaleProgram(root, name, main_go, toolchain_, user.uid(), user.gid());
    InsertProject(std::to_string(++id), root, name, std::string(name) + ".service", user.name(),
                  user.name());
  }

  // The user holds whatever they can get for ten minutes, far past the store's busy timeout
  // and the minute a log entry waits; they get nothing.
  AsUser reader(user, [this] { return HoldTheState(env_.db_file); });
  EXPECT_EQ(reader.Report(), "sqlite: unable to open database file; open: Permission denied");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"cron"}), 0) << err_.str();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, runner::kLogWriteWait) << "the pass waited for the store";
  EXPECT_EQ(Sql(env_.db_file, "SELECT project_logentries FROM logentries ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
  for (const char* name : {"one", "two", "three"}) {
    EXPECT_EQ(runner::getVersionOfFile(dir_.File(name) + "/" + name).value_or("?"), toolchain_)
        << name;
  }
}

TEST_F(StateReaderTest, ListAndAddOfAnotherUserSayTheStateIsRootsAlone) {
  SystemUser user;
  ASSERT_TRUE(user.made());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"list"},
       "Error: permission denied: " + env_.db_file +
           " is root's alone; run binkeeper list as root"},
      {{"add", "-r", "/srv/app", "-b", "app", "-s", "app.service", "-u", "nobody", "-g", "nogroup"},
       "Error: permission denied: " + env_.db_file + " is root's alone; run binkeeper add as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    AsUser other(user, [this, &c] {
      env_.real_uid = [] { return static_cast<unsigned>(::getuid()); };
      const int status = Run(c.args);
      return std::to_string(status) + " " + ErrorLine();
    });
    EXPECT_EQ(other.Report(), "1 " + c.error);
  }
  EXPECT_EQ(Sql(env_.db_file, "SELECT count(*) FROM projects"),
            std::vector<std::vector<std::string>>{{"0"}});
}

}  // namespace
}  // namespace binkeeper::cmd
