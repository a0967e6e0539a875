// The delete builders of the entities over one template: every row that matches the
// conditions in one statement, and one row by id with a not-found error when there was none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "lib/graph/write.hpp"
#include "store/core/config.hpp"
#include "store/core/errors.hpp"
#include "store/core/hook.hpp"
#include "store/core/predicate.hpp"
#include "store/core/streaming.hpp"

namespace binkeeper::store {

/// Deletes every row that matches the conditions (every row without one).
template <class MutationT>
class DeleteBuilder {
 public:
  using Entity = typename MutationT::Entity;

  DeleteBuilder(store::config cfg, std::vector<Hook> hooks)
      : config_(cfg), mutation_(std::move(cfg), OpDelete), hooks_(std::move(hooks)) {}
  /// A builder over an existing change set (the client's Mutate and the delete-one entries).
  DeleteBuilder(store::config cfg, MutationT mutation, std::vector<Hook> hooks)
      : config_(std::move(cfg)), mutation_(std::move(mutation)), hooks_(std::move(hooks)) {}

  /// Adds conditions on the rows to delete.
  template <class... P>
  requires(predicate::AcceptedAs<P, typename Entity::Predicate>&&...)
      DeleteBuilder& Where(P&&... predicates) {
    mutation_.Where(std::forward<P>(predicates)...);
    return *this;
  }
  MutationT& Mutation() { return mutation_; }
  const MutationT& Mutation() const { return mutation_; }

  /// Runs the hook chain around the delete; returns the number of deleted rows, a
  /// ConstraintError, or the chain's or database's error.
  Result<int> Exec(const Context& ctx) {
    if (hooks_.empty()) return sqlExec(ctx);  // no chain to build
    std::function<Result<int>(const Context&)> exec = [this](const Context& c) {
      return sqlExec(c);
    };
    return withHooks<int, MutationT>(ctx, exec, mutation_, hooks_);
  }
  int ExecX(const Context& ctx) { return ValueOrThrow(Exec(ctx)); }

  /// The write step; the change set is done afterwards whether the delete failed or not.
  Result<int> sqlExec(const Context& ctx) {
    Result<int> n = deleteRows(ctx);
    mutation_.setDone();
    return n;
  }

 private:
  Result<int> deleteRows(const Context& ctx) {
    // A delete by the id alone (a delete-one's) runs the statement its shape renders once.
    const auto& predicates = mutation_.predicates();
    const int64_t* by_id = predicates.size() == 1 ? idOnly(predicates.front()) : nullptr;
    BK_ASSIGN_OR_RETURN(sql::Driver * driver, internal::writeDriverOf(config_));
    Result<int64_t> n;
    if (by_id != nullptr) {
      BK_ASSIGN_OR_RETURN(const std::string* text, byIDText());
      const std::array<sql::Value, 1> args{sql::Value(*by_id)};
      n = graph::DeleteNodesRendered(ctx, *driver, *text, args);
    } else {
      n = graph::DeleteNodes(ctx, *driver, spec(predicates));
    }
    if (!n)
      return std::unexpected(
          ClassifyWriteError(std::move(n).error(), Entity::kLabel, WriteKind::kDelete));
    return static_cast<int>(*n);
  }

  // The id that `predicate` asks the row's id to equal, when that is all it asks.
  static const int64_t* idOnly(const typename Entity::Predicate& predicate) {
    const FieldCondition* field = predicate.fieldCondition();
    if (field == nullptr || field->op != FieldOp::kEQ || field->column != Entity::kIDColumn) {
      return nullptr;
    }
    return std::get_if<int64_t>(&field->value);
  }

  static graph::DeleteSpec spec(const std::vector<typename Entity::Predicate>& predicates) {
    graph::DeleteSpec spec;
    spec.node.table = std::string(Entity::kTable);
    spec.node.id = graph::FieldSpec{std::string(Entity::kIDColumn), graph::FieldType::kInt64};
    if (!predicates.empty()) {
      spec.predicate = [predicates](sql::Selector& s) {
        for (const auto& p : predicates) p(s);
      };
    }
    return spec;
  }

  // The text of the delete by id, rendered at the first use: the id is its one argument.
  static Result<const std::string*> byIDText() {
    static const Result<sql::Statement> rendered = [] {
      Result<sql::Statement> statement = graph::RenderDelete(spec({IDEquals<Entity>(0)}));
      if (statement && statement->args.size() != 1) {
        return Result<sql::Statement>(std::unexpected(
            NewError("store: the delete by id of " + std::string(Entity::kTable) + " binds " +
                     std::to_string(statement->args.size()) + " values")));
      }
      return statement;
    }();
    if (!rendered) return std::unexpected(rendered.error());
    return &rendered->text;
  }

  store::config config_;
  MutationT mutation_;
  std::vector<Hook> hooks_;
};

/// Deletes the one row its change set names; NotFoundError when no row was deleted.
template <class DeleteT>
class DeleteOneBuilder {
 public:
  using Entity = typename DeleteT::Entity;

  explicit DeleteOneBuilder(DeleteT pd) : pd_(std::move(pd)) {}

  /// Adds conditions that the row must also meet.
  template <class... P>
  requires(predicate::AcceptedAs<P, typename Entity::Predicate>&&...)
      DeleteOneBuilder& Where(P&&... predicates) {
    pd_.Where(std::forward<P>(predicates)...);
    return *this;
  }
  auto& Mutation() { return pd_.Mutation(); }

  /// Deletes the row: the inner delete's error, or NotFoundError when nothing was deleted.
  Error Exec(const Context& ctx) {
    Result<int> n = pd_.Exec(ctx);
    if (!n) return std::move(n).error();
    if (*n == 0) return Error::Make<NotFoundError>(std::string(Entity::kLabel));
    return Error();
  }
  void ExecX(const Context& ctx) { ThrowIfError(Exec(ctx)); }

 private:
  DeleteT pd_;
};

/// The delete builders of entity `E`.
template <class E>
using EntityDelete = DeleteBuilder<typename E::Mutation>;
template <class E>
using EntityDeleteOne = DeleteOneBuilder<EntityDelete<E>>;

}  // namespace binkeeper::store
