/*
 * Checks column names against the project catalogue by linear search, and supplies the clock-based
 * default of create_time.
 */
#include "store/project/project.hpp"

#include <algorithm>

#include "lib/sys/clock.hpp"

namespace binkeeper::store::project {

bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end();
}

std::function<Time()> DefaultCreateTime = [] { return sys::Now(); };

}  // namespace binkeeper::store::project
