// A third entity, defined only in the test tree and made from its description alone, as the
// store's own two are: a label on a project (many per project, the key in the tag's row), with
// a name no two tags share, in a tree of tags (a parent, and the children that name it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/migrate/schema.hpp"
#include "store/core/entity_pieces.hpp"
#include "store/core/predicate.hpp"
#include "store/core/where.hpp"
#include "store/store.hpp"

// Name, column, type, create default, rules.
#define BK_TAG_FIELDS(X) X(Name, name, std::string, kNoDefault, .unique = true)

// Owner, name, one neighbour, edge, target, kind, foreign-key column, rules.
#define BK_TAG_EDGES(X)                                                           \
  X(Tag, Project, Project, project, Project, ToOne, project_tags)                 \
  X(Tag, Parent, Parent, parent, Tag, ToOne, tag_children, .inverse = "children") \
  X(Tag, Children, Child, children, Tag, ToMany, tag_children, .inverse = "parent")

namespace binkeeper::store {

struct TagEntity;

namespace predicate {
/// A condition on tags.
using Tag = SelectorFunc<Condition<TagEntity>>;
}  // namespace predicate

namespace tag {

/// Adds ORDER BY terms to a statement over tags.
using OrderOption = predicate::SelectorFunc<predicate::Ordering<TagEntity>>;

/// The tag's id equals `id`.
predicate::Tag ID(int64_t id);
/// The tag's id is one of `ids`.
predicate::Tag IDIn(std::vector<int64_t> ids);

}  // namespace tag

BK_ENTITY_DESCRIPTION(Tag, tag, "tag", "tags", BK_TAG_FIELDS, BK_TAG_EDGES)

namespace tag {
// `Predicate`, `OrderOption` and the constructors made from the field list (NameEQ, ByName, ...).
BK_ENTITY_WHERE(predicate::Tag, OrderOption, BK_TAG_FIELDS)
}  // namespace tag

BK_ENTITY_TRAITS(Tag, tag, BK_TAG_EDGES)
BK_ENTITY_RECORD(Tag, BK_TAG_FIELDS, BK_TAG_EDGES)
BK_ENTITY_MUTATION(Tag, BK_TAG_FIELDS, BK_TAG_EDGES)
BK_ENTITY_BUILDERS(Tag, BK_TAG_FIELDS, BK_TAG_EDGES)
BK_ENTITY_QUERY(Tag, tag, BK_TAG_EDGES)
BK_ENTITY_CLIENT(Tag, BK_TAG_EDGES)

namespace migrate {
/// The "tags" table.
const binkeeper::migrate::Table& TagsTable();
}  // namespace migrate

}  // namespace binkeeper::store
