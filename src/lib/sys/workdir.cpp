#include "lib/sys/workdir.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "lib/sys/fs.hpp"

namespace binkeeper::sys {

Result<std::string> Getwd() {
  // The GNU getcwd allocates a buffer as long as the path needs.
  std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  if (path == nullptr) return std::unexpected(NewError("getwd: " + ErrnoText(errno)));
  return std::string(path.get());
}

Error Chdir(std::string_view path) {
  const std::string p(path);
  if (::chdir(p.c_str()) != 0) return Error::Make<PathError>("chdir", p, errno);
  return Error();
}

}  // namespace binkeeper::sys
