// The update builders of log entries.
#pragma once

#include "store/logentry_mutation.hpp"
#include "store/setters.hpp"
#include "store/update.hpp"

namespace binkeeper::store {

BK_UPDATE_BUILDERS(Logentry);

}  // namespace binkeeper::store
