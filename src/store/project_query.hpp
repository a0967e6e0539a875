// The query builder of projects, with the eager load of their log entries and the traversal
// to them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "store/entity.hpp"
#include "store/query.hpp"

namespace binkeeper::store {

class LogentryQuery;

/// The pending eager loads of a ProjectQuery.
struct ProjectQueryEdges {
  std::shared_ptr<const LogentryQuery> withLogentries;
};

class ProjectQuery : public QueryBuilder<ProjectQuery, ProjectEntity, ProjectQueryEdges> {
 public:
  using QueryBuilder::QueryBuilder;
  /// Narrows the query of an eager load.
  using LogentriesOption = std::function<void(LogentryQuery&)>;

  /// Asks that each fetched project come with its log entries, read by one more statement
  /// that `options` narrow (together, not per project); replaces an earlier request.
  ProjectQuery& WithLogentries(std::vector<LogentriesOption> options = {});
  template <class... F>
  requires(sizeof...(F) >= 1) ProjectQuery& WithLogentries(F&&... options) {
    return WithLogentries(
        std::vector<LogentriesOption>{LogentriesOption(std::forward<F>(options))...});
  }

  /// The log entries of the projects this query selects, as a query of its own: one statement
  /// with this query's statement joined in. The traversal shares this query's state, so
  /// changes made to this query before the new one runs are seen.
  LogentryQuery QueryLogentries() const;

  // What the record fetch asks of the entity.
  void addEdgeColumns(graph::QuerySpec&) const {}
  void markLoadedEdges(Project& node) const;
  Error loadEdges(const Context& ctx, std::vector<std::shared_ptr<Project>>& nodes);
  void cloneEdges();
};

/// The log entries of the project with `id`, as a query over `cfg`.
LogentryQuery QueryLogentriesOf(const store::config& cfg, int64_t id);

/// The projection of a ProjectQuery onto chosen columns.
using ProjectSelect = SelectBuilder<ProjectQuery>;
/// The grouping of a ProjectQuery by chosen fields.
using ProjectGroupBy = GroupByBuilder<ProjectQuery>;

}  // namespace binkeeper::store
