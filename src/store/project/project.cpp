#include "store/project/project.hpp"

#include <algorithm>

namespace binkeeper::store::project {

bool ValidColumn(std::string_view column) {
  return std::find(Columns.begin(), Columns.end(), column) != Columns.end();
}

std::function<sys::Time()> DefaultCreateTime = [] { return sys::Time::Now(); };

}  // namespace binkeeper::store::project
