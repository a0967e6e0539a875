// File-system operations whose errors name the operation, the path and the system's reason,
// as "remove /var/lib/app/app.dat: no such file or directory".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace binkeeper::sys {

/// A failed operation on a path.
class PathError : public ErrorBase {
 public:
  PathError(std::string op, std::string path, int err)
      : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  std::string message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  /// The errno value the system reported.
  int code() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

/// The system's text for an errno value, in lower case: "no such file or directory".
std::string ErrnoText(int err);

/// True when `err` (or a cause) is a PathError saying that the path does not exist.
bool IsNotExist(const Error& err);

/// What Stat reports of a path.
struct FileInfo {
  mode_t mode = 0;
  bool is_dir = false;
};

/// The path's mode; a PathError "stat" when it cannot be looked up.
Result<FileInfo> Stat(std::string_view path);

/// Creates `path` and any missing parents with `mode` (before the file-creation mask); no
/// error when it already is a directory. A PathError "mkdir" names the path that failed.
Error MkdirAll(std::string_view path, mode_t mode);

/// Sets the permission bits of `path`; a PathError "chmod" when that fails.
Error Chmod(std::string_view path, mode_t mode);

/// Removes a file or an empty directory; a PathError "remove" otherwise.
Error Remove(std::string_view path);

/// The process's real user id.
unsigned RealUserID();

}  // namespace binkeeper::sys
