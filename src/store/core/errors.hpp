// The store's own error kinds, the not-found test, and the conversion of database failures
// into constraint errors that every write path applies.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace binkeeper::store {

/// No row matched where one was needed: "store: <label> not found".
class NotFoundError : public ErrorBase {
 public:
  explicit NotFoundError(std::string label) : label_(std::move(label)) {}
  std::string message() const override { return "store: " + label_ + " not found"; }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

/// More than one row matched where one was needed: "store: <label> not singular".
class NotSingularError : public ErrorBase {
 public:
  explicit NotSingularError(std::string label) : label_(std::move(label)) {}
  std::string message() const override { return "store: " + label_ + " not singular"; }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

/// An edge was read that the query did not ask to load: "store: <edge> edge was not loaded".
class NotLoadedError : public ErrorBase {
 public:
  explicit NotLoadedError(std::string edge) : edge_(std::move(edge)) {}
  std::string message() const override { return "store: " + edge_ + " edge was not loaded"; }
  const std::string& edge() const { return edge_; }

 private:
  std::string edge_;
};

/// A field failed a check before any statement ran; prints the underlying error unchanged.
class ValidationError : public ErrorBase {
 public:
  ValidationError(std::string name, Error err) : Name(std::move(name)), err_(std::move(err)) {}
  std::string message() const override { return err_.message(); }
  Error cause() const override { return err_; }

  /// The field concerned.
  std::string Name;

 private:
  Error err_;
};

/// The database refused a write for a constraint: "store: constraint failed: <msg>".
class ConstraintError : public ErrorBase {
 public:
  ConstraintError(std::string msg, Error wrap) : msg_(std::move(msg)), wrap_(std::move(wrap)) {}
  std::string message() const override { return "store: constraint failed: " + msg_; }
  Error cause() const override { return wrap_; }

 private:
  std::string msg_;
  Error wrap_;
};

/// True when `err` or a cause along its chain is a NotFoundError.
bool IsNotFound(const Error& err);

/// A ValidationError for field `name` whose message is `text`.
Error NewValidationError(std::string name, std::string text);

/// The create builders' check: "store: missing required field \"<Type>.<field>\"", named after
/// the field.
Error MissingRequiredField(std::string_view type, std::string_view field);
/// The update-one builder without an id: "store: missing \"<Type>.id\" for update", named "id".
Error MissingIDForUpdate(std::string_view type);
/// A selected name outside the catalogue: "store: invalid field %q for query", named after it.
Error InvalidQueryField(std::string_view field);

/// True when `err` is a database constraint failure: the runtime's own constraint error along
/// the chain, or a message holding one of the engines' uniqueness or foreign-key texts.
bool IsConstraintFailure(const Error& err);

/// The kind of write whose failure ClassifyWriteError reads.
enum class WriteKind { kCreate, kUpdate, kDelete };

/// What a write returns for a database failure: for an update, the runtime's not-found error
/// becomes the store's NotFoundError with `label`; a constraint failure becomes a
/// ConstraintError wrapping it; anything else comes back unchanged.
Error ClassifyWriteError(Error err, std::string_view label, WriteKind kind);

}  // namespace binkeeper::store
