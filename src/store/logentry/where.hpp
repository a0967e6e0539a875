// The condition and ordering kinds of log entries, and their constructors: ID and IDIn, and
// the conditions and ordering options that every field of BK_LOGENTRY_FIELDS has (ContentEQ,
// DateGT, ByDate, ...; see store/core/where.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "store/core/predicate.hpp"
#include "store/core/where.hpp"
#include "store/logentry/logentry.hpp"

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

// `Predicate`, `OrderOption` (adds ORDER BY terms to a statement over log entries) and the
// constructors made from the field list.
BK_ENTITY_WHERE(predicate::Logentry, predicate::SelectorFunc<predicate::Ordering<LogentryEntity>>,
                BK_LOGENTRY_FIELDS)
}  // namespace logentry

}  // namespace binkeeper::store
