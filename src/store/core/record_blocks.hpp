// Memory for the records of one result. A query that reads many rows would otherwise make one
// allocation per record and free each one again; here the records are placed side by side in
// blocks that grow with the result, so a row costs its record no allocation of its own.
#pragma once

#include <algorithm>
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

  /// A new value-initialised record.
  std::shared_ptr<R> Make() {
    // A result of one row, the commonest, costs what a plain shared pointer does.
    if (first_) {
      first_ = false;
      return std::make_shared<R>();
    }
    if (block_ == nullptr || !block_->Fits(slot_)) {
      block_ = std::make_shared<Block>(slot_ * slots_);
      slots_ = std::min(slots_ * 2, kMaxSlots);
    }
    const bool first = block_->Used() == 0;
    auto record = std::allocate_shared<R>(Allocator<R>(block_));
    // The first record of a block shows what one takes, should the estimate be short.
    if (first) slot_ = std::max(slot_, block_->Used());
    return record;
  }

 private:
  // One piece of memory handed out front to back and never reused.
  class Block {
   public:
    explicit Block(size_t bytes) : data_(new std::byte[bytes]), size_(bytes) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    bool Fits(size_t bytes) const { return size_ - used_ >= bytes; }
    // Room for `bytes` at `align`, or null when the block has too little left.
    void* Take(size_t bytes, size_t align) {
      const auto base = reinterpret_cast<uintptr_t>(data_.get());
      const size_t start = (base + used_ + align - 1) / align * align - base;
      if (start > size_ || size_ - start < bytes) return nullptr;
      used_ = start + bytes;
      return data_.get() + start;
    }
    size_t Used() const { return used_; }
    bool Holds(const void* p) const {
      const auto* b = static_cast<const std::byte*>(p);
      return b >= data_.get() && b < data_.get() + size_;
    }

   private:
    std::unique_ptr<std::byte[]> data_;
    size_t size_;
    size_t used_ = 0;
  };

  // The allocator a record's shared pointer keeps: it takes the record's room (and that of its
  // reference counts) from the block and holds the block while the record lives. Room the block
  // lacks comes from the heap and goes back to it.
  template <class T>
  class Allocator {
   public:
    using value_type = T;

    explicit Allocator(std::shared_ptr<Block> block) : block_(std::move(block)) {}
    template <class U>
    Allocator(const Allocator<U>& other) : block_(other.block_) {}  // NOLINT: a rebinding

    T* allocate(size_t n) {
      if (void* p = block_->Take(n * sizeof(T), alignof(T))) return static_cast<T*>(p);
      return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, size_t) noexcept {
      // Room in the block goes with the block.
      if (!block_->Holds(p)) ::operator delete (p, std::align_val_t{alignof(T)});
    }

    template <class U>
    bool operator==(const Allocator<U>& other) const {
      return block_ == other.block_;
    }

   private:
    template <class U>
    friend class Allocator;
    std::shared_ptr<Block> block_;
  };

  // The room a record takes with its reference counts and allocator, rounded up to the
  // alignment every slot keeps.
  static constexpr size_t kSlot = (sizeof(R) + 2 * sizeof(std::shared_ptr<Block>) + sizeof(void*) +
                                   alignof(std::max_align_t) - 1) /
                                  alignof(std::max_align_t) * alignof(std::max_align_t);

  std::shared_ptr<Block> block_;
  size_t slot_ = kSlot;
  size_t slots_ = 2;
  bool first_ = true;
};

}  // namespace binkeeper::store
