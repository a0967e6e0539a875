// The entity descriptors that the generic builders are written over: each names an entity's
// record, predicate and ordering types, its catalogue and its registry lists.
#pragma once

#include <span>
#include <string_view>

#include "store/config.hpp"
#include "store/logentry.hpp"
#include "store/logentry/logentry.hpp"
#include "store/predicate/predicate.hpp"
#include "store/project.hpp"
#include "store/project/project.hpp"

namespace binkeeper::store {

// Holds only types, constants and static functions, so generic code uses it as a template argument
// without an instance. `EntityClient` reaches it through `Types::Entity`, so member names must
// match those of `LogentryEntity`.
struct ProjectEntity {
  using Record = store::Project;
  using Predicate = predicate::Project;
  using OrderOption = project::OrderOption;

  // Appears in error texts: `EntityClient::mutate` builds "store: unknown Project mutation op: "
  // from it.
  static constexpr std::string_view kType = "Project";
  static constexpr std::string_view kLabel = project::Label;
  static constexpr std::string_view kTable = project::Table;
  static constexpr std::string_view kIDColumn = project::FieldID;

  static std::span<const std::string_view> Columns() { return project::Columns; }
  static bool ValidColumn(std::string_view column) { return project::ValidColumn(column); }
  // A reference to the registry's own list, not a copy: `EntityClient::Use` appends through it,
  // and builders created afterwards are given the longer list.
  static std::vector<Hook>& Hooks(HookRegistry& r) { return r.Project; }
  static std::vector<std::shared_ptr<Interceptor>>& Interceptors(InterceptorRegistry& r) {
    return r.Project;
  }
};

struct LogentryEntity {
  using Record = store::Logentry;
  using Predicate = predicate::Logentry;
  using OrderOption = logentry::OrderOption;

  static constexpr std::string_view kType = "Logentry";
  static constexpr std::string_view kLabel = logentry::Label;
  static constexpr std::string_view kTable = logentry::Table;
  static constexpr std::string_view kIDColumn = logentry::FieldID;

  // The span owns nothing; it views the storage of `logentry::Columns`.
  static std::span<const std::string_view> Columns() { return logentry::Columns; }
  static bool ValidColumn(std::string_view column) { return logentry::ValidColumn(column); }
  static std::vector<Hook>& Hooks(HookRegistry& r) { return r.Logentry; }
  // Besides the client's own queries, `WithLogentries` and `QueryLogentries` pass this list to the
  // queries they build, so an interceptor added here reaches eager loads and traversals too.
  static std::vector<std::shared_ptr<Interceptor>>& Interceptors(InterceptorRegistry& r) {
    return r.Logentry;
  }
};

}  // namespace binkeeper::store
