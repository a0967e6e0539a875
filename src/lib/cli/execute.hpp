// Running a command line against a command tree: dispatch, flag parsing, help, the action,
// and the one place where the parser's and the actions' errors are written for the user.
#pragma once

#include <any>
#include <ostream>
#include <span>
#include <string>

#include "lib/base/error.hpp"
#include "lib/cli/command.hpp"

namespace binkeeper::cli {

/// Where a run writes, and the caller's data that actions reach through Invocation::Data.
struct RunOptions {
  std::ostream& out;
  std::ostream& err;
  std::any data = {};  ///< a T* for Invocation::Data<T>()
};

/// Runs the command line `args` (without the program's name) against the tree of `root`.
/// First adds the help, completion and hidden completion commands where missing, gives every
/// command its -h/--help flag and resets every flag to its default. Returns the error that
/// ended the run (a FlagError, an UnknownCommandError or the action's), already written to
/// `options.err` together with its hint or usage; empty on success.
Error Execute(Command& root, std::span<const std::string> args, const RunOptions& options);

}  // namespace binkeeper::cli
