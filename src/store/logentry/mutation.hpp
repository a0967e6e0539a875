// The change set of log entries: the generic change set over Logentry's traits, with the typed
// accessors of its fields and of its edge to the owning project.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/base/time.hpp"
#include "store/core/mutation.hpp"
#include "store/logentry/entity.hpp"
#include "store/logentry/record.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store {

BK_ENTITY_MUTATION(Logentry, BK_LOGENTRY_FIELDS, BK_LOGENTRY_EDGES)

}  // namespace binkeeper::store
