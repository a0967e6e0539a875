// The statements a query keeps by its shape. Every run of a query of one shape (its fields,
// limits, the columns and tests of its field conditions and orders) renders the same text with
// other arguments; so the text is rendered once per shape and thread, and later runs of that
// shape read their arguments straight from the conditions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/value.hpp"
#include "store/core/predicate.hpp"

namespace binkeeper::store::internal {

/// The shape of a query written as bytes: every input that its statement's text depends on.
/// Written into room that stays from one key to the next, so a key costs no allocation.
class ShapeKey {
 public:
  void clear() { size_ = 0; }
  // Every word is written with a copy of fixed size, which the compiler makes one move, in
  // place: a key is a handful of words.
  [[gnu::always_inline]] void add(uint64_t n) {
    if (room_.size() - size_ < sizeof n) grow(sizeof n);
    std::memcpy(room_.data() + size_, &n, sizeof n);
    size_ += sizeof n;
  }
  /// Adds `text` after a word of its own, written by the caller, that holds its length.
  void addBytes(std::string_view text) {
    const size_t n = text.size();
    if (room_.size() - size_ < n) grow(n);
    char* out = room_.data() + size_;
    if (n <= sizeof(uint64_t)) {
      // A column name, mostly: copied byte by byte rather than through a call.
      for (size_t i = 0; i < n; ++i) out[i] = text[i];
    } else {
      std::memcpy(out, text.data(), n);
    }
    size_ += n;
  }
  void add(std::string_view text) {
    add(text.size());
    addBytes(text);
  }
  std::string_view bytes() const { return {room_.data(), size_}; }

 private:
  [[gnu::noinline]] void grow(size_t n) { room_.resize(std::max<size_t>(2 * (size_ + n), 256)); }

  std::string room_;
  size_t size_ = 0;
};

/// The most of a count, or of a column's length, that a word of a key holds a field for.
inline constexpr uint64_t kShapeFieldLimit = uint64_t{1} << 20;

/// The arguments of a statement in placeholder order; the first few without an allocation,
/// in room that holds no value until one is pushed (most statements bind one or two). A lone
/// argument may be the caller's own value, referred to rather than copied.
class ArgList {
 public:
  ArgList() = default;
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;
  ~ArgList() {
    if (referred_ == nullptr && size_ != 0) destroyInline();
  }

  /// Adds `value` as the first argument without a copy when it is the first; `value` then
  /// must outlive the list's use. Otherwise as push.
  void refer(const sql::Value& value) {
    if (size_ != 0) return push(value);
    referred_ = &value;
    size_ = 1;
  }
  void push(const sql::Value& value) {
    if (referred_ != nullptr) {
      // A second argument: the first is copied in beside it.
      std::construct_at(first(), *referred_);
      referred_ = nullptr;
    }
    if (size_ < kInline) {
      std::construct_at(first() + size_, value);
    } else {
      if (more_.empty()) more_.assign(first(), first() + kInline);
      more_.push_back(value);
    }
    ++size_;
  }
  std::span<const sql::Value> span() const {
    if (referred_ != nullptr) return {referred_, 1};
    if (size_ <= kInline) return {first(), size_};
    return more_;
  }

 private:
  static constexpr size_t kInline = 4;
  [[gnu::noinline]] void destroyInline() { std::destroy_n(first(), std::min(size_, kInline)); }
  sql::Value* first() { return std::launder(reinterpret_cast<sql::Value*>(room_)); }
  const sql::Value* first() const {
    return std::launder(reinterpret_cast<const sql::Value*>(room_));
  }

  alignas(sql::Value) std::byte room_[kInline * sizeof(sql::Value)];
  std::vector<sql::Value> more_;
  size_t size_ = 0;
  const sql::Value* referred_ = nullptr;  // the lone argument, when it is the caller's
};

/// Adds the shape of `condition` to `key` and its arguments to `args`, as its rendering binds
/// them; false for a test whose arguments are not its values as given (the text matches).
/// `args` may refer to the condition's value, which must outlive it.
inline bool AddCondition(const FieldCondition& condition, ShapeKey& key, ArgList& args) {
  const std::string_view column = condition.column;
  if (column.size() >= kShapeFieldLimit || condition.values.size() >= kShapeFieldLimit) {
    return false;
  }
  // One word for the test, the column's length and the number of listed values.
  key.add(static_cast<uint64_t>(condition.op) | column.size() << 8 |
          static_cast<uint64_t>(condition.values.size()) << 32);
  key.addBytes(column);
  switch (condition.op) {
    case FieldOp::kEQ:
    case FieldOp::kNEQ:
    case FieldOp::kGT:
    case FieldOp::kGTE:
    case FieldOp::kLT:
    case FieldOp::kLTE:
      args.refer(condition.value);
      return true;
    case FieldOp::kIn:
    case FieldOp::kNotIn:
      for (const sql::Value& value : condition.values) args.push(value);
      return true;
    case FieldOp::kIsNil:
    case FieldOp::kNotNil:
      return true;
    default:
      return false;
  }
}

/// Adds the shapes of `conditions` and `orders` to `key` and the conditions' arguments to
/// `args`, which may refer to a condition's value; false when one of them is not a field
/// condition or order of a known test. Their numbers are the caller's to add.
template <class P, class O>
bool AddTerms(std::span<const P> conditions, std::span<const O> orders, ShapeKey& key,
              ArgList& args) {
  for (const P& p : conditions) {
    const FieldCondition* condition = p.fieldCondition();
    if (condition == nullptr || !AddCondition(*condition, key, args)) return false;
  }
  for (const O& o : orders) {
    const FieldOrder* order = o.fieldOrder();
    if (order == nullptr || order->column.size() >= kShapeFieldLimit) return false;
    key.add(static_cast<uint64_t>(order->direction) | order->column.size() << 8);
    key.addBytes(order->column);
  }
  return true;
}

/// The kept shapes of one kind of statement on one thread, the most recent last; a bounded
/// number, so that callers that make ever new shapes do not grow it without end. An entry
/// (which has a `key` and a `users` count) stays where it is in memory while it is kept, and
/// is not dropped while a run uses it.
template <class Entry>
class ShapeCache {
 public:
  static constexpr size_t kKept = 64;

  /// The entry of `key`, or null.
  Entry* Find(std::string_view key) {
    for (size_t i = entries_.size(); i-- > 0;) {
      if (entries_[i]->key == key) {
        if (i + 1 != entries_.size()) {
          std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                      entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries_.end());
        }
        return entries_.back().get();
      }
    }
    return nullptr;
  }
  /// Keeps `entry`, dropping the least recent one that no run uses when full.
  Entry& Insert(std::unique_ptr<Entry> entry) {
    if (entries_.size() >= kKept) {
      auto unused = std::find_if(entries_.begin(), entries_.end(),
                                 [](const std::unique_ptr<Entry>& e) { return e->users == 0; });
      if (unused != entries_.end()) entries_.erase(unused);
    }
    entries_.push_back(std::move(entry));
    return *entries_.back();
  }

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
};

/// One run's use of a kept entry, for a scope: the entry is not dropped meanwhile, and its
/// reusable parts are this run's only when no other run (one that a driver started from inside
/// this one) uses them too.
class UseScope {
 public:
  explicit UseScope(int& users) : users_(users) { ++users_; }
  UseScope(const UseScope&) = delete;
  UseScope& operator=(const UseScope&) = delete;
  ~UseScope() { --users_; }
  /// Whether this run is the entry's only user.
  bool alone() const { return users_ == 1; }

 private:
  int& users_;
};

}  // namespace binkeeper::store::internal
