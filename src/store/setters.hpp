// The setters that the create and update builders of an entity share, written once over the
// builder's change set (CRTP: the builder gives `Mutation()` and gets itself back).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/logentry_mutation.hpp"
#include "store/project_mutation.hpp"

/// `Set<Name>` and `SetNillable<Name>` of a builder, writing into its change set.
#define BK_BUILDER_SETTER(Name, T)                      \
  Derived& Set##Name(T value) {                         \
    mutation().Set##Name(std::move(value));             \
    return self();                                      \
  }                                                     \
  Derived& SetNillable##Name(std::optional<T> value) {  \
    if (value) mutation().Set##Name(std::move(*value)); \
    return self();                                      \
  }

namespace binkeeper::store {

namespace internal {
template <class R>
std::vector<int64_t> IDsOf(std::span<const std::shared_ptr<R>> records) {
  std::vector<int64_t> ids;
  ids.reserve(records.size());
  for (const auto& r : records) {
    if (r != nullptr) ids.push_back(r->ID);
  }
  return ids;
}
}  // namespace internal

/// The fields and edge links that project create and update builders both set.
template <class Derived>
class ProjectSetters {
 public:
  BK_BUILDER_SETTER(User, std::string)
  BK_BUILDER_SETTER(Group, std::string)
  BK_BUILDER_SETTER(RootPath, std::string)
  BK_BUILDER_SETTER(ServiceName, std::string)
  BK_BUILDER_SETTER(BinaryPath, std::string)
  BK_BUILDER_SETTER(MoveToTarget, bool)
  BK_BUILDER_SETTER(BinaryTargetPath, std::string)

  /// Links log entries by id.
  template <class... I>
  Derived& AddLogentryIDs(I... ids) {
    mutation().AddLogentryIDs({static_cast<int64_t>(ids)...});
    return self();
  }
  Derived& AddLogentryIDs(std::span<const int64_t> ids) {
    mutation().AddLogentryIDs(ids);
    return self();
  }
  /// Links log entries by their records' ids.
  template <class... L>
  Derived& AddLogentries(const L&... records) {
    return AddLogentries(std::vector<std::shared_ptr<Logentry>>{records...});
  }
  Derived& AddLogentries(const std::vector<std::shared_ptr<Logentry>>& records) {
    mutation().AddLogentryIDs(internal::IDsOf<Logentry>(records));
    return self();
  }

 protected:
  ProjectMutation& mutation() { return self().Mutation(); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

/// The fields and edge link that log-entry create and update builders both set.
template <class Derived>
class LogentrySetters {
 public:
  BK_BUILDER_SETTER(Content, std::string)

  /// Links the log entry to the project with `id`.
  Derived& SetProjectID(int64_t id) {
    mutation().SetProjectID(id);
    return self();
  }
  Derived& SetNillableProjectID(std::optional<int64_t> id) {
    if (id) mutation().SetProjectID(*id);
    return self();
  }
  /// Links the log entry to `project` (its id; a null record links nothing).
  Derived& SetProject(const std::shared_ptr<Project>& project) {
    if (project != nullptr) mutation().SetProjectID(project->ID);
    return self();
  }

 protected:
  LogentryMutation& mutation() { return self().Mutation(); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

/// What project create builders set: the fields and links, and the creation time.
template <class Derived>
class ProjectCreateSetters : public ProjectSetters<Derived> {
  using ProjectSetters<Derived>::mutation;
  using ProjectSetters<Derived>::self;

 public:
  BK_BUILDER_SETTER(CreateTime, Time)
};

/// What log-entry create builders set: the content and link, and the date.
template <class Derived>
class LogentryCreateSetters : public LogentrySetters<Derived> {
  using LogentrySetters<Derived>::mutation;
  using LogentrySetters<Derived>::self;

 public:
  BK_BUILDER_SETTER(Date, Time)
};

/// What project update builders set beyond the create setters: NULLs and unlinks.
template <class Derived>
class ProjectUpdateSetters : public ProjectSetters<Derived> {
  using ProjectSetters<Derived>::mutation;
  using ProjectSetters<Derived>::self;

 public:
  /// "binary_target_path" is to be written as NULL.
  Derived& ClearBinaryTargetPath() {
    mutation().ClearBinaryTargetPath();
    return self();
  }
  /// Unlinks log entries by id.
  template <class... I>
  Derived& RemoveLogentryIDs(I... ids) {
    mutation().RemoveLogentryIDs({static_cast<int64_t>(ids)...});
    return self();
  }
  Derived& RemoveLogentryIDs(std::span<const int64_t> ids) {
    mutation().RemoveLogentryIDs(ids);
    return self();
  }
  /// Unlinks log entries by their records' ids.
  template <class... L>
  Derived& RemoveLogentries(const L&... records) {
    return RemoveLogentries(std::vector<std::shared_ptr<Logentry>>{records...});
  }
  Derived& RemoveLogentries(const std::vector<std::shared_ptr<Logentry>>& records) {
    mutation().RemoveLogentryIDs(internal::IDsOf<Logentry>(records));
    return self();
  }
  /// Unlinks every log entry of the matched projects.
  Derived& ClearLogentries() {
    mutation().ClearLogentries();
    return self();
  }
};

/// What log-entry update builders set beyond the create setters: the unlink.
template <class Derived>
class LogentryUpdateSetters : public LogentrySetters<Derived> {
  using LogentrySetters<Derived>::mutation;
  using LogentrySetters<Derived>::self;

 public:
  /// Unlinks the log entry from its project.
  Derived& ClearProject() {
    mutation().ClearProject();
    return self();
  }
};

}  // namespace binkeeper::store
