// The query builder of projects.
#pragma once

#include "store/entity.hpp"
#include "store/query.hpp"

namespace binkeeper::store {

class ProjectQuery : public QueryBuilder<ProjectQuery, ProjectEntity> {
 public:
  using QueryBuilder::QueryBuilder;
};

/// The projection of a ProjectQuery onto chosen columns.
using ProjectSelect = SelectBuilder<ProjectQuery>;
/// The grouping of a ProjectQuery by chosen fields.
using ProjectGroupBy = GroupByBuilder<ProjectQuery>;

}  // namespace binkeeper::store
