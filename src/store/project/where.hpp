// The condition and ordering kinds of projects, and their predicate constructors.
#pragma once

#include <cstdint>
#include <vector>

#include "store/core/predicate.hpp"

namespace binkeeper::store {
struct ProjectEntity;
}  // namespace binkeeper::store

namespace binkeeper::store::predicate {
/// A condition on projects.
using Project = SelectorFunc<Condition<ProjectEntity>>;
}  // namespace binkeeper::store::predicate

namespace binkeeper::store::project {

/// Adds ORDER BY terms to a statement over projects.
using OrderOption = predicate::SelectorFunc<predicate::Ordering<ProjectEntity>>;

/// The project's id equals `id`.
predicate::Project ID(int64_t id);
/// The project's id is one of `ids`, in the order given.
predicate::Project IDIn(std::vector<int64_t> ids);

}  // namespace binkeeper::store::project
