// The process's working directory.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace binkeeper::sys {

/// The absolute path of the working directory; "getwd: <reason>" when it cannot be read.
Result<std::string> Getwd();

/// Makes `path` the working directory; a PathError "chdir" when that fails.
Error Chdir(std::string_view path);

}  // namespace binkeeper::sys
