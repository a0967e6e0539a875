// The condition and ordering kinds of projects, and their constructors: ID and IDIn, and the
// conditions and ordering options that every field of BK_PROJECT_FIELDS has (UserEQ,
// BinaryTargetPathIsNil, ByCreateTime, ...; see store/core/where.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "store/core/predicate.hpp"
#include "store/core/where.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {
struct ProjectEntity;
}  // namespace binkeeper::store

namespace binkeeper::store::predicate {
/// A condition on projects.
using Project = SelectorFunc<Condition<ProjectEntity>>;
}  // namespace binkeeper::store::predicate

namespace binkeeper::store::project {

/// The project's id equals `id`.
predicate::Project ID(int64_t id);
/// The project's id is one of `ids`, in the order given.
predicate::Project IDIn(std::vector<int64_t> ids);

// `Predicate`, `OrderOption` (adds ORDER BY terms to a statement over projects) and the
// constructors made from the field list.
BK_ENTITY_WHERE(predicate::Project, predicate::SelectorFunc<predicate::Ordering<ProjectEntity>>,
                BK_PROJECT_FIELDS)

}  // namespace binkeeper::store::project
