// The query builder of projects, with the eager load of their log entries and the traversal
// to them.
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
#include "store/logentry/entity.hpp"
#include "store/project/record.hpp"

namespace binkeeper::store {

class LogentryQuery;

/// The eager load of the projects' log entries, for the query of projects and for its
/// projections (`Owner` gives the query as `edgeQuery()`).
template <class Owner>
class ProjectEdgeOps {
 public:
  /// Narrows the query of an eager load.
  using LogentriesOption = std::function<void(LogentryQuery&)>;

  /// Asks that each fetched project come with its log entries, read by one more statement
  /// that `options` narrow (together, not per project); replaces an earlier request.
  ProjectQuery& WithLogentries(std::vector<LogentriesOption> options = {}) {
    return static_cast<Owner&>(*this).edgeQuery().withEdge(std::move(options));
  }
  template <class... F>
  requires(sizeof...(F) >= 1) ProjectQuery& WithLogentries(F&&... options) {
    return static_cast<Owner&>(*this).edgeQuery().withEdge(std::forward<F>(options)...);
  }
};

class ProjectQuery : public QueryBuilder<ProjectQuery, ProjectEntity>,
                     public ProjectEdgeOps<ProjectQuery> {
 public:
  using QueryBuilder::QueryBuilder;
  template <class Owner>
  using EdgeOps = ProjectEdgeOps<Owner>;

  /// The log entries of the projects this query selects, as a query of its own: one statement
  /// with this query's statement joined in. The traversal shares this query's state, so
  /// changes made to this query before the new one runs are seen.
  LogentryQuery QueryLogentries() const;
};

/// The log entries of the project with `id`, as a query over `cfg`.
LogentryQuery QueryLogentriesOf(const store::config& cfg, int64_t id);

/// The projection of a ProjectQuery onto chosen columns.
using ProjectSelect = SelectBuilder<ProjectQuery>;
/// The grouping of a ProjectQuery by chosen fields.
using ProjectGroupBy = GroupByBuilder<ProjectQuery>;

}  // namespace binkeeper::store

// The eager load and the traversal need the query at the other end of the edge.
#include "store/logentry/query.hpp"
