// The predicate types of the two entities: functions that add a condition to the WHERE
// clause of the statement under construction. Distinct types, so that a condition on one
// entity cannot be handed to the other's query.
#pragma once

#include <functional>

namespace binkeeper::sql {
class Selector;
}

namespace binkeeper::store::predicate {

/// A condition on projects.
struct Project : std::function<void(sql::Selector&)> {
  using std::function<void(sql::Selector&)>::function;
};

/// A condition on log entries.
struct Logentry : std::function<void(sql::Selector&)> {
  using std::function<void(sql::Selector&)>::function;
};

}  // namespace binkeeper::store::predicate
