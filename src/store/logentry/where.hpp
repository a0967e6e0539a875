// The condition and ordering kinds of log entries, and their predicate constructors.
#pragma once

#include <cstdint>
#include <vector>

#include "store/core/predicate.hpp"

namespace binkeeper::store {
struct LogentryEntity;
}  // namespace binkeeper::store

namespace binkeeper::store::predicate {
/// A condition on log entries.
using Logentry = SelectorFunc<Condition<LogentryEntity>>;
}  // namespace binkeeper::store::predicate

namespace binkeeper::store::logentry {

/// Adds ORDER BY terms to a statement over log entries.
using OrderOption = predicate::SelectorFunc<predicate::Ordering<LogentryEntity>>;

/// The log entry's id equals `id`.
predicate::Logentry ID(int64_t id);
/// The log entry's id is one of `ids`.
predicate::Logentry IDIn(std::vector<int64_t> ids);

}  // namespace binkeeper::store::logentry
