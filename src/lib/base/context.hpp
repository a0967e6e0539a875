// The call context handed to every operation that may touch the database: cancellation, an
// optional deadline, and typed values that outer calls leave for inner ones.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "lib/base/error.hpp"

namespace binkeeper {

/// The error of a cancelled context: "context canceled".
class CanceledError : public ErrorBase {
 public:
  std::string message() const override { return "context canceled"; }
};
/// The error of a context whose deadline passed: "context deadline exceeded".
class DeadlineExceededError : public ErrorBase {
 public:
  std::string message() const override { return "context deadline exceeded"; }
};

/// An immutable, cheaply copied context; derived contexts see everything their parents carry.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context with no deadline, no cancellation and no values.
  static Context Background() { return Context(nullptr); }

  /// A child that is cancelled when the returned function is called (or its parent is).
  std::pair<Context, std::function<void()>> WithCancel() const;
  /// A child whose deadline is `deadline` (or its parent's, when earlier).
  Context WithDeadline(Clock::time_point deadline) const;
  /// A child that carries `value`, found again by Value<T>(); it hides a T of a parent.
  template <class T>
  Context WithValue(std::shared_ptr<T> value) const {
    return DeriveValue(std::type_index(typeid(T)), std::move(value));
  }
  /// The nearest value of type T along the chain, or null.
  template <class T>
  std::shared_ptr<T> Value() const {
    return std::static_pointer_cast<T>(Find(std::type_index(typeid(T))));
  }

  /// Why the context is done: cancelled or past its deadline; empty while it is live.
  Error Err() const {
    // Row loops ask for every row; a context that can never end answers without a call.
    if (!CanEnd()) return Error();
    return DoneErr();
  }
  /// Whether the context can ever be done: it or a parent can be cancelled or has a deadline.
  bool CanEnd() const {
    return node_ != nullptr && (node_->cancellable || node_->earliest.has_value());
  }
  /// The earliest deadline along the chain, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct Node {
    std::shared_ptr<const Node> parent = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled = nullptr;
    std::optional<Clock::time_point> deadline = std::nullopt;
    std::optional<std::type_index> key = std::nullopt;
    std::shared_ptr<void> value = nullptr;
    // Worked out when the node is made, so that Err, which row loops call for every row, need
    // not walk the chain of a context that can never end.
    bool cancellable = false;                                  // this node or one above
    std::optional<Clock::time_point> earliest = std::nullopt;  // the earliest deadline up to here
  };
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  Context Derive(Node node) const;
  // As Derive with a node of only a key and its value, made in its place.
  Context DeriveValue(std::type_index key, std::shared_ptr<void> value) const;
  std::shared_ptr<void> Find(std::type_index key) const;
  Error DoneErr() const;

  std::shared_ptr<const Node> node_;
};

}  // namespace binkeeper
