#include "lib/sys/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace binkeeper::sys {

std::string PathError::message() const {
  return op_ + " " + path_ + ": " + ErrnoText(errno_);
}

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool IsNotExist(const Error& err) {
  const auto* path_error = err.as<PathError>();
  return path_error != nullptr && path_error->code() == ENOENT;
}

Result<FileInfo> Stat(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return std::unexpected(Error::Make<PathError>("stat", p, errno));
  }
  return FileInfo{.mode = st.st_mode, .is_dir = S_ISDIR(st.st_mode)};
}

Error MkdirAll(std::string_view path, mode_t mode) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (auto info = Stat(p)) {
    if (info->is_dir) return Error();
    return Error::Make<PathError>("mkdir", p, ENOTDIR);
  }
  // Parents first, so that the error names the directory that could not be made.
  if (auto slash = p.find_last_of('/'); slash != std::string::npos && slash > 0) {
    BK_TRY(MkdirAll(std::string_view(p).substr(0, slash), mode));
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (auto info = Stat(p); info && info->is_dir) return Error();
    return Error::Make<PathError>("mkdir", p, err);
  }
  return Error();
}

Error Chmod(std::string_view path, mode_t mode) {
  const std::string p(path);
  if (::chmod(p.c_str(), mode) != 0) return Error::Make<PathError>("chmod", p, errno);
  return Error();
}

Error Remove(std::string_view path) {
  const std::string p(path);
  if (::unlink(p.c_str()) == 0) return Error();
  int err = errno;
  if (::rmdir(p.c_str()) == 0) return Error();
  // rmdir's reason is the one that matters unless the path is no directory at all.
  if (errno != ENOTDIR) err = errno;
  return Error::Make<PathError>("remove", p, err);
}

unsigned RealUserID() {
  return static_cast<unsigned>(::getuid());
}

}  // namespace binkeeper::sys
