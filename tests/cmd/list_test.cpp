/*
 * Runs the list command in process on stores with known rows and compares its output, character
 * for character, with the expected table. Each test but the last calls SetUpStore first and
 * inserts its rows before Run, which leaves the streams in out_ and err_. The status is asserted
 * before the output, so a failed command stops the test with its error text rather than showing up
 * as a wrong table.
 */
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
  // With no rows the headings alone set the widths: ROOT PATH has 9 characters and gets 11 dashes,
  // one more on each side. The rule's 58 dashes and 6 inner plus signs give the top line its 64
  // dashes.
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
  // USER and GROUP widen to the 8 characters of www-data; the missing target leaves a blank cell
  // as wide as its heading.
  InsertProject("1", "/srv/app", "app", "app.service", "www-data", "www-data");
  // The extra words are accepted and have no effect on the table.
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
  // Inserted as 2, 10, 7 and listed as 2, 7, 10: ids sort as numbers, while as text 10 would come
  // first.
  InsertProject("2", "/srv/app", "app", "app.service", "www", "www", "/usr/local/bin/app");
  // The two wide characters are six bytes but four columns, just the width of USER, so counting
  // either bytes or characters would misalign the row. The tab is shown as four spaces, which
  // makes the group 3 + 4 + 4 = 11 columns wide.
  InsertProject("10", "/var/www/a-rather-long-domain.example.com/goroot", "cmd/run/srv",
                "srv.service", "用户", "ops\tteam");
  // The carriage return at the end is dropped from the shown path and adds no width.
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
  // The stray byte ff becomes the replacement character, one column wide. Control characters are
  // spelled out: 7f takes four characters, so the binary cell measures 3 + 4 = 7, and the bytes c2
  // 9b are one control character that becomes six. The carriage return after g disappears.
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

// Thousands of projects, far more text than one block of the table holds, all listed in id
// order; every other one has a target.
TEST_F(ListTest, ManyProjects) {
  SetUpStore();
  // The widths below depend on this count: app3000 has 7 characters and /srv/www/app3000 has 16.
  // The longest target belongs to app2999, with 22, because even numbers have none.
  constexpr int kProjects = 3000;
  // The statement names no ids; the expected rows count on a fresh store numbering them from 1 in
  // step with i. For even i the CASE has no matching branch and yields NULL, which is listed as an
  // empty target.
  testing::Sql(
      env_.db_file,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kProjects) +
          ") INSERT INTO projects (create_time, user, `group`, root_path, service_name, "
          "binary_path, move_to_target, binary_target_path) SELECT '2024-03-05 14:07:09+00:00', "
          "'www-data', 'www-data', '/srv/www/app' || i, 'app' || i || '.service', 'app' || i, "
          "i % 2, CASE i % 2 WHEN 1 THEN '/usr/local/bin/app' || i END FROM n");
  // A line of cells, padded to the columns' widths; the id column right-aligns. Appended piece
  // by piece: g++ 12 warns falsely on a literal plus a temporary string.
  const size_t widths[] = {4, 16, 7, 15, 8, 8, 22};
  auto line = [&widths](const std::vector<std::string>& cells) {
    std::string text = "|";
    for (size_t c = 0; c < cells.size(); ++c) {
      // No cell may be longer than its column, since the unsigned difference would wrap to a huge
      // number. The cells are ASCII, so bytes equal columns; id 7 gets a pad of 3 on its left.
      const size_t pad = widths[c] - cells[c].size();
      text.append(" ").append(c == 0 ? pad : 0, ' ').append(cells[c]);
      text.append(c == 0 ? 0 : pad, ' ').append(" |");
    }
    return text;
  };
  // Each column adds its width, two spaces and a plus sign, so the rule has 1 + 80 + 7 * 3 = 102
  // characters. The top line then takes 100 dashes, and the title 83 spaces before its closing
  // bar.
  std::string rule = "+";
  for (size_t width : widths) rule.append(width + 2, '-').append("+");
  std::string top = "+", title = "| Watched Projects";
  top.append(rule.size() - 2, '-').append("+");
  title.append(rule.size() - title.size() - 1, ' ').append("|");
  std::vector<std::string> lines = {
      top,  title,
      rule, line({"ID", "ROOT PATH", "BINARY", "SERVICE NAME", "USER", "GROUP", "TARGET"}),
      rule,
  };
  for (int i = 1; i <= kProjects; ++i) {
    const std::string app = "app" + std::to_string(i);
    lines.push_back(line({std::to_string(i), "/srv/www/" + app, app, app + ".service", "www-data",
                          "www-data", i % 2 == 1 ? "/usr/local/bin/" + app : ""}));
  }
  lines.push_back(rule);
  ASSERT_EQ(Run({"list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), Lines(lines));
}

TEST_F(ListTest, StoreNotSetUpFailsWithTheStoresError) {
  ASSERT_EQ(Run({"list"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(ErrorLine().find("unable to open database file"), std::string::npos) << ErrorLine();
  // The error stream must hold the error line, the usage of list and a final line break, with
  // nothing before, between or after.
  EXPECT_EQ(err_.str(), ErrorLine() + "\n" + cli::UsageText(listCmd) + "\n");
}

}  // namespace
}  // namespace binkeeper::cmd
