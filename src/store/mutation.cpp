/*
 * Holds what a change set needs to know of the two entities: the trackers of pending edge changes,
 * the field and edge tables, the create defaults, and the access to row ids and old values. Edge
 * changes gather in a to-many or a to-one tracker, which later turns them into graph specs, by one
 * path for a create and another for an update. The traits functions hand out the constant tables.
 * Options run in the constructors; they set the id and install an old-value loader, which returns
 * a record already held or reads the row once through a client on the change set's configuration.
 */
#include "store/mutation.hpp"

#include <mutex>
#include <type_traits>

#include "store/client.hpp"
#include "store/logentry_mutation.hpp"
#include "store/project_mutation.hpp"

namespace binkeeper::store {

// ---- Edges leading to many rows ----

void ManyEdgeChanges::Add(std::span<const int64_t> ids) {
  if (!added_) added_.emplace();
  added_->insert(ids.begin(), ids.end());
}

// An id to unlink also leaves the ids to link, but Add does not do the reverse. Add 1 and 2, then
// Remove 2, leaves 1 to link and 2 to unlink; Remove 2, then Add 2, leaves 2 in both sets. The
// erase can leave added_ engaged but empty, so the spec methods test for emptiness as well as
// presence.
void ManyEdgeChanges::Remove(std::span<const int64_t> ids) {
  if (!removed_) removed_.emplace();
  for (int64_t id : ids) {
    if (added_) added_->erase(id);
    removed_->insert(id);
  }
}

void ManyEdgeChanges::Reset() {
  added_.reset();
  removed_.reset();
  cleared_ = false;
}

std::vector<int64_t> ManyEdgeChanges::ListOf(const std::optional<std::set<int64_t>>& ids) {
  if (!ids) return {};
  return std::vector<int64_t>(ids->begin(), ids->end());
}

std::vector<std::string> ManyEdgeChanges::NameIf(bool present) const {
  if (!present) return {};
  return {std::string(info_->name)};
}

// A foreign edge name and an edge with nothing pending both give an empty list, so a caller cannot
// tell them apart here. The set has already dropped duplicate ids.
std::vector<Value> ManyEdgeChanges::AddedIDs(std::string_view edge) const {
  if (edge != info_->name || !added_) return {};
  return std::vector<Value>(added_->begin(), added_->end());
}

std::vector<Value> ManyEdgeChanges::RemovedIDs(std::string_view edge) const {
  if (edge != info_->name || !removed_) return {};
  return std::vector<Value>(removed_->begin(), removed_->end());
}

// Fails for every name, the tracker's own included, because a to-many edge is not a unique one;
// ClearLogentries goes through Clear instead.
Error ManyEdgeChanges::ClearEdge(std::string_view type, std::string_view edge) {
  return NewError("unknown " + std::string(type) + " unique edge " + std::string(edge));
}

Error ManyEdgeChanges::ResetEdge(std::string_view type, std::string_view edge) {
  if (edge != info_->name) {
    return NewError("unknown " + std::string(type) + " edge " + std::string(edge));
  }
  Reset();
  return Error();
}

// The target ids are the only part that varies between calls; an empty list makes a spec that
// names no particular row, which the update path uses for a full clear.
graph::EdgeSpec ManyEdgeChanges::Spec(std::vector<int64_t> ids) const {
  graph::EdgeSpec edge;
  edge.rel = graph::Rel::kO2M;
  edge.table = std::string(info_->table);
  edge.column = std::string(info_->column);
  edge.target_id = graph::FieldSpec{"id", graph::FieldType::kInt64};
  edge.target_ids.assign(ids.begin(), ids.end());
  return edge;
}

// The emptiness test keeps out a spec without ids, which Remove could otherwise cause by erasing
// the last added id.
void ManyEdgeChanges::AddCreateEdges(graph::CreateSpec& spec) const {
  if (added_ && !added_->empty()) spec.edges.push_back(Spec(AddedIDs()));
}

// A full clear takes the place of the single removals, since it covers them, while additions are
// written in either case. With cleared_ set, 3 removed and 5 added, edges.clear gets one spec
// without ids and edges.add gets one with 5; without cleared_, edges.clear gets one with 3.
void ManyEdgeChanges::AddUpdateEdges(graph::EdgeChanges& edges) const {
  if (cleared_) {
    edges.clear.push_back(Spec({}));
  } else if (removed_ && !removed_->empty()) {
    edges.clear.push_back(Spec(RemovedIDs()));
  }
  if (added_ && !added_->empty()) edges.add.push_back(Spec(AddedIDs()));
}

// ---- Edges leading to one row ----

std::vector<int64_t> UniqueEdgeChanges::IDs() const {
  if (!id_) return {};
  return {*id_};
}

void UniqueEdgeChanges::Reset() {
  id_.reset();
  cleared_ = false;
}

std::vector<std::string> UniqueEdgeChanges::NameIf(bool present) const {
  if (!present) return {};
  return {std::string(info_->name)};
}

std::vector<Value> UniqueEdgeChanges::AddedIDs(std::string_view edge) const {
  if (edge != info_->name || !id_) return {};
  return {Value(*id_)};
}

// Only raises the flag: a pending id_ stays, so clearing and linking can both be pending at once.
Error UniqueEdgeChanges::ClearEdge(std::string_view type, std::string_view edge) {
  if (edge != info_->name) {
    return NewError("unknown " + std::string(type) + " unique edge " + std::string(edge));
  }
  cleared_ = true;
  return Error();
}

Error UniqueEdgeChanges::ResetEdge(std::string_view type, std::string_view edge) {
  if (edge != info_->name) {
    return NewError("unknown " + std::string(type) + " edge " + std::string(edge));
  }
  Reset();
  return Error();
}

graph::EdgeSpec UniqueEdgeChanges::Spec(std::vector<int64_t> ids) const {
  graph::EdgeSpec edge;
  edge.rel = graph::Rel::kM2O;
  edge.table = std::string(info_->table);
  edge.column = std::string(info_->column);
  edge.target_id = graph::FieldSpec{"id", graph::FieldType::kInt64};
  edge.target_ids.assign(ids.begin(), ids.end());
  return edge;
}

void UniqueEdgeChanges::AddCreateEdges(graph::CreateSpec& spec) const {
  if (id_) spec.edges.push_back(Spec({*id_}));
}

// The two tests are independent. With cleared_ set and id 7 pending, edges.clear gets a spec
// without ids and edges.add gets one with 7.
void UniqueEdgeChanges::AddUpdateEdges(graph::EdgeChanges& edges) const {
  if (cleared_) edges.clear.push_back(Spec({}));
  if (id_) edges.add.push_back(Spec({*id_}));
}

// ---- The entities' tables ----

namespace {

// The result refers to a member of `client`, so the client must outlive its use; callers keep it
// in a named local. The constexpr branch lets auto& deduce a different type for each entity. Any
// entity other than ProjectEntity falls to Logentry, so a further one needs its own branch.
template <class Entity>
auto& EntityClientOf(Client& client) {
  if constexpr (std::is_same_v<Entity, ProjectEntity>) {
    return client.Project;
  } else {
    return client.Logentry;
  }
}

// Each row ties a pending value to the record member it belongs to, under the column's name.
// ClearBinaryTargetPath names its field by the same string as the last row, so the spellings must
// stay equal.
constexpr std::array kProjectFields = {
    DescribeField<&ProjectFields::create_time, &Project::CreateTime>("create_time", true, false,
                                                                     false),
    DescribeField<&ProjectFields::user, &Project::User>("user", true),
    DescribeField<&ProjectFields::group, &Project::Group>("group", true),
    DescribeField<&ProjectFields::root_path, &Project::RootPath>("root_path", true),
    DescribeField<&ProjectFields::service_name, &Project::ServiceName>("service_name", true),
    DescribeField<&ProjectFields::binary_path, &Project::BinaryPath>("binary_path", true),
    DescribeField<&ProjectFields::move_to_target, &Project::MoveToTarget>("move_to_target", true),
    DescribeField<&ProjectFields::binary_target_path, &Project::BinaryTargetPath>(
        "binary_target_path", false, true),
};

constexpr std::array kLogentryFields = {
    DescribeField<&LogentryFields::date, &Logentry::Date>("date", true, false, false),
    DescribeField<&LogentryFields::content, &Logentry::Content>("content", true),
};

// Static storage lets Edge() return a reference that stays valid for every change set.
constexpr EdgeInfo kLogentriesEdge{
    .name = project::EdgeLogentries,
    .table = project::LogentriesTable,
    .column = project::LogentriesColumn,
    .target_table = project::LogentriesInverseTable,
};

constexpr EdgeInfo kProjectEdge{
    .name = logentry::EdgeProject,
    .table = logentry::ProjectTable,
    .column = logentry::ProjectColumn,
    .target_table = logentry::ProjectInverseTable,
};

}  // namespace

std::span<const FieldDescriptor<ProjectFields, Project>> ProjectMutationTraits::Descriptors() {
  return kProjectFields;
}
const EdgeInfo& ProjectMutationTraits::Edge() {
  return kLogentriesEdge;
}
// Tests presence, not value: a move_to_target explicitly set to false counts as set, and the clock
// is read only when create_time is missing.
void ProjectMutationTraits::Defaults(ProjectFields& fields) {
  if (!fields.create_time) fields.create_time = project::DefaultCreateTime();
  if (!fields.move_to_target) fields.move_to_target = project::DefaultMoveToTarget;
}

std::span<const FieldDescriptor<LogentryFields, Logentry>> LogentryMutationTraits::Descriptors() {
  return kLogentryFields;
}
const EdgeInfo& LogentryMutationTraits::Edge() {
  return kProjectEdge;
}
void LogentryMutationTraits::Defaults(LogentryFields& fields) {
  if (!fields.date) fields.date = logentry::DefaultDate();
}

// ---- What reaches the store ----

template <class Derived, class Traits>
store::Client MutationBase<Derived, Traits>::Client() const {
  return store::Client(config_);
}

// A single-row operation with a known id answers without a query: a delete-one on id 7 gives just
// 7. Bulk updates and deletes query for the rows that match the collected predicates. A create, or
// a single-row operation without an id, gets the error.
template <class Derived, class Traits>
Result<std::vector<int64_t>> MutationBase<Derived, Traits>::IDs(const Context& ctx) const {
  const bool one = op_ == OpUpdateOne || op_ == OpDeleteOne;
  if (one && id_.has_value()) return std::vector<int64_t>{*id_};
  if (!one && op_ != OpUpdate && op_ != OpDelete) {
    return std::unexpected(NewError("IDs is not allowed on " + op_.String() + " operations"));
  }
  store::Client client = Client();
  auto query = EntityClientOf<Entity>(client).Query();
  for (const auto& p : predicates_) query.Where(p);
  return query.IDs(ctx);
}

namespace {

// The closure shares ownership of the record, so the old values outlive the caller's pointer, and
// no query is made for them. A null record sets id 0.
template <class M>
typename M::Option WithRecord(std::shared_ptr<typename M::Record> record) {
  return [record = std::move(record)](M& m) {
    m.SetID(record != nullptr ? record->ID : 0);
    m.setOldValue(
        [record](const Context&, const M&) -> Result<typename M::RecordPtr> { return record; });
  };
}

template <class M>
typename M::Option WithRecordID(int64_t id) {
  return [id](M& m) {
    m.SetID(id);
    // Shared by the copies the hook chain makes of the change set: one load for all of them.
    struct Once {
      std::once_flag flag;
      Result<typename M::RecordPtr> result;
    };
    auto once = std::make_shared<Once>();
    m.setOldValue([once, id](const Context& ctx, const M& self) {
      // The first demand settles the result for good: a failed load, or the refusal after the
      // write, is kept and returned to later callers without another try. A load made before the
      // write stays readable after it.
      std::call_once(once->flag, [&] {
        if (self.done()) {
          once->result =
              std::unexpected(NewError("querying old values post mutation is not allowed"));
          return;
        }
        store::Client client = self.Client();
        once->result = EntityClientOf<typename M::Entity>(client).Get(ctx, id);
      });
      return once->result;
    });
  };
}

}  // namespace

ProjectMutation::Option withProject(std::shared_ptr<Project> record) {
  return WithRecord<ProjectMutation>(std::move(record));
}
ProjectMutation::Option withProjectID(int64_t id) {
  return WithRecordID<ProjectMutation>(id);
}
LogentryMutation::Option withLogentry(std::shared_ptr<Logentry> record) {
  return WithRecord<LogentryMutation>(std::move(record));
}
LogentryMutation::Option withLogentryID(int64_t id) {
  return WithRecordID<LogentryMutation>(id);
}

// These must follow the member definitions above, since an explicit instantiation covers only the
// members defined by then. project_mutation.hpp declares the first one extern, so other units link
// against this copy.
template class MutationBase<ProjectMutation, ProjectMutationTraits>;
template class MutationBase<LogentryMutation, LogentryMutationTraits>;

// Options run in the body, once the base holds the configuration and kind, so each may use both
// and sees what earlier options set.
ProjectMutation::ProjectMutation(store::config cfg, store::Op op,
                                 const std::vector<Option>& options)
    : MutationBase(std::move(cfg), op) {
  for (const auto& option : options) option(*this);
}

LogentryMutation::LogentryMutation(store::config cfg, store::Op op,
                                   const std::vector<Option>& options)
    : MutationBase(std::move(cfg), op) {
  for (const auto& option : options) option(*this);
}

ProjectMutation newProjectMutation(store::config cfg, store::Op op,
                                   const std::vector<ProjectMutation::Option>& options) {
  return ProjectMutation(std::move(cfg), op, options);
}

LogentryMutation newLogentryMutation(store::config cfg, store::Op op,
                                     const std::vector<LogentryMutation::Option>& options) {
  return LogentryMutation(std::move(cfg), op, options);
}

}  // namespace binkeeper::store
