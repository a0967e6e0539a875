// The list command: prints the watched projects as a table.
#include "cmd/commands.hpp"

namespace binkeeper::cmd {

cli::Command listCmd({
    .name = "list",
    .short_description = "Lists all watched projects",
    .action = [](cli::Invocation& call) { return RunList(EnvOf(call)); },
});

Error RunList(Env& /*env*/) {
  return NewError("list is not built yet");
}

}  // namespace binkeeper::cmd
