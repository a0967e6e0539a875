// Memory for the records of one result. A query that reads many rows would otherwise make one
// allocation per record and free each one again; here the records are placed side by side in
// blocks that grow with the result, so a row costs its record no allocation of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace binkeeper::store {

/// Makes the records of one result as shared pointers placed in blocks. Each record is still
/// destroyed when its last pointer goes; the block it sits in is freed with the last record
/// placed in it, so a record kept on its own keeps at most one block (kMaxSlots records' room).
/// A RecordBlocks is used by one thread at a time; the records it makes may go anywhere.
template <class R>
class RecordBlocks {
 public:
  /// The most records a block holds. The first record has a plain allocation of its own, the
  /// first block holds two, and each next one twice as many.
  static constexpr size_t kMaxSlots = 128;

  RecordBlocks() = default;
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;
  ~RecordBlocks() {
    if (block_ != nullptr) block_->Release();
  }

  /// A new value-initialised record. Made a part of each row's read, whatever the compiler's
  /// budget for the rest of the reading code.
  [[gnu::always_inline]] std::shared_ptr<R> Make() {
    // A result of one row, the commonest, costs what a plain shared pointer does.
    if (first_) {
      first_ = false;
      return std::make_shared<R>();
    }
    if (block_ == nullptr || !block_->Fits(slot_)) {
      if (block_ != nullptr) block_->Release();
      block_ = new Block(slot_ * slots_);
      slots_ = std::min(slots_ * 2, kMaxSlots);
    }
    const bool first = block_->Used() == 0;
    auto record = std::allocate_shared<R>(Allocator<R>(block_));
    // The first record of a block shows what one takes, should the estimate be short.
    if (first) slot_ = std::max(slot_, block_->Used());
    return record;
  }

 private:
  // One piece of memory handed out front to back and never reused. It counts its users, the
  // maker while the block is its current one and each record placed in it, by hand rather than
  // through a shared pointer: the allocator that a record's shared pointer keeps is then a
  // plain pointer, which the standard library copies freely while it makes and frees the
  // record, and each record costs the count one increment and one decrement.
  class Block {
   public:
    explicit Block(size_t bytes) : data_(new std::byte[bytes]), size_(bytes) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    bool Fits(size_t bytes) const { return size_ - used_ >= bytes; }
    size_t Used() const { return used_; }
    // Room for `bytes` at `align`, or null when the block has too little left.
    void* Take(size_t bytes, size_t align) {
      const auto base = reinterpret_cast<uintptr_t>(data_.get());
      const size_t start = (base + used_ + align - 1) / align * align - base;
      if (start > size_ || size_ - start < bytes) return nullptr;
      used_ = start + bytes;
      return data_.get() + start;
    }
    // One more user, by a user that already holds the block.
    void Acquire() { users_.fetch_add(1, std::memory_order_relaxed); }
    bool Holds(const void* p) const {
      const auto* b = static_cast<const std::byte*>(p);
      return b >= data_.get() && b < data_.get() + size_;
    }
    // One user is done; the last frees the block.
    void Release() {
      if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

   private:
    ~Block() = default;

    std::unique_ptr<std::byte[]> data_;
    size_t size_;
    size_t used_ = 0;                // written only by the maker
    std::atomic<size_t> users_ = 1;  // the maker
  };

  // The allocator a record's shared pointer keeps: it takes the record's room (and that of its
  // reference counts) from the block, and gives it back by releasing the block. Room the block
  // lacks comes from the heap and goes back to it.
  template <class T>
  class Allocator {
   public:
    using value_type = T;

    explicit Allocator(Block* block) : block_(block) {}
    template <class U>
    Allocator(const Allocator<U>& other) : block_(other.block_) {}  // NOLINT: a rebinding

    // Every allocation holds the block until it is given back, room from the heap too: its
    // deallocation looks at the block.
    T* allocate(size_t n) {
      void* p = block_->Take(n * sizeof(T), alignof(T));
      if (p == nullptr) p = ::operator new (n * sizeof(T), std::align_val_t{alignof(T)});
      block_->Acquire();
      return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept {
      if (!block_->Holds(p)) ::operator delete (p, std::align_val_t{alignof(T)});
      block_->Release();
    }

    template <class U>
    bool operator==(const Allocator<U>& other) const {
      return block_ == other.block_;
    }

   private:
    template <class U>
    friend class Allocator;
    Block* block_;
  };

  // The room a record takes with its reference counts and allocator, rounded up to the
  // alignment every slot keeps.
  static constexpr size_t kSlot = (sizeof(R) + 2 * sizeof(void*) + sizeof(Block*) +
                                   2 * sizeof(long) + alignof(std::max_align_t) - 1) /
                                  alignof(std::max_align_t) * alignof(std::max_align_t);

  Block* block_ = nullptr;  // the block records are placed in now, held by the maker
  size_t slot_ = kSlot;
  size_t slots_ = 2;
  bool first_ = true;
};

}  // namespace binkeeper::store
