// Running a function on a stack of its own: for work whose depth grows with its input (the
// nested hook chain of a bulk create), so that it needs no room on the caller's stack, which
// may be a small thread stack.
#pragma once

#include <cstddef>
#include <functional>

#include "lib/base/error.hpp"

namespace binkeeper::store {

/// Runs `fn` on the calling thread, on a new stack of `size` bytes that is reserved at once
/// and committed only as it is used, and released afterwards. An exception from `fn` is
/// rethrown to the caller. Fails, without running `fn`, when the stack cannot be reserved.
[[nodiscard]] Error RunOnOwnStack(size_t size, const std::function<void()>& fn);

}  // namespace binkeeper::store
