#include "cmd/store_scope.hpp"

namespace binkeeper::cmd {

std::string DataSourceName(std::string_view db_file) {
  return "file:" + std::string(db_file) + "?mode=rwc&cache=private&_fk=1";
}

Error WithStore(const Env& env, const StoreWork& work) {
  auto client = store::Open(kDriverName, DataSourceName(env.db_file));
  if (!client) {
    return NewError("failed opening connection to sqlite: " + client.error().message());
  }
  // Closed on every way out, also when the work throws through an X form.
  struct Closer {
    store::Client& client;
    ~Closer() { (void)client.Close(); }
  } closer{*client};
  return work(*client, Context::Background());
}

}  // namespace binkeeper::cmd
