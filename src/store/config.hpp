// The configuration that the client, every entity client, builder and record carry by value,
// with references to the hook and interceptor registries that all copies share.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/sql/driver.hpp"
#include "store/hook.hpp"
#include "store/intercept.hpp"

namespace binkeeper::store {

/// One ordered hook list per entity.
struct HookRegistry {
  std::vector<Hook> Logentry;
  std::vector<Hook> Project;
};

/// One ordered interceptor list per entity.
struct InterceptorRegistry {
  std::vector<std::shared_ptr<Interceptor>> Logentry;
  std::vector<std::shared_ptr<Interceptor>> Project;
};

/// Prints one debug line.
using LogFunc = std::function<void(std::string_view)>;

/// The standard logger's print-line function: the line on standard error, preceded by the
/// local date and time as "YYYY/MM/DD HH:MM:SS ".
void DefaultLog(std::string_view line);

struct config {
  std::shared_ptr<sql::Driver> driver;
  bool debug = false;
  LogFunc log = DefaultLog;
  std::shared_ptr<HookRegistry> hooks = std::make_shared<HookRegistry>();
  std::shared_ptr<InterceptorRegistry> inters = std::make_shared<InterceptorRegistry>();
};

/// Changes a configuration; options apply in the order given.
using Option = std::function<void(config&)>;

/// The configuration's driver; "store: the client has no driver (open the store with Open or
/// give the Driver option)" when it was made without one.
Result<sql::Driver*> driverOf(const config& cfg);

/// The option that sets the configuration's driver.
Option Driver(std::shared_ptr<sql::Driver> driver);

}  // namespace binkeeper::store
