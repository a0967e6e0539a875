// The delete builders of log entries.
#pragma once

#include "store/delete.hpp"
#include "store/logentry_mutation.hpp"

namespace binkeeper::store {

using LogentryDelete = DeleteBuilder<LogentryMutation>;
using LogentryDeleteOne = DeleteOneBuilder<LogentryDelete>;

}  // namespace binkeeper::store
