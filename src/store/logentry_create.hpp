// The create builders of log entries.
#pragma once

#include "store/create.hpp"
#include "store/logentry_mutation.hpp"
#include "store/setters.hpp"

namespace binkeeper::store {

BK_CREATE_BUILDERS(Logentry);

}  // namespace binkeeper::store
