/*
 * Builds an immutable chain of nodes linked from child to parent, and answers questions by walking
 * it upwards. Each new node copies down whether anything above can be cancelled and the earliest
 * deadline, so those two need no walk. Values and cancel flags are still looked up node by node.
 */
#include "lib/base/context.hpp"

#include "lib/base/recycle.hpp"

namespace binkeeper {

Context Context::Derive(Node node) const {
  node.cancellable = node.cancelled != nullptr || (node_ != nullptr && node_->cancellable);
  node.earliest = node.deadline;
  // The tighter limit wins: with a parent ending at 5 s, asking for 8 s still yields 5 s.
  if (node_ != nullptr && node_->earliest &&
      (!node.earliest || *node_->earliest < *node.earliest)) {
    node.earliest = node_->earliest;
  }
  node.parent = node_;
  // Operations derive a context on every call: the node comes from the thread's shelf.
  return Context(std::allocate_shared<Node>(RecyclingAllocator<Node>(), std::move(node)));
}

Context Context::DeriveValue(std::type_index key, std::shared_ptr<void> value) const {
  // Every query adds its value this way: the node is filled where it lives, on the shelf.
  auto node = std::allocate_shared<Node>(RecyclingAllocator<Node>());
  node->key = key;
  node->value = std::move(value);
  if (node_ != nullptr) {
    node->cancellable = node_->cancellable;
    node->earliest = node_->earliest;
    node->parent = node_;
  }
  return Context(std::move(node));
}

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Node and returned function share the flag, so cancelling twice, or after the context is
  // dropped, is harmless.
  Context child = Derive(Node{.cancelled = flag});
  return {child, [flag] { flag->store(true); }};
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  return Derive(Node{.deadline = deadline});
}

std::shared_ptr<void> Context::Find(std::type_index key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key && *n->key == key) return n->value;
  }
  return nullptr;
}

// Needs a non-null node_, which Err ensures through CanEnd. Cancellation is reported ahead of a
// passed deadline.
Error Context::DoneErr() const {
  if (node_->cancellable) {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->cancelled && n->cancelled->load()) return Error::Make<CanceledError>();
    }
  }
  if (node_->earliest && Clock::now() >= *node_->earliest) {
    return Error::Make<DeadlineExceededError>();
  }
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return node_ != nullptr ? node_->earliest : std::nullopt;
}

}  // namespace binkeeper
