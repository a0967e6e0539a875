// The create builders of log entries.
#pragma once

#include "store/create.hpp"
#include "store/logentry_mutation.hpp"
#include "store/setters.hpp"

namespace binkeeper::store {

// Joins the generic create builder with the entry's setters and adds those of the date, which
// return the builder so that calls chain.
class LogentryCreate : public CreateBuilder<LogentryCreate, LogentryMutation>,
                       public LogentrySetters<LogentryCreate> {
 public:
  using CreateBuilder::CreateBuilder;
  using CreateBuilder::Mutation;
  using CreateBuilder::SetID;

  LogentryCreate& SetDate(sys::Time t) {
    mutation_.SetDate(t);
    return *this;
  }
  // An empty optional changes nothing: a date set earlier stays and is not cleared.
  LogentryCreate& SetNillableDate(std::optional<sys::Time> t) {
    if (t) mutation_.SetDate(*t);
    return *this;
  }
};

using LogentryCreateBulk = CreateBulkBuilder<LogentryCreate>;

}  // namespace binkeeper::store
