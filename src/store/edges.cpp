// The eager loads and traversals along the one edge between projects and log entries, in
// both directions.
#include <fmt/format.h>

#include <unordered_map>

#include "lib/graph/step.hpp"
#include "store/logentry.hpp"
#include "store/logentry_query.hpp"
#include "store/project.hpp"
#include "store/project/where.hpp"
#include "store/project_query.hpp"

namespace binkeeper::store {

namespace {

// The edge walked from projects to their log entries.
graph::Step LogentriesStep() {
  return graph::Step{
      .from_table = std::string(project::Table),
      .from_column = std::string(project::FieldID),
      .to_table = std::string(logentry::Table),
      .to_column = std::string(logentry::FieldID),
      .rel = graph::Rel::kO2M,
      .inverse = false,
      .edge_table = std::string(project::LogentriesTable),
      .edge_column = std::string(project::LogentriesColumn),
  };
}

// The edge walked from log entries to their project.
graph::Step ProjectStep() {
  return graph::Step{
      .from_table = std::string(logentry::Table),
      .from_column = std::string(logentry::FieldID),
      .to_table = std::string(project::Table),
      .to_column = std::string(project::FieldID),
      .rel = graph::Rel::kM2O,
      .inverse = true,
      .edge_table = std::string(logentry::ProjectTable),
      .edge_column = std::string(logentry::ProjectColumn),
  };
}

// The path of a traversal from a query: the source's statement, prepared at each run of the
// new query, with the neighbours of its rows. The path shares the source's state, so it reads
// the source as it is at the run, and stays valid whatever becomes of the source's variable;
// it prepares a clone, so that running the new query leaves the source as it was.
template <class Source>
TraversalPath PathFrom(const Source& source, graph::Step step) {
  return [from = source, step = std::move(step)](const Context& ctx) -> Result<sql::Selector> {
    Source prepared = from.Clone();
    BK_TRY(prepared.prepareQuery(ctx));
    sql::Selector statement = prepared.sqlQuery(ctx);
    BK_TRY(statement.Err());
    return graph::SetNeighbors(step, statement);
  };
}

// The path of a traversal from one record: the neighbours of the row with `id`.
TraversalPath PathFromRow(int64_t id, graph::Step step) {
  return [id, step = std::move(step)](const Context&) -> Result<sql::Selector> {
    return graph::Neighbors(step, sql::Value(id));
  };
}

}  // namespace

// ---- Projects to log entries ----

ProjectQuery& ProjectQuery::WithLogentries(std::vector<LogentriesOption> options) {
  LogentryQuery query(config(), LogentryEntity::Interceptors(*config().inters));
  for (const auto& option : options) {
    if (option) option(query);
  }
  edges().withLogentries = std::make_shared<const LogentryQuery>(std::move(query));
  return *this;
}

LogentryQuery ProjectQuery::QueryLogentries() const {
  LogentryQuery query(config(), LogentryEntity::Interceptors(*config().inters));
  query.setPath(PathFrom(*this, LogentriesStep()));
  return query;
}

void ProjectQuery::markLoadedEdges(Project& node) const {
  if (edges().withLogentries != nullptr) node.Edges.loadedTypes[0] = true;
}

Error ProjectQuery::loadEdges(const Context& ctx, std::vector<std::shared_ptr<Project>>& nodes) {
  if (edges().withLogentries == nullptr) return Error();
  std::vector<sql::Value> ids;
  ids.reserve(nodes.size());
  std::unordered_map<int64_t, Project*> by_id;
  by_id.reserve(nodes.size());
  for (const auto& node : nodes) {
    ids.emplace_back(node->ID);
    by_id[node->ID] = node.get();
    node->Edges.Logentries.clear();
  }
  // The pending query runs on a copy, so that this query can run again.
  LogentryQuery query = edges().withLogentries->Clone();
  query.setWithFKs(true);
  query.Where(predicate::Logentry([ids = std::move(ids)](sql::Selector& s) {
    s.Where(sql::In(s.C(project::LogentriesColumn), ids));
  }));
  BK_ASSIGN_OR_RETURN(auto entries, query.All(ctx));
  for (auto& entry : entries) {
    if (!entry->project_logentries) {
      return NewError(
          fmt::format("foreign-key \"project_logentries\" is nil for node {}", entry->ID));
    }
    auto owner = by_id.find(*entry->project_logentries);
    if (owner == by_id.end()) {
      return NewError(fmt::format(
          "unexpected referenced foreign-key \"project_logentries\" returned {} for node {}",
          *entry->project_logentries, entry->ID));
    }
    owner->second->Edges.Logentries.push_back(std::move(entry));
  }
  return Error();
}

void ProjectQuery::cloneEdges() {
  if (edges().withLogentries != nullptr) {
    edges().withLogentries = std::make_shared<const LogentryQuery>(edges().withLogentries->Clone());
  }
}

// ---- Log entries to their project ----

LogentryQuery& LogentryQuery::WithProject(std::vector<ProjectOption> options) {
  ProjectQuery query(config(), ProjectEntity::Interceptors(*config().inters));
  for (const auto& option : options) {
    if (option) option(query);
  }
  edges().withProject = std::make_shared<const ProjectQuery>(std::move(query));
  return *this;
}

ProjectQuery LogentryQuery::QueryProject() const {
  ProjectQuery query(config(), ProjectEntity::Interceptors(*config().inters));
  query.setPath(PathFrom(*this, ProjectStep()));
  return query;
}

void LogentryQuery::markLoadedEdges(Logentry& node) const {
  if (edges().withProject != nullptr) node.Edges.loadedTypes[0] = true;
}

Error LogentryQuery::loadEdges(const Context& ctx, std::vector<std::shared_ptr<Logentry>>& nodes) {
  if (edges().withProject == nullptr) return Error();
  std::vector<int64_t> keys;
  std::unordered_map<int64_t, std::vector<Logentry*>> by_key;
  for (const auto& node : nodes) {
    if (!node->project_logentries) continue;
    auto [it, inserted] = by_key.try_emplace(*node->project_logentries);
    if (inserted) keys.push_back(*node->project_logentries);
    it->second.push_back(node.get());
  }
  if (keys.empty()) return Error();
  ProjectQuery query = edges().withProject->Clone();
  query.Where(project::IDIn(std::move(keys)));
  BK_ASSIGN_OR_RETURN(auto projects, query.All(ctx));
  for (const auto& project : projects) {
    auto carriers = by_key.find(project->ID);
    if (carriers == by_key.end()) {
      return NewError(
          fmt::format("unexpected foreign-key \"project_logentries\" returned {}", project->ID));
    }
    for (Logentry* entry : carriers->second) entry->Edges.Project = project;
  }
  return Error();
}

void LogentryQuery::cloneEdges() {
  if (edges().withProject != nullptr) {
    edges().withProject = std::make_shared<const ProjectQuery>(edges().withProject->Clone());
  }
}

// ---- Traversals from one record ----

LogentryQuery QueryLogentriesOf(const store::config& cfg, int64_t id) {
  LogentryQuery query(cfg, LogentryEntity::Interceptors(*cfg.inters));
  query.setPath(PathFromRow(id, LogentriesStep()));
  return query;
}

ProjectQuery QueryProjectOf(const store::config& cfg, int64_t id) {
  ProjectQuery query(cfg, ProjectEntity::Interceptors(*cfg.inters));
  query.setPath(PathFromRow(id, ProjectStep()));
  return query;
}

LogentryQuery Project::QueryLogentries() const {
  return QueryLogentriesOf(config_, ID);
}

ProjectQuery Logentry::QueryProject() const {
  return QueryProjectOf(config_, ID);
}

}  // namespace binkeeper::store
