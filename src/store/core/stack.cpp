#include "store/core/stack.hpp"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define BK_ASAN 1
#endif

namespace binkeeper::store {
namespace {

// What the function on the new stack needs: handed over through a thread-local pointer, read
// before anything else runs there.
struct Switch {
  ucontext_t caller{};
  ucontext_t callee{};
  const std::function<void()>* fn = nullptr;
  std::exception_ptr thrown;
  // The caller's stack, for the sanitizer's view of the switch back.
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
};

thread_local Switch* current_switch = nullptr;

void Entry() {
  Switch* sw = current_switch;
#ifdef BK_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &sw->caller_bottom, &sw->caller_size);
#endif
  try {
    (*sw->fn)();
  } catch (...) {
    // No exception may leave this stack: it would unwind into the context's start frame.
    sw->thrown = std::current_exception();
  }
#ifdef BK_ASAN
  // This stack ends here: its fake frames go with it.
  __sanitizer_start_switch_fiber(nullptr, sw->caller_bottom, sw->caller_size);
#endif
  swapcontext(&sw->callee, &sw->caller);
}

// Switches to the stack at `bottom` and back. Kept out of line with its state in `sw`, so that
// no variable of the caller lives in a register across getcontext, which returns twice.
[[gnu::noinline]] int Run(Switch& sw, char* bottom, size_t size) {
  if (getcontext(&sw.callee) != 0) return errno;
  sw.callee.uc_stack.ss_sp = bottom;
  sw.callee.uc_stack.ss_size = size;
  sw.callee.uc_link = nullptr;
  makecontext(&sw.callee, &Entry, 0);

  Switch* outer = current_switch;
  current_switch = &sw;
#ifdef BK_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, bottom, size);
#endif
  swapcontext(&sw.caller, &sw.callee);
#ifdef BK_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
  // The frames left on the released stack must not poison whatever is mapped there next.
  ASAN_UNPOISON_MEMORY_REGION(bottom, size);
#endif
  current_switch = outer;
  return 0;
}

}  // namespace

Error RunOnOwnStack(size_t size, const std::function<void()>& fn) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stack = (size + page - 1) / page * page;
  // One page below the stack stays inaccessible, so that running off its end faults at once
  // instead of writing into whatever lies there.
  const size_t mapped = stack + page;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) {
    return NewError("store: cannot reserve a stack of " + std::to_string(stack) +
                    " bytes: " + std::strerror(errno));
  }
  if (mprotect(base, page, PROT_NONE) != 0) {
    const int err = errno;
    munmap(base, mapped);
    return NewError(std::string("store: cannot guard a stack: ") + std::strerror(err));
  }
  Switch sw;
  sw.fn = &fn;
  const int err = Run(sw, static_cast<char*>(base) + page, stack);
  munmap(base, mapped);
  if (err != 0) return NewError(std::string("store: cannot make a context: ") + std::strerror(err));
  if (sw.thrown) std::rethrow_exception(sw.thrown);
  return Error();
}

}  // namespace binkeeper::store
