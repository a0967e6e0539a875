// The change set of projects: the generic change set over Project's traits, with the typed
// accessors of its fields and of its edges.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lib/base/time.hpp"
#include "store/core/mutation.hpp"
#include "store/logentry/entity.hpp"
#include "store/project/entity.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {

BK_ENTITY_MUTATION(Project, BK_PROJECT_FIELDS, BK_PROJECT_EDGES)

}  // namespace binkeeper::store
