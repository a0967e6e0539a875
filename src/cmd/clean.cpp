// The clean command: removes the database and the state directory.
#include "cmd/commands.hpp"

namespace binkeeper::cmd {

cli::Command cleanCmd({
    .name = "clean",
    .short_description = "Cleans the binkeeper database",
    .action = [](cli::Invocation& call) { return RunClean(EnvOf(call)); },
});

Error RunClean(Env& /*env*/) {
  return NewError("clean is not built yet");
}

}  // namespace binkeeper::cmd
