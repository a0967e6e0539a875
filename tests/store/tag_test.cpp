// The test entity Tag, made from its description alone, through every edge path of the core:
// its table and unique rule, eager loads, traversals, edge predicates and edge writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/migrate/sqlite.hpp"
#include "store/client.hpp"
#include "store/project/table.hpp"
#include "store/tag/tag.hpp"
#include "store/write_fixture.hpp"

namespace binkeeper::store {
namespace {

using ::testing::ElementsAre;
using testing::WriteTest;

// Both keys sit in the tag's own row: `project_tags` holds the project's id and `tag_children` the
// parent's id, not a child's. Each is nullable, and deleting the row it refers to sets it to NULL,
// so the tag itself stays.
constexpr const char* kTagsSql =
    "CREATE TABLE `tags` (`id` integer NOT NULL PRIMARY KEY AUTOINCREMENT, `name` text NOT NULL "
    "UNIQUE, `project_tags` integer NULL, `tag_children` integer NULL, CONSTRAINT "
    "`tags_projects_project` FOREIGN KEY (`project_tags`) REFERENCES `projects` (`id`) ON DELETE "
    "SET NULL, CONSTRAINT `tags_tags_children` FOREIGN KEY (`tag_children`) REFERENCES `tags` "
    "(`id`) ON DELETE SET NULL)";

// Tests here use fixed ids, so the rows and their insertion order in `SetUp` are part of what each
// test expects; a new row belongs at the end.
class TagTest : public WriteTest {
 protected:
  // Projects a (1), b (2), c (3); log entries a1, a2 of a, b1 of b, and one of none. Tags:
  // go (a), web (a, under go), cli (b, under go), old (under web), misc.
  void SetUp() override {
    // The base set-up comes first because the migration below needs `pool_`.
    WriteTest::SetUp();
    const binkeeper::migrate::Table* tables[] = {&migrate::TagsTable()};
    Error migrated = migrate::Create(Context::Background(), migrate::NewSchema(pool_), tables);
    ASSERT_FALSE(migrated) << migrated.message();
    InsertLinkedRows();
    // On a fresh table the ids follow the order of the values: go 1, web 2, cli 3, old 4, misc 5.
    // The last value of each row is its parent's id, so old with 2 hangs under web.
    Exec(
        "INSERT INTO tags (name, project_tags, tag_children) VALUES ('go', 1, NULL), ('web', 1, "
        "1), ('cli', 2, 1), ('old', NULL, 2), ('misc', NULL, NULL)");
    // Drops whatever the set-up recorded, so that `calls[0]` is the first statement of the test
    // itself.
    driver_->calls.clear();
  }
  // Works through the recording driver in `config_`, so its statements show up in
  // `driver_->calls`, while `Exec` on the pool leaves no trace there.
  TagClient Tags() { return TagClient(config_); }

  // A null pointer becomes "null" instead of being skipped, so a missing parent keeps its place in
  // a comparison.
  static std::vector<std::string> Names(const std::vector<std::shared_ptr<Tag>>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t != nullptr ? t->Name : "null");
    return out;
  }
};

TEST_F(TagTest, TheTableComesFromTheDescription) {
  Result<std::string> created = binkeeper::migrate::sqlite::CreateTable(migrate::TagsTable());
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(*created, kTagsSql);
  // SQLite backs the UNIQUE rule with an automatic index, hence a second entry beside the table.
  // The integer primary key is the rowid itself and needs no index.
  EXPECT_THAT(Rows("(SELECT rowid AS id, type, name, tbl_name FROM sqlite_master WHERE "
                   "tbl_name = 'tags')"),
              ElementsAre(::testing::HasSubstr("|table|tags|tags"),
                          ::testing::HasSubstr("|index|sqlite_autoindex_tags_1|tags")));

  const auto& table = migrate::TagsTable();
  ASSERT_EQ(table.foreign_keys.size(), 2u);
  // The project key must point at the very table object the store uses, so addresses are compared.
  // The second key refers back to tags and is checked by name.
  EXPECT_EQ(table.foreign_keys[0].ref_table, &migrate::ProjectsTable());
  EXPECT_EQ(table.foreign_keys[1].RefTable(), "tags");
  // The field-against-table check, as the store's own entities have it: a column per field in
  // order, unique exactly when the field is; the to-one edges add their keys.
  const auto& fields = schema::Tag::Fields;
  // Two fields, id and name, plus the two keys give the four columns of `kTagsSql`.
  ASSERT_EQ(table.columns.size(), fields.size() + 2);
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(std::string(fields[i].name));
    EXPECT_EQ(table.columns[i].name, fields[i].name);
    EXPECT_EQ(table.columns[i].unique, fields[i].unique);
    EXPECT_EQ(table.columns[i].nullable, fields[i].optional);
  }
  // The loop only shows that field and column agree; this pins that name is really unique, which
  // two matching false values would not.
  EXPECT_TRUE(fields[1].unique);
  EXPECT_THAT(tag::ForeignKeys, ElementsAre("project_tags", "tag_children"));
  EXPECT_TRUE(tag::ValidColumn("tag_children"));
  // The edge's table constant names the table holding the key, on whichever side the edge is
  // declared: tags for a tag's project, but logentries for a project's log entries. The inverse
  // constant names the table at the other end.
  EXPECT_EQ(tag::ProjectTable, "tags");
  EXPECT_EQ(tag::ProjectInverseTable, "projects");
  EXPECT_EQ(project::LogentriesTable, "logentries");
  EXPECT_EQ(project::LogentriesColumn, "project_logentries");
  EXPECT_EQ(logentry::ProjectInverseTable, "projects");
  // An edge's name is not a column, even though its key `tag_children` is one.
  EXPECT_FALSE(tag::ValidColumn("children"));

  // Edges keep the order of `BK_TAG_EDGES`: project, parent, children. Parent and children are two
  // views of one relation and share the column `tag_children`; only the parent side is unique.
  ASSERT_EQ(schema::Tag::Edges.size(), 3u);
  const schema::Edge& children = schema::Tag::Edges[2];
  EXPECT_EQ(children.name, "children");
  EXPECT_EQ(children.type, "Tag");
  EXPECT_FALSE(children.unique);
  EXPECT_EQ(children.column, "tag_children");
  const schema::Edge& parent = schema::Tag::Edges[1];
  EXPECT_TRUE(parent.unique && parent.inverse);
  EXPECT_EQ(parent.ref, "children");
}

TEST_F(TagTest, AUniqueNameIsRefusedAndNothingChanges) {
  // Taken before both refused writes, so the comparison below shows that neither the failed insert
  // nor the failed update left anything behind.
  const std::vector<std::string> before = Rows("tags");
  auto again = Tags().Create().SetName("go").Save(Context::Background());
  ASSERT_FALSE(again.has_value());
  ASSERT_NE(again.error().as<ConstraintError>(), nullptr) << again.error().message();
  // Tag 2 is web, and cli already belongs to tag 3, so the rule has to hold for updates as well as
  // for creates.
  auto renamed = Tags().UpdateOneID(2).SetName("cli").Save(Context::Background());
  ASSERT_FALSE(renamed.has_value());
  EXPECT_NE(renamed.error().as<ConstraintError>(), nullptr) << renamed.error().message();
  EXPECT_EQ(Rows("tags"), before);
  // A name of its own is fine.
  EXPECT_EQ(Tags().Create().SetName("new").SaveX(Context::Background())->ID, 6);
}

TEST_F(TagTest, EveryEdgeLoadsByOneStatementOfItsOwn) {
  auto tags = Tags()
                  .Query()
                  .WithProject()
                  .WithParent()
                  .WithChildren()
                  .Order(tag::ByID())
                  .AllX(Context::Background());
  ASSERT_EQ(tags.size(), 5u);
  // One statement for the tags and one for each of the three edges, however many tags there are.
  ASSERT_EQ(driver_->calls.size(), 4u);
  // The record fetch reads the keys for the to-one loads; each load runs once, in edge order.
  EXPECT_EQ(driver_->calls[0].text,
            "SELECT `tags`.`id`, `tags`.`name`, `tags`.`project_tags`, `tags`.`tag_children` FROM "
            "`tags` ORDER BY `tags`.`id` ASC");
  EXPECT_EQ(
      driver_->calls[1].text,
      "SELECT `projects`.`id`, `projects`.`create_time`, `projects`.`user`, "
      "`projects`.`group`, `projects`.`root_path`, `projects`.`service_name`, "
      "`projects`.`binary_path`, `projects`.`move_to_target`, `projects`.`binary_target_path` "
      "FROM `projects` WHERE `projects`.`id` IN (?, ?)");
  // The five tags hold the project keys 1, 1, 2, NULL, NULL; repeats and NULLs are dropped before
  // the load, which leaves 1 and 2.
  EXPECT_EQ(driver_->calls[1].args, (std::vector<sql::Value>{int64_t{1}, int64_t{2}}));
  // Parents are matched by their own id and load no edges of their own, so their key columns are
  // not read. The tags' parent keys NULL, 1, 1, 2, NULL again come down to 1 and 2.
  EXPECT_EQ(driver_->calls[2].text,
            "SELECT `tags`.`id`, `tags`.`name` FROM `tags` WHERE `tags`.`id` IN (?, ?)");
  EXPECT_EQ(driver_->calls[2].args, (std::vector<sql::Value>{int64_t{1}, int64_t{2}}));
  // A to-many load asks with the ids of all five tags, since a tag's own row does not tell whether
  // it has children. It reads the keys because `tag_children` says which parent each child goes
  // to.
  EXPECT_EQ(driver_->calls[3].text,
            "SELECT `tags`.`id`, `tags`.`name`, `tags`.`project_tags`, `tags`.`tag_children` FROM "
            "`tags` WHERE `tags`.`tag_children` IN (?, ?, ?, ?, ?)");

  // The three lists follow the id order of the query: go, web, cli, old, misc.
  const std::vector<std::string> projects = {"a", "a", "b", "null", "null"};
  const std::vector<std::string> parents = {"null", "go", "go", "web", "null"};
  const std::vector<std::vector<std::string>> children = {{"web", "cli"}, {"old"}, {}, {}, {}};
  for (size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(tags[i]->Name);
    // An edge counts as loaded even when nothing was found, which is how an absent neighbour is
    // told from an edge that was never asked for.
    EXPECT_THAT(tags[i]->Edges.loadedTypes, ElementsAre(true, true, true));
    auto project = tags[i]->Edges.ProjectOrErr();
    EXPECT_EQ(project.has_value() ? (*project)->User : "null", projects[i]);
    if (!project) {
      EXPECT_EQ(project.error().message(), "store: project not found");
    }
    EXPECT_EQ(Names({tags[i]->Edges.Parent}), std::vector<std::string>{parents[i]});
    if (!tags[i]->Edges.Parent) {
      // The message names the target's type, tag, not the edge, parent. An edge that was not
      // loaded is reported by its edge name instead, as checked further down.
      EXPECT_EQ(tags[i]->Edges.ParentOrErr().error().message(), "store: tag not found");
    }
    // A tag without children yields an empty list and no error, unlike the to-one edges above.
    EXPECT_EQ(Names(tags[i]->Edges.ChildrenOrErr().value()), children[i]);
  }

  // An edge left out is not loaded, whatever the others are; the options of a load narrow it
  // and may load further.
  auto go = Tags()
                .Query()
                .Where(tag::ID(1))
                .WithChildren([](TagQuery& q) { q.WithProject().Order(tag::ByID()); })
                .OnlyX(Context::Background());
  EXPECT_THAT(go->Edges.loadedTypes, ElementsAre(false, false, true));
  EXPECT_EQ(go->Edges.ParentOrErr().error().message(), "store: parent edge was not loaded");
  EXPECT_EQ(go->Edges.ProjectOrErr().error().message(), "store: project edge was not loaded");
  ASSERT_EQ(Names(go->Edges.Children), (std::vector<std::string>{"web", "cli"}));
  // The second child is cli, by the id order set in the load's options, and its project came from
  // the nested `WithProject`.
  EXPECT_EQ(go->Edges.Children[1]->Edges.Project->User, "b");
}

TEST_F(TagTest, TraversalsFollowEachEdge) {
  const Context ctx = Context::Background();
  EXPECT_EQ(Names(Tags().Query().Where(tag::ID(1)).QueryChildren().Order(tag::ByID()).AllX(ctx)),
            (std::vector<std::string>{"web", "cli"}));
  // Chained over two edges: the projects of go's children, each once.
  auto users = Tags().Query().Where(tag::ID(1)).QueryChildren().QueryProject().AllX(ctx);
  // Go's children are web in project 1 and cli in project 2.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]->User + users[1]->User, "ab");

  auto old = Tags().Query().Where(tag::ID(4)).OnlyX(ctx);
  // Two steps up from old: web (2), then go (1).
  EXPECT_EQ(old->QueryParent().QueryParent().OnlyX(ctx)->Name, "go");
  // Old has a NULL project key, so the traversal finds no rows and counts 0 instead of failing.
  EXPECT_EQ(old->QueryProject().CountX(ctx), 0);
  EXPECT_EQ(Names(Tags().QueryChildren(Tags().GetX(ctx, 2)).AllX(ctx)),
            std::vector<std::string>{"old"});
  // From a record the key is read in a sub-select of the tag's own row.
  driver_->calls.clear();
  // `GetX` runs a statement of its own first, so the traversal is the last call recorded.
  EXPECT_EQ(Tags().GetX(ctx, 3)->QueryProject().OnlyX(ctx)->User, "b");
  EXPECT_THAT(driver_->calls.back().text,
              ::testing::HasSubstr("FROM `projects` JOIN (SELECT `tags`.`project_tags` FROM "
                                   "`tags` WHERE `tags`.`id` = ?) AS `t1` ON `projects`.`id` = "
                                   "`t1`.`project_tags`"));
}

// Each predicate must select the same ids as a hand-written WHERE clause, so the expected side
// does not depend on the code that builds edge conditions.
TEST_F(TagTest, EdgePredicatesMatchPlainSql) {
  struct Case {
    const char* name;
    predicate::Tag predicate;
    const char* where;
  };
  // Conditions inside `HasChildrenWith` apply to the child, and the parent is what matches. Old
  // (4) is under web, giving id 2. Web and cli are the children with a project, both under go,
  // giving id 1; asking for children as well leaves only web, again under go. Project 3 has no
  // tags, hence the clause 0. Log entry 3 is b1 of project 2.
  const Case cases[] = {
      {"has project", tag::HasProject(), "project_tags IS NOT NULL"},
      {"has project with", tag::HasProjectWith(project::ID(2)), "project_tags = 2"},
      {"has project with none", tag::HasProjectWith(project::ID(3)), "0"},
      {"has parent", tag::HasParent(), "tag_children IS NOT NULL"},
      {"has parent with", tag::HasParentWith(tag::ID(1)), "tag_children = 1"},
      {"has children", tag::HasChildren(),
       "id IN (SELECT tag_children FROM tags WHERE tag_children IS NOT NULL)"},
      {"has children with", tag::HasChildrenWith(tag::ID(4)), "id = 2"},
      {"has children with nested", tag::HasChildrenWith(tag::HasProject()), "id = 1"},
      {"has children with two conditions",
       tag::HasChildrenWith(tag::HasProject(), tag::HasChildren()), "id = 1"},
      {"across entities", tag::HasProjectWith(project::HasLogentriesWith(logentry::ID(3))),
       "project_tags = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tags().Query().Where(c.predicate).IDsX(Context::Background()),
              IDsWhere("tags", c.where));
  }
  // Through a traversal and inside an eager load.
  EXPECT_EQ(Names(Tags()
                      .Query()
                      .Where(tag::ID(1))
                      .QueryChildren()
                      .Where(tag::HasChildren())
                      .AllX(Context::Background())),
            std::vector<std::string>{"web"});
  // The condition narrows the children loaded, not the tags returned: go still comes back, but of
  // web and cli only cli is in project 2.
  auto go = Tags()
                .Query()
                .Where(tag::ID(1))
                .WithChildren([](TagQuery& q) { q.Where(tag::HasProjectWith(project::ID(2))); })
                .OnlyX(Context::Background());
  EXPECT_EQ(Names(go->Edges.Children), std::vector<std::string>{"cli"});
}

// A child edge is stored in the child's row, so writing it changes other tags than the one being
// saved. The full table is compared after the steps to catch both kinds of change.
TEST_F(TagTest, EveryEdgeIsWrittenByCreateAndUpdate) {
  const Context ctx = Context::Background();
  auto made =
      Tags().Create().SetName("new").SetProjectID(3).SetParentID(3).AddChildIDs(5).SaveX(ctx);
  EXPECT_EQ(made->project_tags, std::optional<int64_t>(3));
  EXPECT_EQ(made->tag_children, std::optional<int64_t>(3));
  // Rows read id, name, `project_tags`, `tag_children`. Adding misc as a child shows up as key 6
  // in row 5, not in the new row.
  EXPECT_THAT(Rows("tags"), ElementsAre("1|go|1|NULL", "2|web|1|1", "3|cli|2|1", "4|old|NULL|2",
                                        "5|misc|NULL|6", "6|new|3|3"));

  // Web loses its project and moves under the new tag, while old is detached from web and has no
  // parent until the next statement puts it under tag 6. The result 1 counts the tags matched by
  // the condition, not the child rows touched.
  EXPECT_EQ(
      Tags().Update().Where(tag::ID(2)).ClearProject().SetParent(made).RemoveChildIDs(4).SaveX(ctx),
      1);
  EXPECT_EQ(Tags().UpdateOneID(6).ClearParent().AddChildren(Tags().GetX(ctx, 4)).SaveX(ctx)->Name,
            "new");
  EXPECT_THAT(Rows("tags"), ElementsAre("1|go|1|NULL", "2|web|NULL|6", "3|cli|2|1", "4|old|NULL|6",
                                        "5|misc|NULL|6", "6|new|3|NULL"));
  // Web, old and misc all hold key 6 and are set to NULL, yet the count is 1 for the one tag
  // matched. Cli stays under go.
  EXPECT_EQ(Tags().Update().Where(tag::ID(6)).ClearChildren().SaveX(ctx), 1);
  EXPECT_THAT(Rows("tags"), ElementsAre("1|go|1|NULL", "2|web|NULL|NULL", "3|cli|2|1",
                                        "4|old|NULL|NULL", "5|misc|NULL|NULL", "6|new|3|NULL"));
}

// The mutation is only filled and queried, never saved, so the ids need not fit the rows in the
// store.
TEST_F(TagTest, TheByNameInterfaceSeesEveryEdge) {
  TagMutation m(config_, OpUpdate);
  m.SetProjectID(1);
  m.AddChildIDs({4, 5});
  m.RemoveChildIDs({3});
  // Edges are listed in declaration order, and only those with something added; parent is absent.
  EXPECT_THAT(m.AddedEdges(), ElementsAre("project", "children"));
  EXPECT_THAT(m.RemovedEdges(), ElementsAre("children"));
  std::vector<int64_t> added;
  // Ids come back as `std::any`, and the cast must name exactly `int64_t` or it throws.
  for (const Value& id : m.AddedIDs("children")) added.push_back(std::any_cast<int64_t>(id));
  EXPECT_THAT(added, ElementsAre(4, 5));
  // A to-one edge also answers with a list, here of one id.
  EXPECT_EQ(std::any_cast<int64_t>(m.AddedIDs("project").at(0)), 1);
  EXPECT_TRUE(m.AddedIDs("parent").empty());

  // A false `Error` means success.
  EXPECT_FALSE(m.ClearEdge("parent"));
  EXPECT_TRUE(m.EdgeCleared("parent"));
  EXPECT_FALSE(m.EdgeCleared("project"));
  EXPECT_THAT(m.ClearedEdges(), ElementsAre("parent"));
  // An edge to many has no one row to clear.
  EXPECT_EQ(m.ClearEdge("children").message(), "unknown Tag unique edge children");
  EXPECT_EQ(m.ClearEdge("nope").message(), "unknown Tag unique edge nope");
  // Resetting forgets both the pending additions 4 and 5 and the pending removal 3, but leaves the
  // other edges alone: project is still set to 1 below.
  EXPECT_FALSE(m.ResetEdge("children"));
  EXPECT_TRUE(m.ChildrenIDs().empty());
  EXPECT_TRUE(m.RemovedChildrenIDs().empty());
  EXPECT_EQ(m.ProjectID(), (std::pair<int64_t, bool>{1, true}));
  // Reset accepts edges of either kind, so its message says only "edge", where `ClearEdge` says
  // "unique edge".
  EXPECT_EQ(m.ResetEdge("nope").message(), "unknown Tag edge nope");
}

}  // namespace
}  // namespace binkeeper::store
