// The update builders of log entries.
#pragma once

#include "store/logentry_mutation.hpp"
#include "store/setters.hpp"
#include "store/update.hpp"

namespace binkeeper::store {

// Has no logic of its own: the builder base and the setters both take this class as their
// argument, and the using lines expose Mutation and the base's constructors.
class LogentryUpdate : public UpdateBuilder<LogentryUpdate, LogentryMutation>,
                       public LogentryUpdateSetters<LogentryUpdate> {
 public:
  using UpdateBuilder::Mutation;
  using UpdateBuilder::UpdateBuilder;
};

// The one-row counterpart, which Logentry::Update() returns.
class LogentryUpdateOne : public UpdateOneBuilder<LogentryUpdateOne, LogentryMutation>,
                          public LogentryUpdateSetters<LogentryUpdateOne> {
 public:
  using UpdateOneBuilder::Mutation;
  using UpdateOneBuilder::UpdateOneBuilder;
};

}  // namespace binkeeper::store
