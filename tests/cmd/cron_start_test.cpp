#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/command_fixture.hpp"
#include "cmd/commands.hpp"
#include "lib/cli/help.hpp"
#include "runner/fake_tools.hpp"

namespace binkeeper::cmd {
namespace {

using runner::testing::FakeTools;
using runner::testing::ReadLines;
using Rows = std::vector<std::vector<std::string>>;

// cron and start with stand-ins for "go" and "chown" first on PATH.
class CronStartTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    ::mkdir(bin_dir_.c_str(), 0755);
    ::mkdir(dir_.File("app").c_str(), 0755);
    WriteTools({});
  }

  void WriteTools(const FakeTools& tools) {
    runner::testing::WriteFakeTools(bin_dir_, log_, tools);
  }

  void AddProject() {
    ASSERT_EQ(Run({"add", "-r", dir_.File("app"), "-b", "app", "-s", "app.service"}), 0)
        << err_.str();
  }

  std::string bin_dir_ = dir_.File("bin");
  std::string log_ = dir_.File("calls.log");
  runner::testing::FirstOnPath path_{bin_dir_};
};

TEST_F(CronStartTest, CronOnAnEmptyStoreRunsNothing) {
  SetUpStore();
  EXPECT_EQ(Run({"cron", "extra"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(CronStartTest, CronRebuildsAStaleProgramSilently) {
  SetUpStore();
  AddProject();
  WriteTools({.probe = "echo \"$3: go1.20.1\"", .build = "echo ok"});
  EXPECT_EQ(Run({"cron"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(testing::Sql(env_.db_file, "SELECT project_logentries, content FROM logentries"),
            (Rows{{"1", "ok\n"}}));
}

TEST_F(CronStartTest, CronReportsAFailingProbeWithItsUsage) {
  SetUpStore();
  AddProject();
  WriteTools({.probe = "echo \"could not read Go build info from $3\" >&2; exit 1"});
  EXPECT_EQ(Run({"cron"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Error: exit status 1: could not read Go build info from " +
                            dir_.File("app") + "/app\n" + cli::UsageText(cronCmd) + "\n");
}

TEST_F(CronStartTest, CronBeforeSetupFailsWithTheStoresError) {
  EXPECT_EQ(Run({"cron"}), 1);
  EXPECT_NE(ErrorLine().find("unable to open database file"), std::string::npos) << ErrorLine();
  EXPECT_EQ(ReadLines(log_), std::vector<std::string>{});
}

TEST_F(CronStartTest, StartRunsAPassOnEveryTickUntilOneFails) {
  SetUpStore();
  AddProject();
  // The third toolchain probe fails; the two passes before it succeed without a rebuild.
  WriteTools({.toolchain = "n=$(grep -c '^go version$' \"$log\"); "
                           "if [ \"$n\" -ge 3 ]; then echo \"pass $n fails\" >&2; exit 1; fi; "
                           "echo 'go version go1.21.4 linux/amd64'"});
  env_.pass_period = std::chrono::milliseconds(30);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"start"}), 1);
  // No pass at the start: three ticks came first.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 3 * env_.pass_period);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Error: exit status 1: pass 3 fails\n" + cli::UsageText(startCmd) + "\n");
  const std::string probe = "go version -- " + dir_.File("app") + "/app";
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", probe, "go version", probe, "go version"}));
}

TEST_F(CronStartTest, StartTakesUpAProjectAddedWhileItRuns) {
  SetUpStore();
  WriteTools({.probe = "echo \"no build info in $3\" >&2; exit 1"});
  env_.pass_period = std::chrono::milliseconds(10);
  // Passes over the empty store run no program; the project added meanwhile ends the loop
  // at the first pass that sees it.
  std::thread adder([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    InsertProject("5", dir_.File("app"), "app", "app.service", "www", "www");
  });
  EXPECT_EQ(Run({"start"}), 1);
  adder.join();
  EXPECT_EQ(ErrorLine(), "Error: exit status 1: no build info in " + dir_.File("app") + "/app");
  EXPECT_EQ(ReadLines(log_),
            (std::vector<std::string>{"go version", "go version -- " + dir_.File("app") + "/app"}));
}

TEST_F(CronStartTest, StartBeforeSetupFailsAtItsFirstPass) {
  env_.pass_period = std::chrono::milliseconds(20);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"start"}), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, env_.pass_period);
  EXPECT_NE(ErrorLine().find("unable to open database file"), std::string::npos) << ErrorLine();
}

}  // namespace
}  // namespace binkeeper::cmd
