#include "store/client.hpp"

#include <algorithm>
#include <array>

#include "lib/base/format.hpp"
#include "lib/sql/debug.hpp"
#include "lib/sql/open.hpp"

namespace binkeeper::store {

namespace {

// The configuration's driver wrapped in the debug driver; no driver stays none, so that a
// statement still fails with the missing-driver error, and an empty log function prints the
// standard line.
std::shared_ptr<sql::Driver> DebugDriverOf(const store::config& cfg) {
  if (cfg.driver == nullptr) return nullptr;
  return std::make_shared<sql::DebugDriver>(cfg.driver, cfg.log ? cfg.log : LogFunc(DefaultLog));
}

}  // namespace

Client::Client(store::config cfg)
    : config_(std::move(cfg)),
      Schema(migrate::NewSchema(config_.driver)),
      Logentry(NewLogentryClient(config_)),
      Project(NewProjectClient(config_)) {}

void Client::Use(const std::vector<Hook>& hooks) {
  auto& registry = *config_.hooks;
  registry.Logentry.insert(registry.Logentry.end(), hooks.begin(), hooks.end());
  registry.Project.insert(registry.Project.end(), hooks.begin(), hooks.end());
}

void Client::Intercept(const std::vector<std::shared_ptr<Interceptor>>& inters) {
  auto& registry = *config_.inters;
  registry.Logentry.insert(registry.Logentry.end(), inters.begin(), inters.end());
  registry.Project.insert(registry.Project.end(), inters.begin(), inters.end());
}

Client Client::Debug() const {
  if (config_.debug) return *this;
  store::config cfg = config_;
  cfg.driver = DebugDriverOf(cfg);
  return Client(std::move(cfg));
}

Result<Value> Client::Mutate(const Context& ctx, const Mutation& m) {
  if (const auto* p = dynamic_cast<const ProjectMutation*>(&m)) return Project.mutate(ctx, *p);
  if (const auto* l = dynamic_cast<const LogentryMutation*>(&m)) return Logentry.mutate(ctx, *l);
  return std::unexpected(NewError("store: unknown mutation type " + TypeName(typeid(m))));
}

Error Client::Close() {
  if (config_.driver == nullptr) return Error();
  return config_.driver->Close();
}

Client NewClient(std::vector<Option> options) {
  store::config cfg;
  for (const auto& option : options) option(cfg);
  if (cfg.debug) cfg.driver = DebugDriverOf(cfg);
  return Client(std::move(cfg));
}

Result<Client> Open(std::string_view driver_name, std::string_view data_source_name,
                    std::vector<Option> options) {
  static constexpr std::array<std::string_view, 3> kDrivers = {"mysql", "postgres", "sqlite3"};
  if (std::find(kDrivers.begin(), kDrivers.end(), driver_name) == kDrivers.end()) {
    return std::unexpected(NewError("unsupported driver: " + Quote(driver_name)));
  }
  BK_ASSIGN_OR_RETURN(std::shared_ptr<sql::Driver> pool, sql::Open(driver_name, data_source_name));
  options.push_back(Driver(std::move(pool)));
  return NewClient(std::move(options));
}

}  // namespace binkeeper::store
