/*
 * Records which links a change set adds and removes, and turns them into edge specs for the write.
 * The by-name methods answer hooks, while AddCreateEdges and AddUpdateEdges read the same state
 * when the write is built. Unlinks and links go to separate lists, so one update can do both on
 * one edge.
 */
#include "store/core/mutation.hpp"

#include <mutex>
#include <type_traits>

#include "store/core/tx.hpp"

namespace binkeeper::store {

// ---- Edges leading to many rows ----

void ManyEdgeChanges::Add(std::span<const int64_t> ids) {
  // The set is made even when ids is empty, so AddedEdges names the edge although the write links
  // nothing.
  if (!added_) added_.emplace();
  added_->insert(ids.begin(), ids.end());
}

void ManyEdgeChanges::Remove(std::span<const int64_t> ids) {
  if (!removed_) removed_.emplace();
  for (int64_t id : ids) {
    // Removing an id cancels its pending link: Add {1, 2}, then Remove {2}, leaves 1 to link and 2
    // to unlink. Add does not do the reverse, so an id added after its removal stands in both
    // sets.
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
  // The ids come out ascending and without duplicates, whatever order they were added in.
  if (!ids) return {};
  return std::vector<int64_t>(ids->begin(), ids->end());
}

std::vector<std::string> ManyEdgeChanges::NameIf(bool present) const {
  if (!present) return {};
  return {std::string(info_->name)};
}

std::vector<Value> ManyEdgeChanges::AddedIDs(std::string_view edge) const {
  if (edge != info_->name || !added_) return {};
  return std::vector<Value>(added_->begin(), added_->end());
}

std::vector<Value> ManyEdgeChanges::RemovedIDs(std::string_view edge) const {
  if (edge != info_->name || !removed_) return {};
  return std::vector<Value>(removed_->begin(), removed_->end());
}

graph::EdgeSpec ManyEdgeChanges::Spec(std::vector<int64_t> ids) const {
  graph::EdgeSpec edge;
  edge.rel = graph::Rel::kO2M;
  edge.table = std::string(info_->table);
  edge.column = std::string(info_->column);
  edge.target_id = graph::FieldSpec{"id", graph::FieldType::kInt64};
  edge.target_ids.assign(ids.begin(), ids.end());
  return edge;
}

void ManyEdgeChanges::AddCreateEdges(graph::CreateSpec& spec) const {
  if (added_ && !added_->empty()) spec.edges.push_back(Spec(AddedIDs()));
}

void ManyEdgeChanges::AddUpdateEdges(graph::EdgeChanges& edges) const {
  // Unlink-all, sent as a spec without ids, covers the listed removals, so those are not sent as
  // well.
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

graph::EdgeSpec UniqueEdgeChanges::Spec(std::vector<int64_t> ids) const {
  graph::EdgeSpec edge;
  // The key is a column of the written row itself, unlike the one-to-many spec, whose key is in
  // the other table.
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

void UniqueEdgeChanges::AddUpdateEdges(graph::EdgeChanges& edges) const {
  // Both may apply: after Clear and Set(7), the old link is cleared and 7 is linked.
  if (cleared_) edges.clear.push_back(Spec({}));
  if (id_) edges.add.push_back(Spec({*id_}));
}

}  // namespace binkeeper::store
