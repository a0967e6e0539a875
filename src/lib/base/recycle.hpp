// Small blocks kept per thread for reuse: objects made and dropped on every store call (the
// rows of a query, a connection's lease, a context's node) take their memory from a shelf of
// blocks of their size instead of the general allocator. A block goes back to the shelf of the
// thread that frees it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BK_POISON_BLOCK(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define BK_UNPOISON_BLOCK(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define BK_POISON_BLOCK(p, n) ((void)(p), (void)(n))
#define BK_UNPOISON_BLOCK(p, n) ((void)(p), (void)(n))
#endif

namespace binkeeper {

namespace internal {

/// The blocks of `Size` bytes that one thread keeps; Size is a multiple of the default
/// alignment of new, which every block has.
template <size_t Size>
class BlockShelf {
 public:
  /// A block of Size bytes: a kept one when there is one, else a new one.
  static void* Take() {
    Shelf& shelf = shelf_;
    if (shelf.count > 0) {
      void* block = shelf.blocks[--shelf.count];
      BK_UNPOISON_BLOCK(block, Size);
      return block;
    }
    return ::operator new(Size);
  }
  /// Keeps `block` (from Take, on any thread) for a later Take, or frees it when the shelf is
  /// full or its thread is ending.
  static void Give(void* block) noexcept {
    Shelf& shelf = shelf_;
    if (!shelf.closed && shelf.count < kKept) {
      if (!shelf.armed) Arm();
      // Poisoned while kept, so that a use after the free is still caught by the sanitizer.
      BK_POISON_BLOCK(block, Size);
      shelf.blocks[shelf.count++] = block;
      return;
    }
    ::operator delete(block, Size);
  }

 private:
  // Enough for the few objects of each size that one call holds at once.
  static constexpr size_t kKept = 8;
  // The shelf itself has no constructor or destructor, so that reaching it is a plain
  // thread-local access with no check of its initialisation. Its blocks are freed at the
  // thread's exit by a closer, made when the first block is kept; objects of the thread's own
  // ending freed after that still find the shelf (its storage lasts as long as the thread) and
  // see it closed.
  struct Shelf {
    void* blocks[kKept];
    size_t count;
    // Set once the closer exists.
    bool armed;
    // Set once the thread's shelf is gone: what its thread frees later (other objects of the
    // thread's own ending) goes straight to the general allocator.
    bool closed;
  };
  struct Closer {
    Closer() { shelf_.armed = true; }
    ~Closer() {
      Shelf& shelf = shelf_;
      for (size_t i = 0; i < shelf.count; ++i) {
        BK_UNPOISON_BLOCK(shelf.blocks[i], Size);
        ::operator delete(shelf.blocks[i], Size);
      }
      shelf.count = 0;
      shelf.closed = true;
    }
  };
  // Makes the thread's closer, whose construction marks the shelf armed.
  [[gnu::noinline]] static void Arm() noexcept {
    static thread_local Closer closer;
    (void)closer;
  }
  static inline constinit thread_local Shelf shelf_{};
};

/// The shelf size for objects of `n` bytes: rounded up so that objects of similar sizes share.
constexpr size_t ShelfSize(size_t n) {
  constexpr size_t kStep = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  return (n + kStep - 1) / kStep * kStep;
}

}  // namespace internal

/// An allocator whose single objects come from the thread's shelf of their size (for the
/// control blocks of allocate_shared and of shared_ptr with a deleter); arrays come from new.
template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  RecyclingAllocator() = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n == 1)
      return static_cast<T*>(internal::BlockShelf<internal::ShelfSize(sizeof(T))>::Take());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n == 1) {
      internal::BlockShelf<internal::ShelfSize(sizeof(T))>::Give(p);
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U>&) {
    return true;
  }
};

/// Class-level operator new and delete for a final class `T` whose objects are made and
/// dropped on every call: `BK_RECYCLED_NEW(T)` in its body.
#define BK_RECYCLED_NEW(T)                                                                         \
  static void* operator new(size_t n) {                                                            \
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);                                 \
    if (n != sizeof(T)) return ::operator new(n);                                                  \
    return ::binkeeper::internal::BlockShelf<::binkeeper::internal::ShelfSize(sizeof(T))>::Take(); \
  }                                                                                                \
  static void operator delete(void* p, size_t n) noexcept {                                        \
    if (n != sizeof(T)) {                                                                          \
      ::operator delete(p, n);                                                                     \
      return;                                                                                      \
    }                                                                                              \
    ::binkeeper::internal::BlockShelf<::binkeeper::internal::ShelfSize(sizeof(T))>::Give(p);       \
  }

}  // namespace binkeeper
