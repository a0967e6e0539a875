#include "runner/replace.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/sys/fs.hpp"
#include "runner/fd.hpp"

namespace binkeeper::runner {

namespace {

// The new file of the build under way, for the termination handler: the folder's descriptor
// (-1: none) and the file's name there. The name is written before the descriptor is
// published, and the descriptor withdrawn before the name changes.
std::atomic<int> g_temp_folder{-1};
std::array<char, NAME_MAX + 1> g_temp_name{};

constexpr std::array<int, 3> kTerminations = {SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, kTerminations.size()> g_previous{};
std::atomic<bool> g_installed{false};

// Runs in a signal handler: only async-signal-safe calls.
void RemoveTempThenPassOn(int sig) {
  const int folder = g_temp_folder.exchange(-1);
  if (folder >= 0) ::unlinkat(folder, g_temp_name.data(), 0);
  for (size_t i = 0; i < kTerminations.size(); ++i) {
    if (kTerminations[i] != sig) continue;
    const struct sigaction& before = g_previous[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(sig, nullptr, nullptr);
    } else if (before.sa_handler == SIG_IGN) {
      return;
    } else if (before.sa_handler == SIG_DFL) {
      // Delivered again once this handler returns, and then it ends the process.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else {
      before.sa_handler(sig);
    }
  }
}

void Publish(int folder, const std::string& name) {
  g_temp_folder.store(-1);
  const size_t n = std::min(name.size(), g_temp_name.size() - 1);
  std::memcpy(g_temp_name.data(), name.data(), n);
  g_temp_name[n] = '\0';
  g_temp_folder.store(folder);
}

void Withdraw() {
  g_temp_folder.store(-1);
}

}  // namespace

Result<ProgramFolder> ProgramFolder::Open(const std::string& root, std::string_view binary_path,
                                          uid_t owner, std::string_view owner_name) {
  const std::string file = root + "/" + std::string(binary_path);
  const size_t slash = binary_path.rfind('/');
  const std::string program(slash == std::string_view::npos ? binary_path
                                                            : binary_path.substr(slash + 1));
  if (program.empty() || program == "." || program == "..") {
    return std::unexpected(
        NewError("the binary path " + std::string(binary_path) + " names no file"));
  }
  const std::string_view steps =
      slash == std::string_view::npos ? std::string_view() : binary_path.substr(0, slash);
  std::string path = root;
  if (slash != std::string_view::npos) path.append("/").append(steps);

  // The root is the administrator's choice and opened as named; what lies below it is the
  // user's, and no link of theirs is followed.
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return std::unexpected(Error::Make<sys::PathError>("open", root, errno));
  std::string reached = root;
  size_t at = 0;
  while (at <= steps.size()) {
    size_t end = steps.find('/', at);
    if (end == std::string_view::npos) end = steps.size();
    const std::string step(steps.substr(at, end - at));
    at = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      return std::unexpected(
          NewError(file + " lies outside the project's root: binkeeper replaces only a program "
                          "inside it"));
    }
    reached.append("/").append(step);
    Fd next(::openat(folder.fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      const int err = errno;
      struct stat link {};
      if (err == ELOOP ||
          (err == ENOTDIR && ::fstatat(folder.fd, step.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(link.st_mode))) {
        return std::unexpected(NewError(reached +
                                        " is a symbolic link: the program's folder is reached "
                                        "without following links"));
      }
      return std::unexpected(Error::Make<sys::PathError>("open", reached, err));
    }
    std::swap(folder.fd, next.fd);
  }
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) {
    return std::unexpected(Error::Make<sys::PathError>("stat", path, errno));
  }
  // Then nothing done in it gives the user more than they could do there themselves.
  if (st.st_uid != owner) {
    return std::unexpected(NewError(path + " belongs to uid " + std::to_string(st.st_uid) +
                                    ", not to " + std::string(owner_name) +
                                    ": a program is replaced only in a folder of its "
                                    "project's user"));
  }
  return ProgramFolder(folder.Take(), std::move(path), program);
}

ProgramFolder::ProgramFolder(ProgramFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      program_(std::move(other.program_)) {}

ProgramFolder::~ProgramFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<mode_t> ProgramFolder::ProgramMode() const {
  const std::string file = path_ + "/" + program_;
  struct stat st {};
  if (::fstatat(fd_, program_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(Error::Make<sys::PathError>("stat", file, errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(
        NewError(file + " is a symbolic link: binkeeper replaces only a regular file"));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        NewError(file + " is not a regular file: binkeeper replaces only a regular file"));
  }
  return st.st_mode & 0777;
}

TempProgram::TempProgram(const ProgramFolder& folder, std::string name)
    : folder_(&folder), name_(std::move(name)), path_(folder.path() + "/" + name_) {}

Result<TempProgram> TempProgram::Make(const ProgramFolder& folder, int64_t project_id) {
  // Hidden, named after the project and the program, and within the length of a name.
  std::string name = ".binkeeper-" + std::to_string(project_id) + "-" + folder.program();
  if (name.size() > NAME_MAX) name.resize(NAME_MAX);
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(
        Error::Make<sys::PathError>("remove", folder.path() + "/" + name, errno));
  }
  TempProgram temp(folder, std::move(name));
  Publish(folder.fd(), temp.name_);
  return temp;
}

TempProgram::TempProgram(TempProgram&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      armed_(std::exchange(other.armed_, false)) {}

TempProgram::~TempProgram() {
  if (!armed_) return;
  Withdraw();
  (void)::unlinkat(folder_->fd(), name_.c_str(), 0);
}

Result<BuiltFile> TempProgram::Inspect(uid_t owner) const {
  struct stat st {};
  if (::fstatat(folder_->fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return BuiltFile::kMissing;
    return std::unexpected(Error::Make<sys::PathError>("stat", path_, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(NewError("built file is not a regular file"));
  if (st.st_uid != owner) {
    return std::unexpected(
        NewError("built file belongs to uid " + std::to_string(st.st_uid) + ", not the build's"));
  }
  return st.st_size == 0 ? BuiltFile::kEmpty : BuiltFile::kWritten;
}

Error TempProgram::GiveTo(uid_t owner, gid_t group, mode_t mode) const {
  // Never a link, and never a wait on a FIFO put in the file's place.
  Fd file(::openat(folder_->fd(), name_.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    const int err = errno;
    if (err == ELOOP) {
      return NewError(path_ + " changed after it was checked: it is a symbolic link now");
    }
    return Error::Make<sys::PathError>("open", path_, err);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Error::Make<sys::PathError>("stat", path_, errno);
  // Only the user's own file: what root gives away here must be nothing the user lacked.
  if (!S_ISREG(st.st_mode) || st.st_uid != owner) {
    return NewError(path_ + " changed after it was checked");
  }
  // Owner and group first: changing them clears the set-id bits, so the mode comes after.
  if (::fchown(file.fd, owner, group) != 0) {
    return Error::Make<sys::PathError>("chown", path_, errno);
  }
  if (::fchmod(file.fd, mode & 0777) != 0) {
    return Error::Make<sys::PathError>("chmod", path_, errno);
  }
  return Error();
}

Error TempProgram::Replace() {
  if (::renameat(folder_->fd(), name_.c_str(), folder_->fd(), folder_->program().c_str()) != 0) {
    return Error::Make<sys::PathError>("rename", path_, errno);
  }
  armed_ = false;
  Withdraw();
  return Error();
}

void InstallTempFileCleanup() {
  if (g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = RemoveTempThenPassOn;
  sigemptyset(&action.sa_mask);
  for (int sig : kTerminations) sigaddset(&action.sa_mask, sig);
  for (size_t i = 0; i < kTerminations.size(); ++i) {
    ::sigaction(kTerminations[i], &action, &g_previous[i]);
  }
}

}  // namespace binkeeper::runner
