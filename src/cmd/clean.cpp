// The clean command: removes the database and the state directory.
#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/sys/fs.hpp"

namespace binkeeper::cmd {

cli::Command cleanCmd({
    .name = "clean",
    .short_description = "Cleans the binkeeper database",
    .action = [](cli::Invocation& call) { return RunClean(EnvOf(call)); },
});

Error RunClean(Env& env) {
  // The file first: when it cannot go, the directory stays as it is.
  BK_TRY(sys::Remove(env.db_file));
  // The passes' lock is state of ours too; it may never have been made.
  if (Error err = sys::Remove(PassLockFile(env)); err && !sys::IsNotExist(err)) return err;
  return sys::Remove(env.state_dir);
}

}  // namespace binkeeper::cmd
