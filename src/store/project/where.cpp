/*
 * Makes the id conditions on projects by handing the generic helpers the entity type.
 */
#include "store/project/where.hpp"

#include "store/project/entity.hpp"

namespace binkeeper::store::project {

predicate::Project ID(int64_t id) {
  return IDEquals<ProjectEntity>(id);
}

predicate::Project IDIn(std::vector<int64_t> ids) {
  return IDAmong<ProjectEntity>(std::move(ids));
}

}  // namespace binkeeper::store::project
