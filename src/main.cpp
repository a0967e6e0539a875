// The process entry: runs the command tree on the process's arguments.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cmd.hpp"
#include "lib/sys/fs.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  binkeeper::cmd::Env env{
      .out = &std::cout,
      .err = &std::cerr,
      .real_uid = binkeeper::sys::RealUserID,
  };
  // systemd names the directory it made for the service (CacheDirectory=); the first of a
  // list is ours.
  if (const char* cache = std::getenv("CACHE_DIRECTORY"); cache != nullptr && *cache != '\0') {
    const std::string dirs = cache;
    env.cache_dir = dirs.substr(0, dirs.find(':'));
  }
  return binkeeper::cmd::Execute(args, env);
}
