// The query builder of log entries.
#pragma once

#include "store/entity.hpp"
#include "store/query.hpp"

namespace binkeeper::store {

class LogentryQuery : public QueryBuilder<LogentryQuery, LogentryEntity> {
 public:
  using QueryBuilder::QueryBuilder;

  /// Whether a record fetch also reads the foreign-key column project_logentries.
  void setWithFKs(bool with_fks) { withFKs_ = with_fks; }

  // The fetch reads the owning project's id when asked to.
  void addEdgeColumns(graph::QuerySpec& spec) const {
    if (withFKs_) spec.node.columns.emplace_back(logentry::ForeignKeys[0]);
  }

 private:
  bool withFKs_ = false;
};

/// The projection of a LogentryQuery onto chosen columns.
using LogentrySelect = SelectBuilder<LogentryQuery>;
/// The grouping of a LogentryQuery by chosen fields.
using LogentryGroupBy = GroupByBuilder<LogentryQuery>;

}  // namespace binkeeper::store
