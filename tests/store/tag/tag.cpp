/*
 * Instantiates the tag's predicates, definitions and mutation from its field and edge lists, and
 * builds its table once, on the first call to `TagsTable`, which then returns the same object.
 */
#include "store/tag/tag.hpp"

#include "store/core/mutation_impl.hpp"
#include "store/core/table.hpp"

namespace binkeeper::store {

namespace tag {
BK_ENTITY_ID_PREDICATES(TagEntity)
}  // namespace tag

BK_ENTITY_DEFINITIONS(Tag, tag, BK_TAG_FIELDS, BK_TAG_EDGES, migrate::TagsTable)
BK_ENTITY_MUTATION_INSTANCE(Tag)

const binkeeper::migrate::Table& migrate::TagsTable() {
  static const binkeeper::migrate::Table table = EntityTable<TagEntity>(
      schema::Tag::Fields, {{.name = "name", .kind = binkeeper::migrate::Kind::kString}});
  return table;
}

}  // namespace binkeeper::store
