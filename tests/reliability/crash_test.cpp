// A writer killed outright: an `add` loop on the fixed path ended by SIGKILL at random moments,
// over and over, and the file checked for damage and for every id an add reported.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fixed_path_fixture.hpp"

namespace binkeeper::testing {
namespace {

// Runs inside the namespace with "$@" = executable, log file, round, long value. Appends
// "try R-I" before each add, then what the add printed, then "status S"; every other add
// carries a long value, so that its write spans many pages.
constexpr const char* kAddLoop = R"SH(
exe=$1 log=$2 round=$3 long=$4 i=1
while [ "$i" -le 10000 ]; do
  target=short
  [ $((i % 2)) -eq 0 ] && target=$long
  echo "try $round-$i" >>"$log"
  "$exe" add --root-path=/srv/app --binary-path=app --service-name="crash-$round-$i" \
    --binary-target-path="$target" >>"$log" 2>/dev/null
  echo "status $?" >>"$log"
  i=$((i + 1))
done
)SH";

// Starts `argv` in a process group of its own with its output discarded; the caller ends it.
pid_t SpawnGroup(const std::vector<std::string>& argv) {
  std::vector<char*> c_argv;
  for (const std::string& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
  c_argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the kill below cannot come before it
  return pid;
}

void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

TEST_F(FixedPathTest, AddLoopKilledAtRandomMoments) {
  constexpr int kRounds = 50;
  constexpr int kLongestWaitMs = 600;
  SetUpStore();
  const std::string log = work_ + "/adds.log";
  const std::string long_value(100 * 1024, 'x');
  const unsigned seed = std::random_device{}();
  RecordProperty("seed", static_cast<int>(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> wait_ms(0, kLongestWaitMs);

  int interrupted = 0;   // rounds whose last add had not finished
  int hot_journals = 0;  // rounds that left a rollback journal behind
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const pid_t pid = SpawnGroup({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                  std::string("mount --bind \"$0\" /var/lib && ") + kAddLoop,
                                  varlib_, BINKEEPER_EXE, log, std::to_string(round), long_value});
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms(random)));
    KillGroup(pid);
    std::string text = "\n";  // so that the first line, too, follows a line feed
    text += ReadFile(log);
    if (const size_t last = text.rfind("\ntry ");
        last != std::string::npos && text.find("status", last) == std::string::npos) {
      ++interrupted;
    }
    if (std::filesystem::exists(DbFile() + "-journal") &&
        std::filesystem::file_size(DbFile() + "-journal") > 0) {
      ++hot_journals;
    }
    // Mostly the next round's first add meets what the kill left; every fifth round the file
    // is checked at once.
    if (round % 5 == 0) {
      ASSERT_EQ(IntegrityCheck(DbFile()), "ok");
    }
  }

  ASSERT_EQ(IntegrityCheck(DbFile()), "ok");
  std::map<std::string, std::string> service_by_id;
  for (const auto& row : QueryRows(DbFile(), "SELECT id, service_name FROM projects")) {
    service_by_id[row[0]] = row[1];
  }
  // Each reported id names the row of the add that reported it.
  std::istringstream lines(ReadFile(log));
  std::string line, trying;
  int reported = 0, tried = 0;
  const std::string saved = "Saved project with ID: ";
  while (std::getline(lines, line)) {
    if (line.starts_with("try ")) {
      trying = "crash-" + line.substr(4);
      ++tried;
    } else if (line.starts_with(saved)) {
      ++reported;
      const std::string id = line.substr(saved.size());
      ASSERT_TRUE(service_by_id.contains(id)) << "reported id " << id << " is missing";
      EXPECT_EQ(service_by_id[id], trying);
    }
  }
  // Besides the reported rows, at most the add each kill interrupted may have landed.
  EXPECT_GE(static_cast<int>(service_by_id.size()), reported);
  EXPECT_LE(static_cast<int>(service_by_id.size()), reported + kRounds);
  // Otherwise the kills never met a running add and the test showed nothing.
  EXPECT_GT(interrupted, 0);

  const ProcessResult list = Run({BINKEEPER_EXE, "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  const ProcessResult add =
      Run({BINKEEPER_EXE, "add", "-r", "/srv/app", "-b", "app", "-s", "after"});
  EXPECT_EQ(add.status, 0) << add.err;

  const std::string summary = std::to_string(kRounds) + " kills, " + std::to_string(tried) +
                              " adds tried, " + std::to_string(reported) + " reported, " +
                              std::to_string(service_by_id.size()) + " rows; " +
                              std::to_string(interrupted) + " kills during an add, " +
                              std::to_string(hot_journals) + " left a hot journal";
  RecordProperty("crash", summary);
  std::printf("crash: %s\n", summary.c_str());
}

}  // namespace
}  // namespace binkeeper::testing
