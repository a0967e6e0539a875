// The condition and ordering kinds of log entries, and their predicate constructors.
#pragma once

#include <cstdint>
#include <vector>

#include "store/core/predicate.hpp"

namespace binkeeper::store {

struct LogentryEntity;

namespace predicate {
/// A condition on log entries.
using Logentry = SelectorFunc<Condition<LogentryEntity>>;
}  // namespace predicate

namespace logentry {
/// The log entry's id is one of `ids`.
predicate::Logentry IDIn(std::vector<int64_t> ids);
/// The log entry's id equals `id`.
predicate::Logentry ID(int64_t id);
/// Adds ORDER BY terms to a statement over log entries.
using OrderOption = predicate::SelectorFunc<predicate::Ordering<LogentryEntity>>;
}  // namespace logentry

}  // namespace binkeeper::store
