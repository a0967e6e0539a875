// The query builder of log entries, with the eager load of their project and the traversal
// to it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "store/entity.hpp"
#include "store/query.hpp"

namespace binkeeper::store {

class ProjectQuery;

/// The pending eager load of a LogentryQuery, and whether a fetch reads the foreign key.
struct LogentryQueryEdges {
  bool withFKs = false;
  std::shared_ptr<const ProjectQuery> withProject;
};

class LogentryQuery : public QueryBuilder<LogentryQuery, LogentryEntity, LogentryQueryEdges> {
 public:
  using QueryBuilder::QueryBuilder;
  /// Narrows the query of an eager load.
  using ProjectOption = std::function<void(ProjectQuery&)>;

  /// Whether a record fetch also reads the foreign-key column project_logentries.
  void setWithFKs(bool with_fks) { edges().withFKs = with_fks; }

  /// Asks that each fetched log entry come with its project, read by one more statement that
  /// `options` narrow; a project shared by several entries is read once and shared.
  LogentryQuery& WithProject(std::vector<ProjectOption> options = {});
  template <class... F>
  requires(sizeof...(F) >= 1) LogentryQuery& WithProject(F&&... options) {
    return WithProject(std::vector<ProjectOption>{ProjectOption(std::forward<F>(options))...});
  }

  /// The projects of the log entries this query selects, as a query of its own: one statement
  /// with this query's statement joined in. The traversal shares this query's state, so
  /// changes made to this query before the new one runs are seen.
  ProjectQuery QueryProject() const;

  // What the record fetch asks of the entity: the owning project's id when asked to or when
  // the project is to be loaded.
  void addEdgeColumns(graph::QuerySpec& spec) const {
    if (edges().withFKs || edges().withProject != nullptr) {
      spec.node.columns.emplace_back(logentry::ForeignKeys[0]);
    }
  }
  void markLoadedEdges(Logentry& node) const;
  Error loadEdges(const Context& ctx, std::vector<std::shared_ptr<Logentry>>& nodes);
  void cloneEdges();
};

/// The project of the log entry with `id`, as a query over `cfg`.
ProjectQuery QueryProjectOf(const store::config& cfg, int64_t id);

/// The projection of a LogentryQuery onto chosen columns.
using LogentrySelect = SelectBuilder<LogentryQuery>;
/// The grouping of a LogentryQuery by chosen fields.
using LogentryGroupBy = GroupByBuilder<LogentryQuery>;

}  // namespace binkeeper::store
