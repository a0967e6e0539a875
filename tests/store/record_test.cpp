/*
 * Checks how a database row becomes a store record and what that record then answers. A row
 * travels as a vector of typed holders: scanValues makes one holder per column name, and
 * assignValues pairs names with holders by index and fills the fields, keeping values of names
 * outside the catalogue for Value(). Edges are filled apart from the row, and their loaded flags
 * decide what the OrErr accessors report. Further tests cover the lifetime of records made by
 * RecordBlocks, and the column names and defaults of the two entities.
 */
#include <gtest/gtest.h>

#include "lib/base/format.hpp"
#include "lib/sys/clock.hpp"
#include "store/core/record_blocks.hpp"
#include "store/errors.hpp"
#include "store/logentry/record.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {
namespace {

// The order is that of FilledProjectRow, because names and holders are matched by index. A column
// added here needs a holder at the same place there, and may shift the indexes checked in the
// scanValues test.
const std::vector<std::string> kProjectColumns = {
    "id",          "create_time",    "user",
    "group",       "root_path",      "service_name",
    "binary_path", "move_to_target", "binary_target_path"};

// The last holder is null, so that the tests also meet an unset text. The civil time is given at
// an offset of 3600 seconds, so printing it in its own zone yields 14:07:09 again.
std::vector<sql::Holder> FilledProjectRow() {
  return {
      sql::NullInt64{3, true},
      sql::NullTime{Time::FromCivil({2024, 3, 5, 14, 7, 9}, 3600), true},
      sql::NullString{"www", true},
      sql::NullString{"www", true},
      sql::NullString{"/srv/app", true},
      sql::NullString{"app.service", true},
      sql::NullString{"app", true},
      sql::NullBool{true, true},
      sql::NullString{"", false},
  };
}

TEST(ProjectRecordTest, ScanValuesGivesTheCatalogueKinds) {
  std::vector<std::string> columns = kProjectColumns;
  // A name outside the catalogue has no known type, so it must get the catch-all AnyValue holder
  // instead of being refused.
  columns.push_back("count");
  auto holders = Project::scanValues(columns);
  ASSERT_EQ(holders.size(), columns.size());
  EXPECT_TRUE(std::holds_alternative<sql::NullInt64>(holders[0]));
  EXPECT_TRUE(std::holds_alternative<sql::NullTime>(holders[1]));
  for (int i = 2; i <= 6; ++i) EXPECT_TRUE(std::holds_alternative<sql::NullString>(holders[i]));
  EXPECT_TRUE(std::holds_alternative<sql::NullBool>(holders[7]));
  EXPECT_TRUE(std::holds_alternative<sql::NullString>(holders[8]));
  EXPECT_TRUE(std::holds_alternative<sql::AnyValue>(holders[9]));
}

TEST(ProjectRecordTest, AssignsARowAndPrintsIt) {
  Project p;
  std::vector<sql::Holder> row = FilledProjectRow();
  ASSERT_FALSE(p.assignValues(kProjectColumns, row));
  EXPECT_EQ(p.ID, 3);
  EXPECT_EQ(p.CreateTime.Offset(), 3600);
  EXPECT_TRUE(p.MoveToTarget);
  EXPECT_EQ(p.BinaryTargetPath, "");
  EXPECT_EQ(p.String(),
            "Project(id=3, create_time=Tue Mar  5 14:07:09 2024, user=www, group=www, "
            "root_path=/srv/app, service_name=app.service, binary_path=app, "
            "move_to_target=true, binary_target_path=)");
}

// Null is handled per field: for the id it turns 9 into 0, while for the user it leaves the text
// that was there before the call.
TEST(ProjectRecordTest, NullKeepsTheCurrentValueButANullIdIsZero) {
  Project p;
  p.ID = 9;
  p.User = "kept";
  std::vector<sql::Holder> row = {sql::NullInt64{}, sql::NullString{}};
  ASSERT_FALSE(p.assignValues({"id", "user"}, row));
  EXPECT_EQ(p.ID, 0);
  EXPECT_EQ(p.User, "kept");
}

// Only a shortage is an error. Two values for three columns stop the call; two values for one
// column assign the id and leave the second value alone.
TEST(ProjectRecordTest, FewerValuesThanColumnsFailsMoreAreIgnored) {
  Project p;
  std::vector<sql::Holder> two = {sql::NullInt64{1, true}, sql::NullString{"u", true}};
  EXPECT_EQ(p.assignValues({"id", "user", "group"}, two).message(),
            "mismatch number of scan values: 2 != 3");
  EXPECT_FALSE(p.assignValues({"id"}, two));
  EXPECT_EQ(p.ID, 1);
}

// Puts a misfit into each column in turn, with valid holders in front of it, so that the type
// check of every catalogue column is reached.
TEST(ProjectRecordTest, AWrongHolderNamesItsTypeAndTheColumn) {
  for (size_t i = 0; i < kProjectColumns.size(); ++i) {
    SCOPED_TRACE(kProjectColumns[i]);
    auto row = FilledProjectRow();
    // A float holder fits no catalogue column.
    row[i] = sql::NullFloat64{1.5, true};
    Project p;
    Error err = p.assignValues(kProjectColumns, row);
    EXPECT_EQ(err.message(),
              "unexpected type binkeeper::sql::NullFloat64 for field " + kProjectColumns[i]);
    // Columns before the failing one were assigned.
    if (i > 0) {
      // In round 0 the id itself is the misfit, so there is no earlier column to look at.
      EXPECT_EQ(p.ID, 3);
    }
  }
  Project p;
  // The same kind of holder is right for id and wrong for user: the check goes by column.
  std::vector<sql::Holder> row = {sql::NullInt64{1, true}, sql::NullInt64{2, true}};
  EXPECT_EQ(p.assignValues({"id", "user"}, row).message(),
            "unexpected type binkeeper::sql::NullInt64 for field user");
}

TEST(ProjectRecordTest, ExtraColumnsAreSelectedValues) {
  Project p;
  // "count" appears at both ends with 7 and then 8, to show which of two equal names wins.
  std::vector<sql::Holder> row = {sql::AnyValue{int64_t{7}}, sql::AnyValue{sql::Null{}},
                                  sql::NullString{"x", true}, sql::AnyValue{int64_t{8}}};
  ASSERT_FALSE(p.assignValues({"count", "empty", "label", "count"}, row));
  auto count = p.Value("count");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(std::any_cast<int64_t>(*count), 8);  // the later value replaces the earlier
  auto empty = p.Value("empty");
  ASSERT_TRUE(empty.has_value());
  // A selected null is a present result holding an empty any, which keeps it apart from a name
  // that was not selected; that one gives an error, as "sum" does below.
  EXPECT_FALSE(empty->has_value());
  EXPECT_EQ(std::any_cast<std::string>(*p.Value("label")), "x");
  EXPECT_EQ(p.Value("sum").error().message(), "sum value was not selected");

  // A copy (as Update makes for the old values) has its own selected values.
  Project copy = p;
  std::vector<sql::Holder> more = {sql::AnyValue{int64_t{9}}};
  ASSERT_FALSE(copy.assignValues({"count"}, more));
  EXPECT_EQ(std::any_cast<int64_t>(*copy.Value("count")), 9);
  EXPECT_EQ(std::any_cast<int64_t>(*p.Value("count")), 8);
  EXPECT_EQ(std::any_cast<std::string>(*copy.Value("label")), "x");
  // Assigning a fresh record must drop the selected values too, or old ones would show up on a
  // reused record.
  copy = Project();
  EXPECT_FALSE(copy.Value("label").has_value());
}

// The foreign key is an optional, so a column left out of the query and a column read as null both
// end up absent, not as 0.
TEST(LogentryRecordTest, ForeignKeyIsPresentOnlyWhenReadNonNull) {
  Logentry without;
  std::vector<sql::Holder> row = {sql::NullInt64{1, true}, sql::NullTime{Time::Unix(0), true},
                                  sql::NullString{"ok", true}};
  ASSERT_FALSE(without.assignValues({"id", "date", "content"}, row));
  EXPECT_FALSE(without.project_logentries.has_value());

  // A text is moved out of its holder, which keeps its kind for the next row's scan.
  EXPECT_EQ(std::get<sql::NullString>(row[2]).String, "");
  row[2] = sql::NullString{"ok", true};

  Logentry null_fk;
  row.push_back(sql::NullInt64{});
  ASSERT_FALSE(null_fk.assignValues({"id", "date", "content", "project_logentries"}, row));
  EXPECT_FALSE(null_fk.project_logentries.has_value());

  Logentry with_fk;
  // The call for null_fk emptied this text as well, so it is filled again before the next one.
  row[2] = sql::NullString{"ok", true};
  row.back() = sql::NullInt64{4, true};
  ASSERT_FALSE(with_fk.assignValues({"id", "date", "content", "project_logentries"}, row));
  EXPECT_EQ(with_fk.project_logentries, 4);
  EXPECT_EQ(with_fk.String(), "Logentry(id=1, date=Thu Jan  1 00:00:00 1970, content=ok)");

  // The content text is empty by now but still a NullString, so it passes its own check and the
  // foreign key is the one to fail.
  row.back() = sql::NullString{"4", true};
  EXPECT_EQ(Logentry().assignValues({"id", "date", "content", "project_logentries"}, row).message(),
            "unexpected type binkeeper::sql::NullString for edge-field project_logentries");
  // Three names against four values: the bad foreign key left at the end is surplus and not
  // reported.
  row[2] = sql::NullBool{};
  EXPECT_EQ(Logentry().assignValues({"id", "date", "content"}, row).message(),
            "unexpected type binkeeper::sql::NullBool for field content");
}

TEST(RecordEdgesTest, LoadedFlagsDecide) {
  Project p;
  // The list is filled but its flag is not set, so the accessor must still fail: it goes by the
  // flag, not by the contents.
  p.Edges.Logentries.push_back(std::make_shared<Logentry>());
  EXPECT_EQ(p.Edges.LogentriesOrErr().error().message(), "store: logentries edge was not loaded");
  p.Edges.loadedTypes[0] = true;
  EXPECT_EQ(p.Edges.LogentriesOrErr()->size(), 1u);
  // Loaded and empty is a valid answer for a list edge, not an error.
  p.Edges.Logentries.clear();
  EXPECT_TRUE(p.Edges.LogentriesOrErr()->empty());

  Logentry l;
  EXPECT_TRUE(l.Edges.ProjectOrErr().error().is<NotLoadedError>());
  EXPECT_EQ(l.Edges.ProjectOrErr().error().message(), "store: project edge was not loaded");
  // For a single edge, loaded with no record behind it means not found, a different error from not
  // loaded.
  l.Edges.loadedTypes[0] = true;
  EXPECT_TRUE(IsNotFound(l.Edges.ProjectOrErr().error()));
  EXPECT_EQ(l.Edges.ProjectOrErr().error().message(), "store: project not found");
  l.Edges.Project = std::make_shared<Project>();
  EXPECT_EQ(*l.Edges.ProjectOrErr(), l.Edges.Project);
}

// A record that counts its live instances, to see each made record destroyed exactly once.
struct Counted {
  // The default constructor raises the count and the destructor lowers it. An implicit copy would
  // skip the first and still do the second, so the count is exact only for records built in place.
  static inline int live = 0;
  std::string text;
  int64_t number = 0;
  Counted() { ++live; }
  ~Counted() { --live; }
};

TEST(RecordBlocksTest, RecordsLiveOnTheirOwnAndAreDestroyedOnceWhateverTheOrder) {
  const std::string prefix = "a text too long to sit inside the string itself, number ";
  std::vector<std::shared_ptr<Counted>> kept;
  {
    RecordBlocks<Counted> blocks;
    for (int i = 0; i < 1000; ++i) {
      auto record = blocks.Make();
      EXPECT_EQ(record->number, 0);
      record->number = i;
      record->text = prefix + std::to_string(i);
      kept.push_back(std::move(record));
    }
    EXPECT_EQ(Counted::live, 1000);
    // Every other record goes while the maker still lives, the last ones first.
    for (int i = 999; i >= 0; i -= 2) kept[static_cast<size_t>(i)].reset();
    EXPECT_EQ(Counted::live, 500);
  }
  // The others outlive the maker and keep their values.
  for (int i = 0; i < 1000; i += 2) {
    ASSERT_NE(kept[static_cast<size_t>(i)], nullptr);
    EXPECT_EQ(kept[static_cast<size_t>(i)]->number, i);
    EXPECT_EQ(kept[static_cast<size_t>(i)]->text, prefix + std::to_string(i));
  }
  // Index 998 is even, so it survived the loop above. Clearing the vector destroys the other 499
  // and leaves this one, held by its second owner.
  std::shared_ptr<Counted> last = kept[998];
  kept.clear();
  EXPECT_EQ(Counted::live, 1);
  EXPECT_EQ(last->number, 998);
  last.reset();
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace binkeeper::store

#include "store/logentry/logentry.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {
namespace {

// The foreign key is a column of the log entry alone, and names are compared with case, so "ID" is
// refused.
TEST(CatalogueTest, ValidColumnsPerEntity) {
  EXPECT_TRUE(project::ValidColumn("binary_target_path"));
  EXPECT_FALSE(project::ValidColumn("project_logentries"));
  EXPECT_FALSE(project::ValidColumn("ID"));
  EXPECT_TRUE(logentry::ValidColumn("content"));
  EXPECT_TRUE(logentry::ValidColumn("project_logentries"));
  EXPECT_FALSE(logentry::ValidColumn("user"));
  EXPECT_FALSE(project::DefaultMoveToTarget);
  // Taken before the defaults are asked for. Equal seconds pass, as the calls usually fall within
  // the same one.
  Time before = sys::Now();
  EXPECT_GE(project::DefaultCreateTime().UnixSeconds(), before.UnixSeconds());
  EXPECT_GE(logentry::DefaultDate().UnixSeconds(), before.UnixSeconds());
}

}  // namespace
}  // namespace binkeeper::store
