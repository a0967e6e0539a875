// Putting a rebuilt program in place: the build writes a new file beside the program, and only
// once that file has been checked does it take the program's place, in one rename, so that
// nothing ever sees a half-written program. Everything done here in a project's tree goes
// through a descriptor of the program's folder, opened beneath the project's root without
// following a symbolic link, and only in a folder that belongs to the project's user; the one
// thing root does there that the user could not, giving the new file the project's group,
// goes through a descriptor of that very file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace binkeeper::runner {

/// What lies where a build was told to write.
enum class BuiltFile { kMissing, kEmpty, kWritten };

/// The folder that holds a project's program, held open for as long as this lives.
class ProgramFolder {
 public:
  /// The folder of `binary_path` (joined to `root` as text, leading slashes and "." steps
  /// dropped) beneath `root`, which is opened as named. Errors: a binary path that names no
  /// file or climbs out of the root with "..", a step that is a symbolic link or no folder
  /// (a PathError "open"), and a folder that is not `owner`'s.
  static Result<ProgramFolder> Open(const std::string& root, std::string_view binary_path,
                                    uid_t owner, std::string_view owner_name);

  ProgramFolder(ProgramFolder&& other) noexcept;
  ProgramFolder& operator=(ProgramFolder&&) = delete;
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  ~ProgramFolder();

  /// The permission bits of the program; an error when it is missing or is not a regular file
  /// (a symbolic link is never replaced by a file).
  Result<mode_t> ProgramMode() const;

  /// The folder as text, as the programs run for the project reach it.
  const std::string& path() const { return path_; }
  /// The program's name in the folder.
  const std::string& program() const { return program_; }
  /// The descriptor of the folder.
  int fd() const { return fd_; }

 private:
  ProgramFolder(int fd, std::string path, std::string program)
      : fd_(fd), path_(std::move(path)), program_(std::move(program)) {}

  int fd_ = -1;
  std::string path_;
  std::string program_;
};

/// The new file of one build, beside the program: removed when this goes unless it has taken
/// the program's place, and also when a termination signal ends this process meanwhile
/// (InstallTempFileCleanup).
class TempProgram {
 public:
  /// A name for the build of project `project_id` in `folder`, which no other project's build
  /// uses; what a killed pass left under it is removed first.
  static Result<TempProgram> Make(const ProgramFolder& folder, int64_t project_id);

  TempProgram(TempProgram&& other) noexcept;
  TempProgram& operator=(TempProgram&&) = delete;
  TempProgram(const TempProgram&) = delete;
  TempProgram& operator=(const TempProgram&) = delete;
  ~TempProgram();

  /// The path the build writes to.
  const std::string& path() const { return path_; }

  /// What the build left there: an error when it is something else than a regular file of
  /// `owner`'s.
  Result<BuiltFile> Inspect(uid_t owner) const;

  /// Gives the file to `owner` and `group` with the permission bits `mode` (no set-id or
  /// sticky bit), through a descriptor of the file itself: an error, with nothing changed,
  /// when what is there now is a link or no regular file of `owner`'s.
  Error GiveTo(uid_t owner, gid_t group, mode_t mode) const;

  /// Renames the file over the program; from then on it is the program and stays.
  Error Replace();

 private:
  TempProgram(const ProgramFolder& folder, std::string name);

  const ProgramFolder* folder_;
  std::string name_;
  std::string path_;
  bool armed_ = true;
};

/// From now on a termination signal (SIGTERM, SIGINT, SIGHUP) first removes the new file of
/// a build under way, then does what was set for it before (call after any other handler of
/// those signals is set). Safe to call again.
void InstallTempFileCleanup();

}  // namespace binkeeper::runner
