// The query builder of log entries, with the eager load of their project and the traversal
// to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "store/core/edges.hpp"
#include "store/core/group_by.hpp"
#include "store/core/query.hpp"
#include "store/core/select.hpp"
#include "store/logentry/record.hpp"
#include "store/project/entity.hpp"

namespace binkeeper::store {

class ProjectQuery;

/// The eager load of the log entries' project, for the query of log entries and for its
/// projections (`Owner` gives the query as `edgeQuery()`).
template <class Owner>
class LogentryEdgeOps {
 public:
  /// Narrows the query of an eager load.
  using ProjectOption = std::function<void(ProjectQuery&)>;
  /// Asks that each fetched log entry come with its project, read by one more statement that
  /// `options` narrow; a project shared by several entries is read once and shared.
  template <class... F>
  LogentryQuery& WithProject(F&&... options) {
    return static_cast<Owner&>(*this).edgeQuery().withEdge(std::forward<F>(options)...);
  }
  LogentryQuery& WithProject(std::vector<ProjectOption> options) {
    return static_cast<Owner&>(*this).edgeQuery().withEdge(std::move(options));
  }
};

class LogentryQuery : public QueryBuilder<LogentryQuery, LogentryEntity>,
                      public LogentryEdgeOps<LogentryQuery> {
 public:
  template <class Owner>
  using EdgeOps = LogentryEdgeOps<Owner>;
  using QueryBuilder::QueryBuilder;

  /// The projects of the log entries this query selects, as a query of its own: one statement
  /// with this query's statement joined in. The traversal shares this query's state, so
  /// changes made to this query before the new one runs are seen.
  ProjectQuery QueryProject() const;
};

/// The project of the log entry with `id`, as a query over `cfg`.
ProjectQuery QueryProjectOf(const store::config& cfg, int64_t id);

/// The projection and the grouping of a LogentryQuery.
using LogentrySelect = SelectBuilder<LogentryQuery>;
using LogentryGroupBy = GroupByBuilder<LogentryQuery>;

}  // namespace binkeeper::store

// The eager load and the traversal need the query at the other end of the edge.
#include "store/project/query.hpp"
