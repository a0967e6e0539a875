/*
 * Runs add command lines in process and compares the exit status, both output streams and the rows
 * left in the projects table. The rows are read back over a separate SQLite connection, so the
 * checks see what reached the file. The store has to be set up before a project can be saved; one
 * test leaves that out to see which error comes first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/command_fixture.hpp"
#include "cmd/commands.hpp"
#include "lib/cli/help.hpp"

namespace binkeeper::cmd {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class AddTest : public testing::CommandTest {
 protected:
  /// The stored projects, without their creation times.
  Rows Projects() {
    // Sql returns an empty text for NULL, so ifnull keeps a missing target apart from an empty
    // one.
    return testing::Sql(env_.db_file,
                        "SELECT id, user, `group`, root_path, service_name, binary_path, "
                        "move_to_target, ifnull(binary_target_path, 'NULL') FROM projects ORDER "
                        "BY id");
  }
};

TEST_F(AddTest, EmptyFlagsAreRefusedInTheirOrder) {
  SetUpStore();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Where several values are missing, the expected error shows the order: user before group, group
  // before root-path, and root-path before the binary and service names.
  const Case cases[] = {
      {{"add"}, "root-path is empty"},  // user and group default to nginx
      {{"add", "-u", ""}, "user is empty"},
      {{"add", "-u=", "-g=", "-r", "", "-b", ""}, "user is empty"},
      {{"add", "--group="}, "group is empty"},
      {{"add", "-r", "/srv/app", "-s", "app.service"}, "binary-path is empty"},
      {{"add", "-r", "/srv/app", "-b", "app", "-t", "/usr/bin/app"}, "service-name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "Error: " + c.error + "\n" + cli::UsageText(addCmd) + "\n");
  }
  EXPECT_EQ(Projects(), Rows{});
}

TEST_F(AddTest, SavesTheValuesAsTypedAndPrintsTheID) {
  SetUpStore();
  ASSERT_EQ(Run({"add", "-r", "/var/www/ruvik/project", "-b", "project", "-s",
                 "ruvik-project.service", "-u", "ruvik", "-g", "ruvik"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(), "Saved project with ID: 1\n");
  EXPECT_EQ(err_.str(), "");

  // Spaces are values, nothing is trimmed or cleaned, and the target sets move_to_target.
  ASSERT_EQ(Run({"add", "--root-path= /srv/app/../app ", "--binary-path=cmd/\trun", "-s", " ",
                 "--user", " ", "--group=www data", "-t", "../binaries/app"}),
            0)
      << err_.str();
  EXPECT_EQ(out_.str(), "Saved project with ID: 2\n");

  // The same root again is another project.
  ASSERT_EQ(Run({"add", "-r", "/var/www/ruvik/project", "-b", "project", "-s", "x.service"}), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "Saved project with ID: 3\n");

  // Row 3 has nginx twice although the first run set ruvik, so flag values do not carry over
  // between runs. Without -t the target is NULL and move_to_target is 0.
  EXPECT_EQ(
      Projects(),
      (Rows{
          {"1", "ruvik", "ruvik", "/var/www/ruvik/project", "ruvik-project.service", "project", "0",
           "NULL"},
          {"2", " ", "www data", " /srv/app/../app ", " ", "cmd/\trun", "1", "../binaries/app"},
          {"3", "nginx", "nginx", "/var/www/ruvik/project", "x.service", "project", "0", "NULL"},
      }));
  const auto created = testing::Sql(env_.db_file,
                                    "SELECT count(*) FROM projects WHERE "
                                    "create_time IS NOT NULL AND create_time != ''");
  EXPECT_EQ(created, (Rows{{"3"}}));
}

TEST_F(AddTest, AddedProjectsShowInTheList) {
  SetUpStore();
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(Run({"add", "-r", "/srv/p" + std::to_string(i), "-b", "p", "-s", "p.service"}), 0)
        << err_.str();
  }
  ASSERT_EQ(Run({"add", "-r", "/srv/t", "-b", "t", "-s", "t.service", "-t", "/usr/bin/t"}), 0);
  EXPECT_EQ(out_.str(), "Saved project with ID: 11\n");
  ASSERT_EQ(Run({"list"}), 0) << err_.str();
  const std::string out = out_.str();
  // Eleven rows bring the ids to two digits, so 9 must be padded on the left. The search text
  // starts at a line break, which pins three whole rows and the closing border.
  EXPECT_NE(out.find("\n|  9 | /srv/p9   | p      | p.service    | nginx | nginx |            |\n"
                     "| 10 | /srv/p10  | p      | p.service    | nginx | nginx |            |\n"
                     "| 11 | /srv/t    | t      | t.service    | nginx | nginx | /usr/bin/t |\n"
                     "+----+-----------+--------+--------------+-------+-------+------------+\n"),
            std::string::npos)
      << out;
}

// Without setup the database file does not exist. The empty user is still what gets reported,
// which places the flag checks ahead of the first use of the store.
TEST_F(AddTest, BeforeSetupTheChecksComeFirstThenTheStoresError) {
  EXPECT_EQ(Run({"add", "-u", ""}), 1);
  EXPECT_EQ(ErrorLine(), "Error: user is empty");

  EXPECT_EQ(Run({"add", "-r", "/srv/app", "-b", "app", "-s", "app.service"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(ErrorLine().find("unable to open database file"), std::string::npos) << ErrorLine();
}

}  // namespace
}  // namespace binkeeper::cmd
