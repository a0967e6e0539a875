#include "harness.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "lib/base/context.hpp"

namespace binkeeper::bench {
namespace {

// A statement that reads every page of the file.
constexpr const char* kReadEveryPage = "PRAGMA quick_check";

std::vector<Operation>& Registry() {
  static std::vector<Operation> operations;
  return operations;
}

}  // namespace

std::string StoreDsn(const std::string& path) {
  return "file:" + path + "?mode=rwc&cache=private&_fk=1";
}

Location::Location(std::string name, const std::string& parent) : name_(std::move(name)) {
  std::string pattern = parent + "/binkeeper-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a directory in " + parent);
  }
  dir_ = pattern;
}

Location::~Location() {
  for (auto& [key, file] : files_) {
    if (file.client) (void)file.client->Close();
  }
  files_.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Dataset& Location::Get(const std::string& key, bool for_store,
                       const std::function<void(RawDb&)>& fill) {
  const std::string name = key + (for_store ? "-store" : "-raw");
  auto it = files_.find(name);
  if (it != files_.end()) return it->second;
  Dataset file;
  file.path = dir_ + "/" + name + ".db";
  auto client = store::Open("sqlite3", StoreDsn(file.path));
  if (!client) throw std::runtime_error("open store: " + client.error().message());
  file.client = std::make_unique<store::Client>(std::move(*client));
  if (Error err = file.client->Schema.Create(Context::Background())) {
    throw std::runtime_error("migrate " + file.path + ": " + err.message());
  }
  file.raw = std::make_unique<RawDb>(file.path);
  if (fill) {
    fill(*file.raw);
    // Both sides start with the file's pages in their connection's cache: the raw connection
    // has them from writing them, and the store's, opened before the fill, would otherwise
    // read them back one by one inside the measured calls. Reading every page once warms both.
    file.raw->Exec(kReadEveryPage);
    if (auto done = file.client->config_.driver->Exec(Context::Background(), kReadEveryPage, {});
        !done) {
      throw std::runtime_error("warm " + file.path + ": " + done.error().message());
    }
  }
  return files_.emplace(name, std::move(file)).first->second;
}

Dataset& Location::Projects(int n, bool for_store) {
  return Get(fmt::format("projects-{}", n), for_store, [n](RawDb& db) { FillProjects(db, n); });
}

void AddOperation(Operation op) {
  Registry().push_back(std::move(op));
}

const std::vector<Operation>& Operations() {
  return Registry();
}

std::string LabelOf(std::string_view key) {
  for (const Operation& op : Registry()) {
    if (op.key == key) return op.label;
  }
  return std::string(key);
}

bool Check(benchmark::State& state, bool ok, const std::string& message) {
  if (!ok) state.SkipWithError(message.c_str());
  return ok;
}

}  // namespace binkeeper::bench
