/*
 * Fills tables with a title, headers and rows, renders them and compares the drawing byte for
 * byte, borders and padding included. Simple layouts are checked against literal lines, awkward
 * characters against a second table holding their shown form, and long tables against text built
 * beside the rows. Rendering gives one string or hands pieces to a callback, and both must give
 * the same text. Column widths depend on the cells, so a single mismeasured cell shifts the
 * borders of the whole drawing.
 */
#include "lib/table/table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace binkeeper::table {
namespace {

// Puts line feeds between lines only, since a drawn table has none after its last border. An empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// A table from a title, a header and rows, and the lines it must render as.
struct RenderCase {
  const char* name;
  std::string title;
  Row header;
  std::vector<Row> rows;
  std::vector<std::string> lines;
};

void ExpectRenders(std::span<const RenderCase> cases) {
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    // Called for an empty title too, which draws no title lines.
    t.SetTitle(c.title);
    t.AppendHeader(c.header);
    for (const Row& row : c.rows) t.AppendRow(row);
    EXPECT_EQ(t.Render(), Join(c.lines));
  }
}

TEST(TableTest, TitledTableWithNumericIndexColumn) {
  Table t;
  t.SetTitle("Watched Projects");
  t.AppendHeader({"ID", "Root Path", "Binary", "Service Name", "User", "Group", "Target"});
  t.AppendRow({1, "/srv/app", "app", "app.service", "www-data", "www-data", ""});
  t.SetIndexColumn(1);
  // The title spans the full width: fields of 4, 11, 8, 14, 10, 10 and 8 columns and the six
  // borders between them make 71.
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
  // In the last case the title needs 19 columns and two blanks, 21 in all. The first column keeps
  // its 3 and the border takes 1, so the last column grows to 17. Integer cells and text made of
  // digits are different kinds: only the integers bring right alignment.
  const RenderCase cases[] = {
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
  ExpectRenders(cases);
}

// Text from outside reaches the terminal only as text: control characters are escaped,
// bytes that are not UTF-8 are replaced, and both are measured as they are shown.
TEST(TableTest, ControlCharactersAndInvalidUtf8AreShownSafely) {
  // A \x escape takes in all hex digits after it, so literals are split where the next character
  // is one, as before "31m". The NUL is added as a string of length 1 because a literal would end
  // there. The widest escaped cell is 4 + 8 + 4 = 16 columns, and two blanks make the 18 dashes.
  // In the last case the header is upper-cased but the x of its escape is not.
  const RenderCase cases[] = {
      {"escape sequences, bell, delete and a NUL are escaped, four columns each",
       "",
       {"v"},
       {{"\x1b]0;owned\x07"}, {"a\x7f" + std::string(1, '\0') + "b"}, {"\x1b[2J"}},
       {"+------------------+", "| V                |", "+------------------+",
        "| \\x1b]0;owned\\x07 |", "| a\\x7f\\x00b       |", "| \\x1b[2J          |",
        "+------------------+"}},
      {"C1 controls are escaped by code point; the first printable one beyond them stays",
       "",
       {"v"},
       {{"\xc2\x9b"
         "31m\xc2\x80"},
        {"\xc2\xa0x"}},
       {"+-----------------+", "| V               |", "+-----------------+",
        "| \\u009b31m\\u0080 |", "| \xc2\xa0x              |", "+-----------------+"}},
      {"tab and carriage return keep their own handling beside an escape",
       "",
       {"v"},
       {{"a\tb\r\x1b"}},
       {"+------------+", "| V          |", "+------------+", "| a    b\\x1b |", "+------------+"}},
      {"each byte outside UTF-8 shows as U+FFFD, one column: stray, truncated, overlong, "
       "surrogate",
       "",
       {"v", "w"},
       {{"\xff", "x"},
        {"\xe6\x97", "x"},
        {"\xc0\x80", "x"},
        {"\xed\xa0\x80", "x"},
        {"ab\xe6\x97\xa5", "x"}},
       {"+------+---+", "| V    | W |", "+------+---+", "| \xef\xbf\xbd    | x |",
        "| \xef\xbf\xbd\xef\xbf\xbd   | x |", "| \xef\xbf\xbd\xef\xbf\xbd   | x |",
        "| \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd  | x |", "| ab\xe6\x97\xa5 | x |", "+------+---+"}},
      {"a cell of several lines, the title and the header are shown safely too; a lone C1 byte "
       "is not UTF-8",
       "T\x1b",
       {"h\x07"},
       {{"\x1b\n\x9bz"}},
       {"+-------+", "| T\\x1b |", "+-------+", "| H\\x07 |", "+-------+", "| \\x1b  |",
        "| \xef\xbf\xbdz    |", "+-------+"}},
  };
  ExpectRenders(cases);
}

// Wherever a character that needs care falls in a long text, the cell draws as the text it
// stands for would: at the start, inside or at the end of a run of plain characters.
TEST(TableTest, ShownFormHoldsAtEveryPosition) {
  struct Case {
    const char* name;
    std::string raw;
    // Must be text that is drawn unchanged, since it serves as the expected form.
    std::string shown;
  };
  const Case cases[] = {
      {"escape", "\x1b", "\\x1b"},
      {"unit separator", "\x1f", "\\x1f"},
      {"delete", "\x7f", "\\x7f"},
      {"space", " ", " "},
      {"tilde", "~", "~"},
      {"two-byte letter", "\xc3\xa9", "\xc3\xa9"},
      {"C1 control", "\xc2\x85", "\\u0085"},
      {"stray byte", "\xff", "\xef\xbf\xbd"},
      {"tab", "\t", "    "},
      {"carriage return", "\r", ""},
      {"wide character", "\xe6\x97\xa5", "\xe6\x97\xa5"},
  };
  for (const Case& c : cases) {
    // Both ends count, so the character takes 18 positions. That is more than a 16-byte step has,
    // so a scan that reads several bytes at a time would meet it at each offset.
    for (size_t at = 0; at <= 17; ++at) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(at) + " bytes");
      const std::string before(at, 'a');
      // The plain text keeps a total of 17 bytes, so only the position changes between rounds.
      const std::string after(17 - at, 'b');
      Table raw;
      // The second cell makes a wrong width visible: its border would move.
      raw.AppendRow({before + c.raw + after, "x"});
      Table shown;
      shown.AppendRow({before + c.shown + after, "x"});
      EXPECT_EQ(raw.Render(), shown.Render());
    }
  }
}

// Rows built cell by cell draw as rows given whole.
TEST(TableTest, RowsAddedCellByCell) {
  Table whole;
  whole.AppendHeader({"n", "text"});
  whole.AppendRow({7, "a"});
  whole.AppendRow({-12, "b\nc"});
  // One cell short, to match the row left unfinished below.
  whole.AppendRow({3});
  Table cells;
  cells.AppendHeader({"n", "text"});
  // Opens a row; the cells that follow go into it, so it has to come before them.
  cells.AddRow();
  // An integer and not text, so that the column stays right-aligned as in the other table.
  cells.AddCell(int64_t{7});
  cells.AddCell("a");
  cells.AddRow();
  cells.AddCell(int64_t{-12});
  cells.AddCell("b\nc");
  cells.AddRow();
  cells.AddCell(int64_t{3});
  EXPECT_EQ(cells.Render(), whole.Render());
  // The literal drawing catches a mistake that both ways of building would share. The second line
  // of a cell leaves the number beside it blank.
  EXPECT_EQ(cells.Render(),
            Join({"+-----+------+", "|   N | TEXT |", "+-----+------+", "|   7 | a    |",
                  "| -12 | b    |", "|     | c    |", "|   3 |      |", "+-----+------+"}));
}

// A long table comes in pieces that join to the whole text: pieces of at most 64 KiB, and a
// line longer than that whole.
TEST(TableTest, RenderedInPieces) {
  auto pieces_of = [](const Table& t) {
    std::vector<std::string> pieces;
    // The piece is copied into a string at once, so nothing relies on the view after the callback
    // returns.
    t.Render([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
  };
  auto joined = [](const std::vector<std::string>& pieces) {
    std::string text;
    // No separator is added: pieces carry their own line feeds.
    for (const std::string& piece : pieces) text += piece;
    return text;
  };

  Table narrow;
  std::string expected = "+-----+\n";
  // A row draws as 8 bytes, so 20,000 rows make 160,000, more than two pieces of 65,536 can hold.
  for (int i = 0; i < 20'000; ++i) {
    narrow.AppendRow({"row"});
    expected += "| row |\n";
  }
  // The bottom border ends the text without a line feed.
  expected += "+-----+";
  const std::vector<std::string> narrow_pieces = pieces_of(narrow);
  EXPECT_GT(narrow_pieces.size(), 1u);
  for (const std::string& piece : narrow_pieces) EXPECT_LE(piece.size(), 64u * 1024);
  EXPECT_EQ(joined(narrow_pieces), expected);
  EXPECT_EQ(narrow.Render(), expected);

  Table wide;
  wide.AppendHeader({"v"});
  wide.AppendRow({"short"});
  // This line is 2 + 70,000 + 3 = 70,005 bytes, beyond the piece limit, so the piece size is not
  // checked for this table.
  wide.AppendRow({std::string(70'000, 'x')});
  wide.AppendRow({"a\nb"});
  // Appended piece by piece: g++ 12 warns falsely on a literal plus a temporary string.
  std::string separator = "+";
  // The cell's 70,000 columns and a blank on either side.
  separator.append(70'002, '-').append("+\n");
  // Fills the column after a single character; V, a and b share it.
  const std::string pad(70'000 - 1, ' ');
  std::string wide_text = separator;
  wide_text.append("| V").append(pad).append(" |\n").append(separator);
  wide_text.append("| short").append(70'000 - 5, ' ').append(" |\n");
  wide_text.append("| ").append(70'000, 'x').append(" |\n");
  wide_text.append("| a").append(pad).append(" |\n| b").append(pad).append(" |\n");
  // The separator again, without its line feed, because it is the last line.
  wide_text.append(separator, 0, separator.size() - 1);
  EXPECT_EQ(joined(pieces_of(wide)), wide_text);
}

// Many rows fill several blocks of text: cells of every kind draw the same wherever they fall,
// a cell too large to share a block gets one of its own, and one shown empty there too.
TEST(TableTest, ManyRowsOfEveryKindOfCell) {
  struct Kind {
    std::string raw, shown;
  };
  const Kind kinds[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"x\ty", "x    y"},
      {"\x1b[0m", "\\x1b[0m"},
      {"", ""},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},  // one wide character: two columns
  };
  // Columns of the shown texts, in the order of kinds. They are not byte counts: the second text
  // has five bytes and takes three columns.
  const size_t widths[] = {5, 3, 6, 7, 0, 1, 2};
  constexpr int kRows = 30'000;
  Table t;
  // The largest number, 29999, has five digits and the widest text, the shown escape sequence,
  // takes seven columns; two blanks each give 7 and 9 dashes.
  std::string expected = "+-------+---------+\n";
  // Appends one expected line, number to the right and text to the left. The width comes from the
  // caller because text.size() counts bytes. A number over 5 characters or a width over 7 would
  // wrap the unsigned subtraction.
  auto line = [&](const std::string& number, const std::string& text, size_t width) {
    expected.append("| ").append(5 - number.size(), ' ').append(number).append(" | ");
    expected.append(text).append(7 - width, ' ').append(" |\n");
  };
  for (int i = 0; i < kRows; ++i) {
    // The first matching branch wins: row 6999 fits this one and the i % 7 one. Each branch adds
    // both the row and its expected lines, which keeps the two in step.
    if (i % 1000 == 999) {
      // Carriage returns show as nothing: a large cell that shows as three bytes.
      t.AppendRow({i, std::string(17'000, '\r') + "big"});
      line(std::to_string(i), "big", 3);
    } else if (i == 1500) {
      // A large cell of empty lines, drawn line by line.
      t.AppendRow({i, std::string(17'000, '\n')});
      line(std::to_string(i), "", 0);
      // 17,000 line feeds separate 17,001 empty lines: the first carries the number, the others
      // are blank in both columns.
      for (int l = 0; l < 17'000; ++l) line("", "", 0);
    } else if (i % 7 == 6) {
      t.AppendRow({i, "a\nb"});
      line(std::to_string(i), "a", 1);
      line("", "b", 1);
    } else {
      const size_t k = static_cast<size_t>(i) % std::size(kinds);
      t.AppendRow({i, kinds[k].raw});
      line(std::to_string(i), kinds[k].shown, widths[k]);
    }
  }
  expected += "+-------+---------+";
  // Where the texts part, not the whole of both.
  const std::string rendered = t.Render();
  // Given both ends, mismatch stops at the end of the shorter text, so a missing tail is found
  // without reading past it.
  const size_t at = static_cast<size_t>(
      std::mismatch(rendered.begin(), rendered.end(), expected.begin(), expected.end()).first -
      rendered.begin());
  // Equal texts leave two empty excerpts, since substr accepts a start at the very end. If one
  // text is only the beginning of the other, one excerpt is empty and the other is not, so the
  // test still fails.
  EXPECT_EQ(rendered.substr(at, 200), expected.substr(std::min(at, expected.size()), 200))
      << "from byte " << at;
}

// A copy draws as its table, and each grows on its own after it; so does a table moved from.
TEST(TableTest, CopiesAndMovesKeepTheirOwnCells) {
  Table original;
  original.AppendHeader({"n", "text"});
  // Numbers of up to 4 digits and texts of 1 to 5 columns, which fixes the widths that the later
  // comparisons rely on.
  for (int i = 0; i < 1500; ++i) original.AppendRow({i, "\xc3\xa9" + std::string(i % 5, 'x')});
  const std::string drawn = original.Render();
  Table copy = original;
  EXPECT_EQ(copy.Render(), drawn);
  // Neither new row is wider than its columns, so the lines drawn before keep their form.
  copy.AppendRow({9999, "copy"});
  original.AppendRow({1, "o"});
  // Compares everything above the old bottom border, which the added row has pushed down.
  EXPECT_EQ(drawn.substr(0, drawn.rfind('\n')), original.Render().substr(0, drawn.rfind('\n')));
  EXPECT_NE(copy.Render(), original.Render());
  // The text is padded to 5 columns, the width set by the rows that were copied.
  EXPECT_NE(copy.Render().find("| 9999 | copy  |"), std::string::npos);

  Table moved = std::move(copy);
  EXPECT_NE(moved.Render().find("| 9999 | copy  |"), std::string::npos);
  copy = Table();  // a table moved from takes new contents
  copy.AppendRow({"x"});
  // Width 1 and no header: nothing of the earlier contents is left.
  EXPECT_EQ(copy.Render(), "+---+\n| x |\n+---+");
}

TEST(TableTest, DisplayWidth) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  // Counts terminal columns, not bytes or characters: three characters of two columns each.
  EXPECT_EQ(DisplayWidth("日本語"), 6u);
  EXPECT_EQ(DisplayWidth("😀"), 2u);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u);
  EXPECT_EQ(DisplayWidth("\xFF\xFE"), 2u);
  // Control characters count as nothing here, while a table cell shows them as escapes of four
  // columns.
  EXPECT_EQ(DisplayWidth("a\x01\x1F\x7F"), 1u);
  EXPECT_EQ(DisplayWidth("ab日"), 4u);
  // Split because the a would be read as part of the hex escape. The sum is 2 + 0 + 1.
  EXPECT_EQ(DisplayWidth("日\x01"
                         "a"),
            3u);
}

TEST(TableTest, EmptyTableRendersNothing) {
  // Not even a border is drawn.
  EXPECT_EQ(Table().Render(), "");
}

}  // namespace
}  // namespace binkeeper::table
