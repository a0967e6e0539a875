// Compiled, not run, by the test error.discarded_result_warns: dropping a returned Error
// unexamined must draw the compiler's warning.
#include "lib/base/error.hpp"

namespace {

binkeeper::Error Fails() {
  return binkeeper::NewError("lost");
}

}  // namespace

void DropsTheError() {
  Fails();
}
