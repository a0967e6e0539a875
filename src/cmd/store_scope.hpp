// The store scope of the store-using commands: open the database named by the Env, run the
// command's store work with a background context, and close the store on every way out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cmd/cmd.hpp"
#include "lib/base/context.hpp"
#include "lib/base/error.hpp"
#include "store/client.hpp"

namespace binkeeper::cmd {

/// The store driver's name.
inline constexpr std::string_view kDriverName = "sqlite3";

/// The connection string of `db_file`: read-write, created when missing, a private cache and
/// foreign keys enforced.
std::string DataSourceName(std::string_view db_file);

/// The store work of a command.
using StoreWork = std::function<Error(store::Client& client, const Context& ctx)>;

/// Opens the store of `env`, runs `work` with a background context and closes the store
/// whatever happens (its close error is ignored). Returns "failed opening connection to
/// sqlite: %v" when opening fails, else the work's error unchanged.
Error WithStore(const Env& env, const StoreWork& work);

}  // namespace binkeeper::cmd
