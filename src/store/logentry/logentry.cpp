#include "store/logentry/logentry.hpp"

#include <algorithm>

namespace binkeeper::store::logentry {

bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end() ||
         std::find(ForeignKeys.begin(), ForeignKeys.end(), column) != ForeignKeys.end();
}

std::function<sys::Time()> DefaultDate = [] { return sys::Time::Now(); };

}  // namespace binkeeper::store::logentry
