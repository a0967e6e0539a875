// Predicate constructors on log entries.
#pragma once

#include <cstdint>

#include "store/predicate/predicate.hpp"

namespace binkeeper::store::logentry {

/// The log entry's id equals `id`.
predicate::Logentry ID(int64_t id);

}  // namespace binkeeper::store::logentry
