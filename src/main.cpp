// The process entry: runs the command tree on the process's arguments.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cmd.hpp"
#include "lib/sys/fs.hpp"
#include "lib/sys/process.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  binkeeper::cmd::Env env{
      .out = &std::cout,
      .err = &std::cerr,
      .real_uid = binkeeper::sys::RealUserID,
  };
  if (const char* timeout = std::getenv("BINKEEPER_BUILD_TIMEOUT")) env.build_timeout = timeout;
  // A pass that a termination signal ends takes the program it is running with it.
  binkeeper::sys::PassTerminationToRunningProgram();
  // systemd names the directory it made for the service (CacheDirectory=); the first of a
  // list is ours.
  if (const char* cache = std::getenv("CACHE_DIRECTORY"); cache != nullptr && *cache != '\0') {
    const std::string dirs = cache;
    env.cache_dir = dirs.substr(0, dirs.find(':'));
  }
  return binkeeper::cmd::Execute(args, env);
}
