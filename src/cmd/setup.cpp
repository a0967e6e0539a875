// The setup command: creates the state directory and the database.
#include "cmd/commands.hpp"
#include "cmd/store_scope.hpp"
#include "lib/sys/fs.hpp"

namespace binkeeper::cmd {

cli::Command setupCmd({
    .name = "setup",
    .short_description = "A brief description of your command",
    .action = [](cli::Invocation& call) { return RunSetup(EnvOf(call)); },
});

Error RunSetup(Env& env) {
  if (env.real_uid() != 0) return NewError("this program must be ran as root");

  // Only a directory known to be missing is created; any other lookup failure is left for
  // the store to meet and report. What is made is root's alone whatever the umask: a state
  // that others may write would let them choose what the pass builds, and as whom.
  if (auto info = sys::Stat(env.state_dir); !info && sys::IsNotExist(info.error())) {
    BK_TRY(sys::MkdirAll(env.state_dir, 0755));
    BK_TRY(sys::Chmod(env.state_dir, 0755));
  }
  // The file, new or not, is root's alone before the store opens it: whoever may open it
  // may lock it against the pass's writes. Where it cannot be made yet, the store's own
  // error says why.
  (void)MakeStatePrivate(env);

  BK_TRY(WithStore(env, [](store::Client& client, const Context& ctx) -> Error {
    if (Error err = client.Schema.Create(ctx)) {
      return NewError("failed creating schema resources: " + err.message());
    }
    return Error();
  }));
  return MakeStatePrivate(env);
}

}  // namespace binkeeper::cmd
