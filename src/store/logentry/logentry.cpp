/*
 * Checks column names against the catalogue and supplies the default date.
 */
#include "store/logentry/logentry.hpp"

#include <algorithm>

#include "lib/sys/clock.hpp"

namespace binkeeper::store::logentry {

// The foreign-key columns pass too, although they are not fields.
bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end() ||
         std::find(ForeignKeys.begin(), ForeignKeys.end(), column) != ForeignKeys.end();
}

std::function<Time()> DefaultDate = [] { return sys::Now(); };

}  // namespace binkeeper::store::logentry
