// A seam for tests of what a program's user can do to it between its fork and its exec,
// where the time that user needs to stop it cannot be arranged from outside.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sys/process.hpp"

namespace binkeeper::sys {

/// Which runs of RunProgram stop themselves (SIGSTOP) just before their exec.
using StopBeforeExecTest = std::function<bool(
    std::string_view name, const std::vector<std::string>& args, const ProgramOptions& options)>;

/// Tests only: from now on every run that `which` picks stops itself just before its exec,
/// as its user could stop it there; an empty `which` ends that.
void StopBeforeExecForTesting(StopBeforeExecTest which);

}  // namespace binkeeper::sys
