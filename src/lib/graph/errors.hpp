// The errors of the node runtime that callers classify: a row that an update or delete by
// id did not find, and a constraint that the runtime itself enforces.
#pragma once

#include <string>

#include "lib/base/error.hpp"

namespace binkeeper::graph {

/// A node that an operation by id did not find: "record with id %v not found in table %s".
class NotFoundError : public ErrorBase {
 public:
  NotFoundError(std::string table, std::string id) : table_(std::move(table)), id_(std::move(id)) {}
  std::string message() const override {
    return "record with id " + id_ + " not found in table " + table_;
  }

 private:
  std::string table_;
  std::string id_;
};

/// A constraint that the runtime checks before the database would (for example an edge that
/// would link a row that already has an owner).
class ConstraintError : public ErrorBase {
 public:
  explicit ConstraintError(std::string msg) : msg_(std::move(msg)) {}
  std::string message() const override { return msg_; }

 private:
  std::string msg_;
};

}  // namespace binkeeper::graph
