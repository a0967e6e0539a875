// The builders of projects: the create, update and delete templates of core/ over Project's
// traits, with the setters of its fields and of its edge to log entries. The log entries of a
// deleted project stay, unlinked by the schema's ON DELETE SET NULL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/core/create.hpp"
#include "store/core/delete.hpp"
#include "store/core/update.hpp"
#include "store/logentry/record.hpp"
#include "store/project/mutation.hpp"

namespace binkeeper::store {

/// The setters that a project's create (`kCreate`) and update builders share, written over the
/// builder's change set (CRTP: the builder gives `Mutation()` and gets itself back).
template <class Derived, bool kCreate>
class ProjectSetters {
 public:
  BK_PROJECT_FIELDS(BK_BUILDER_FIELD)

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
    mutation().AddLogentryIDs(IDsOf<Logentry>(records));
    return self();
  }

  /// Unlinks log entries by id (update builders).
  template <class... I>
  Derived& RemoveLogentryIDs(I... ids) requires(!kCreate) {
    mutation().RemoveLogentryIDs({static_cast<int64_t>(ids)...});
    return self();
  }
  Derived& RemoveLogentryIDs(std::span<const int64_t> ids) requires(!kCreate) {
    mutation().RemoveLogentryIDs(ids);
    return self();
  }
  /// Unlinks log entries by their records' ids.
  template <class... L>
  Derived& RemoveLogentries(const L&... records) requires(!kCreate) {
    return RemoveLogentries(std::vector<std::shared_ptr<Logentry>>{records...});
  }
  Derived& RemoveLogentries(const std::vector<std::shared_ptr<Logentry>>& records) requires(
      !kCreate) {
    mutation().RemoveLogentryIDs(IDsOf<Logentry>(records));
    return self();
  }
  /// Unlinks every log entry of the matched projects.
  Derived& ClearLogentries() requires(!kCreate) {
    mutation().ClearLogentries();
    return self();
  }

 protected:
  ProjectMutation& mutation() { return self().Mutation(); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

/// Inserts one project.
using ProjectCreate = EntityCreate<ProjectEntity>;
/// Inserts many projects in one statement.
using ProjectCreateBulk = EntityCreateBulk<ProjectEntity>;
/// Changes the projects its conditions match.
using ProjectUpdate = EntityUpdate<ProjectEntity>;
/// Changes one project by id and reads it back.
using ProjectUpdateOne = EntityUpdateOne<ProjectEntity>;
/// Deletes the projects its conditions match.
using ProjectDelete = EntityDelete<ProjectEntity>;
/// Deletes one project by id.
using ProjectDeleteOne = EntityDeleteOne<ProjectEntity>;

}  // namespace binkeeper::store
