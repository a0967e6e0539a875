// The delete builders of log entries.
#pragma once

#include "store/delete.hpp"
#include "store/logentry_mutation.hpp"

namespace binkeeper::store {

class LogentryDelete : public DeleteBuilder<LogentryDelete, LogentryMutation> {
 public:
  using DeleteBuilder::DeleteBuilder;
};

using LogentryDeleteOne = DeleteOneBuilder<LogentryDelete>;

}  // namespace binkeeper::store
