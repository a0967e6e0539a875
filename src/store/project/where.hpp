// Predicate constructors on projects.
#pragma once

#include <cstdint>
#include <vector>

#include "store/predicate/predicate.hpp"

namespace binkeeper::store::project {

/// The project's id equals `id`.
predicate::Project ID(int64_t id);
/// The project's id is one of `ids`, in the order given.
predicate::Project IDIn(std::vector<int64_t> ids);

}  // namespace binkeeper::store::project
