#include "lib/table/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace binkeeper::table {
namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

TEST(TableTest, TitledTableWithNumericIndexColumn) {
  Table t;
  t.SetTitle("Watched Projects");
  t.AppendHeader({"ID", "Root Path", "Binary", "Service Name", "User", "Group", "Target"});
  t.AppendRow({1, "/srv/app", "app", "app.service", "www-data", "www-data", ""});
  t.SetIndexColumn(1);
  EXPECT_EQ(t.Render(),
            Join({
                "+-----------------------------------------------------------------------+",
                "| Watched Projects                                                      |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
                "| ID | ROOT PATH | BINARY | SERVICE NAME | USER     | GROUP    | TARGET |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
                "|  1 | /srv/app  | app    | app.service  | www-data | www-data |        |",
                "+----+-----------+--------+--------------+----------+----------+--------+",
            }));
}

TEST(TableTest, Shapes) {
  struct Case {
    const char* name;
    std::string title;
    Row header;
    std::vector<Row> rows;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"header only: two identical lines close it",
       "T",
       {"a", "bb"},
       {},
       {"+--------+", "| T      |", "+---+----+", "| A | BB |", "+---+----+", "+---+----+"}},
      {"a number column is right-aligned, header included; text digits are not",
       "",
       {"n", "text"},
       {{7, "12"}, {123, "3"}},
       {"+-----+------+", "|   N | TEXT |", "+-----+------+", "|   7 | 12   |", "| 123 | 3    |",
        "+-----+------+"}},
      {"one text cell makes a column left-aligned",
       "",
       {"n"},
       {{7}, {"x"}},
       {"+---+", "| N |", "+---+", "| 7 |", "| x |", "+---+"}},
      {"a tab widens to four spaces, a carriage return goes",
       "",
       {"v"},
       {{"a\tb\r"}},
       {"+--------+", "| V      |", "+--------+", "| a    b |", "+--------+"}},
      {"wide characters take two columns, combining marks none",
       "",
       {"v", "w"},
       {{"日本", "e\xCC\x81"}, {"abcde", "x"}},
       {"+-------+---+", "| V     | W |", "+-------+---+", "| 日本  | e\xCC\x81 |", "| abcde | x |",
        "+-------+---+"}},
      {"headers are upper-cased beyond ASCII, the title is kept",
       "Übersicht",
       {"ärger"},
       {{"1"}},
       {"+-----------+", "| Übersicht |", "+-----------+", "| ÄRGER     |", "+-----------+",
        "| 1         |", "+-----------+"}},
      {"a line feed in a cell gives the row another line",
       "",
       {"a", "b"},
       {{"one\ntwo", "x"}},
       {"+-----+---+", "| A   | B |", "+-----+---+", "| one | x |", "| two |   |", "+-----+---+"}},
      {"cells of several lines in several rows and columns keep to their own rows",
       "",
       {"a", "b", "c"},
       {{"x", "1\n2\n3", "y"}, {"p\nq", "r", "s"}},
       {"+---+---+---+", "| A | B | C |", "+---+---+---+", "| x | 1 | y |", "|   | 2 |   |",
        "|   | 3 |   |", "| p | r | s |", "| q |   |   |", "+---+---+---+"}},
      {"short rows get empty cells",
       "",
       {"a", "b"},
       {{"x"}},
       {"+---+---+", "| A | B |", "+---+---+", "| x |   |", "+---+---+"}},
      {"a long title widens the last column",
       "A rather long title",
       {"a", "b"},
       {{"x", "y"}},
       {"+---------------------+", "| A rather long title |", "+---+-----------------+",
        "| A | B               |", "+---+-----------------+", "| x | y               |",
        "+---+-----------------+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    t.SetTitle(c.title);
    t.AppendHeader(c.header);
    for (const Row& row : c.rows) t.AppendRow(row);
    EXPECT_EQ(t.Render(), Join(c.lines));
  }
}

TEST(TableTest, DisplayWidth) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("日本語"), 6u);
  EXPECT_EQ(DisplayWidth("😀"), 2u);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u);
  EXPECT_EQ(DisplayWidth("\xFF\xFE"), 2u);
  EXPECT_EQ(DisplayWidth("a\x01\x1F\x7F"), 1u);
  EXPECT_EQ(DisplayWidth("ab日"), 4u);
  EXPECT_EQ(DisplayWidth("日\x01"
                         "a"),
            3u);
}

TEST(TableTest, EmptyTableRendersNothing) {
  EXPECT_EQ(Table().Render(), "");
}

}  // namespace
}  // namespace binkeeper::table
