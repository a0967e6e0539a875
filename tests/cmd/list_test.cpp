#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/command_fixture.hpp"
#include "cmd/commands.hpp"
#include "lib/cli/help.hpp"

namespace binkeeper::cmd {
namespace {

using ListTest = testing::CommandTest;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_F(ListTest, EmptyStore) {
  SetUpStore();
  ASSERT_EQ(Run({"list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), Lines({
                            "+----------------------------------------------------------------+",
                            "| Watched Projects                                               |",
                            "+----+-----------+--------+--------------+------+-------+--------+",
                            "| ID | ROOT PATH | BINARY | SERVICE NAME | USER | GROUP | TARGET |",
                            "+----+-----------+--------+--------------+------+-------+--------+",
                            "+----+-----------+--------+--------------+------+-------+--------+",
                        }));
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ListTest, OneProjectWithoutTarget) {
  SetUpStore();
  InsertProject("1", "/srv/app", "app", "app.service", "www-data", "www-data");
  ASSERT_EQ(Run({"list", "extra", "words"}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            Lines({
                "+-----------------------------------------------------------------------+",
                "| Watched Projects                                                      |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
                "| ID | ROOT PATH | BINARY | SERVICE NAME | USER     | GROUP    | TARGET |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
                "|  1 | /srv/app  | app    | app.service  | www-data | www-data |        |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
            }));
}

// A two-digit id pads the others on the left; a long path, a wide character and a tab widen
// their columns and every line with them; a target path shows; rows keep the id order.
TEST_F(ListTest, WidthsFollowTheWidestCell) {
  SetUpStore();
  InsertProject("2", "/srv/app", "app", "app.service", "www", "www", "/usr/local/bin/app");
  InsertProject("10", "/var/www/a-rather-long-domain.example.com/goroot", "cmd/run/srv",
                "srv.service", "用户", "ops\tteam");
  InsertProject("7", "/srv/x\r", "x", "x.service", "u", "g");
  ASSERT_EQ(Run({"list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            Lines({
                "+-------------------------------------------------------------------------------"
                "-----------------------------------------------+",
                "| Watched Projects                                                              "
                "                                               |",
                "+----+--------------------------------------------------+-------------+--------"
                "------+------+-------------+--------------------+",
                "| ID | ROOT PATH                                        | BINARY      | SERVICE"
                " NAME | USER | GROUP       | TARGET             |",
                "+----+--------------------------------------------------+-------------+--------"
                "------+------+-------------+--------------------+",
                "|  2 | /srv/app                                         | app         | app.ser"
                "vice  | www  | www         | /usr/local/bin/app |",
                "|  7 | /srv/x                                           | x           | x.servi"
                "ce    | u    | g           |                    |",
                "| 10 | /var/www/a-rather-long-domain.example.com/goroot | cmd/run/srv | srv.ser"
                "vice  | 用户 | ops    team |                    |",
                "+----+--------------------------------------------------+-------------+--------"
                "------+------+-------------+--------------------+",
            }));
}

// Stored texts that carry terminal controls or bytes that are not UTF-8 are listed as
// harmless text, measured as shown.
TEST_F(ListTest, ControlCharactersAndInvalidUtf8AreShownSafely) {
  SetUpStore();
  InsertProject("1", "/srv/\xff", "app\x7f", "\x1b]0;root\x07.service", "\xc2\x9bu", "g\r",
                "/bin/\x1b[2J");
  ASSERT_EQ(Run({"list"}), 0) << err_.str();
  EXPECT_EQ(
      out_.str(),
      Lines({
          "+-------------------------------------------------------------------------------------+",
          "| Watched Projects                                                                    |",
          "+----+-----------+---------+-------------------------+---------+-------+--------------+",
          "| ID | ROOT PATH | BINARY  | SERVICE NAME            | USER    | GROUP | TARGET       |",
          "+----+-----------+---------+-------------------------+---------+-------+--------------+",
          "|  1 | /srv/\xef\xbf\xbd    | app\\x7f | \\x1b]0;root\\x07.service | \\u009bu | g     | "
          "/bin/\\x1b[2J |",
          "+----+-----------+---------+-------------------------+---------+-------+--------------+",
      }));
}

TEST_F(ListTest, StoreNotSetUpFailsWithTheStoresError) {
  ASSERT_EQ(Run({"list"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(ErrorLine().find("unable to open database file"), std::string::npos) << ErrorLine();
  EXPECT_EQ(err_.str(), ErrorLine() + "\n" + cli::UsageText(listCmd) + "\n");
}

}  // namespace
}  // namespace binkeeper::cmd
