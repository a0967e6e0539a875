// The process entry: runs the command tree on the process's arguments.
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
  return binkeeper::cmd::Execute(args, env);
}
