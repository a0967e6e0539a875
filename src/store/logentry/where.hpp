// Predicate constructors on log entries.
#pragma once

#include <cstdint>
#include <vector>

#include "store/predicate/predicate.hpp"

namespace binkeeper::store::logentry {

/// The log entry's id equals `id`.
predicate::Logentry ID(int64_t id);
/// The log entry's id is one of `ids`.
predicate::Logentry IDIn(std::vector<int64_t> ids);

}  // namespace binkeeper::store::logentry
