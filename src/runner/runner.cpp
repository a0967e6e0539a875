#include "runner/runner.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/format.hpp"
#include "lib/sql/sqlite.hpp"
#include "lib/sys/fs.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/workdir.hpp"
#include "runner/account.hpp"

namespace binkeeper::runner {

namespace {

// The text up to the first line ending: "go version" ends its line with one, and a version
// compared with it still inside never matches.
std::string_view WithoutLineEnd(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// What "go" said on standard error, for a probe whose output had no version in it.
std::string StderrNote(const sys::ProgramOutput& output) {
  return output.err.empty() ? std::string() : " (" + output.err + ")";
}

// A run that ran out of time, named after what was run: "go build: killed after 1h0m0s".
Error Named(Error err, std::string_view what) {
  if (err.is<sys::TimeoutError>()) return Wrap(std::move(err), what);
  return err;
}

template <class T>
Result<T> Named(Result<T> result, std::string_view what) {
  if (!result) return std::unexpected(Named(std::move(result).error(), what));
  return result;
}

// A path as the programs started in a project's root see it: they run elsewhere than this
// process, so a relative one is made absolute from this process's working directory.
std::string FromHere(const std::string& path, const std::string& cwd) {
  return path.starts_with('/') ? path : cwd + "/" + path;
}

// Holds an exclusive lock on a file for as long as it lives.
class PassLock {
 public:
  PassLock() = default;
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;
  ~PassLock() {
    if (fd_ >= 0) ::close(fd_);  // which also lets the lock go
  }
  Error Take(const std::string& path) {
    // Root's alone: anyone who could open it could hold the lock and stop every pass.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return Error::Make<sys::PathError>("open", path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error::Make<sys::PathError>("stat", path, errno);
    if ((st.st_mode & 077) != 0 && ::fchmod(fd_, 0600) != 0) {
      return Error::Make<sys::PathError>("chmod", path, errno);
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Error::Make<sys::PathError>("lock", path, errno);
    }
    return Error();
  }

 private:
  int fd_ = -1;
};

bool IsBusy(const Error& err) {
  if (const auto* sqlite = err.as<sql::SqliteError>()) {
    return sqlite->code() == SQLITE_BUSY || sqlite->code() == SQLITE_LOCKED;
  }
  return err.message().find("database is locked") != std::string::npos;
}

}  // namespace

Result<std::string> getCurrentGoVersion() {
  sys::ProgramOptions options;
  options.capture_stdout = true;
  options.timeout = kProgramTimeout;
  // Run as root, so never in a directory whose go.mod a user may have written: a newer go
  // would take a toolchain line there as a reason to fetch and run another Go.
  options.dir = "/";
  BK_ASSIGN_OR_RETURN(const sys::ProgramOutput output,
                      Named(sys::RunProgram("go", {"version"}, options), "go version"));
  // "go version go1.21.4 linux/amd64": the third piece between single spaces.
  std::string_view rest = output.out;
  for (int piece = 0; piece < 2; ++piece) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(space + 1);
  }
  const std::string_view version = WithoutLineEnd(rest.substr(0, rest.find(' ')));
  if (version.empty()) {
    return std::unexpected(
        NewError("\"go version\" printed no version: " + Quote(output.out) + StderrNote(output)));
  }
  return std::string(version);
}

Result<ProgramInfo> probeProgram(std::string_view file, const sys::ProgramOptions& as) {
  sys::ProgramOptions options = as;
  options.capture_stdout = true;
  options.timeout = kProgramTimeout;
  // "--" keeps a path that begins with "-" from being read as a flag of "go version".
  BK_ASSIGN_OR_RETURN(
      const sys::ProgramOutput output,
      Named(sys::RunProgram("go", {"version", "-m", "--", std::string(file)}, options),
            "go version"));
  // "<file>: go1.21.4", then "\tpath\t<package>" among the lines of build information. The
  // path is printed as given, so whatever it holds (spaces, colons) the version is the first
  // word after it.
  const std::string prefix = std::string(file) + ": ";
  const std::string_view out = output.out;
  ProgramInfo info;
  if (out.starts_with(prefix)) {
    const std::string_view rest = out.substr(prefix.size());
    info.version = std::string(rest.substr(0, rest.find_first_of(" \t\r\n")));
  }
  if (info.version.empty()) {
    return std::unexpected(NewError("\"go version\" printed no version for " + std::string(file) +
                                    ": " + Quote(output.out) + StderrNote(output)));
  }
  for (size_t at = out.find('\n'); at != std::string_view::npos; at = out.find('\n', at + 1)) {
    const std::string_view line = WithoutLineEnd(out.substr(at + 1));
    if (line.starts_with("\tpath\t")) {
      const std::string_view package = line.substr(6);
      if (package != "command-line-arguments") info.package = std::string(package);
      break;
    }
  }
  return info;
}

Result<std::string> getVersionOfFile(std::string_view file, const sys::ProgramOptions& as) {
  BK_ASSIGN_OR_RETURN(ProgramInfo info, probeProgram(file, as));
  return std::move(info.version);
}

Result<std::string> goBuildBinary(std::string_view root, std::string_view output,
                                  std::string_view package, const sys::ProgramOptions& as,
                                  std::chrono::nanoseconds timeout) {
  sys::ProgramOptions options = as;
  options.dir = std::string(root);
  // go build prints on standard error alone; both streams together, in order, are the log.
  options.merge_output = true;
  options.output_limit = kLogLimit;
  options.timeout = timeout;
  // -o: the very file that was probed, whatever the module is called or where its main
  // package lies; "--": a package path from the program cannot pass for a flag.
  std::vector<std::string> args = {"build", "-o", std::string(output)};
  if (!package.empty()) args.insert(args.end(), {"--", std::string(package)});
  BK_ASSIGN_OR_RETURN(sys::ProgramOutput built,
                      Named(sys::RunProgram("go", args, options), "go build"));
  return std::move(built.out);
}

Error chownBinary(std::string_view user, std::string_view group, std::string_view file,
                  const sys::ProgramOptions& as) {
  sys::ProgramOptions options = as;
  options.timeout = kProgramTimeout;
  // -h: the project's user owns the tree and could have put a symbolic link where the
  // program was built; the link itself changes hands, never the file it points to. "--":
  // no operand is read as an option.
  return Named(
      ::binkeeper::internal::ToError(sys::RunProgram(
          "chown", {"-h", "--", std::string(user) + ":" + std::string(group), std::string(file)},
          options)),
      "chown");
}

Result<std::optional<std::string>> Runner::rebuildIfStale(const store::Project& project,
                                                          const std::string& current,
                                                          const std::string& cwd) {
  BK_ASSIGN_OR_RETURN(const Account account,
                      ResolveAccount(project.User, project.Group, options_.cache_dir));
  sys::ProgramOptions as;
  as.credentials = account.credentials;
  as.env = account.env;
  // Every program runs in the root, which its user can enter, rather than wherever the pass
  // was started.
  const std::string root = FromHere(project.RootPath, cwd);
  as.dir = root;
  const std::string file = root + "/" + project.BinaryPath;

  BK_ASSIGN_OR_RETURN(const ProgramInfo info, probeProgram(file, as));
  if (info.version == current) return std::nullopt;
  BK_ASSIGN_OR_RETURN(std::string output,
                      goBuildBinary(root, file, info.package, as, options_.build_timeout));
  BK_TRY(chownBinary(project.User, project.Group, file, as));
  return output;
}

Error Runner::saveLogentry(const std::shared_ptr<store::Project>& project, std::string content) {
  const Context ctx = Context::Background();
  // The rebuild has happened and the next pass will not see it again, so its entry waits for
  // a store that another process holds, beyond the connection's own busy timeout.
  const auto give_up = std::chrono::steady_clock::now() + kLogWriteWait;
  for (;;) {
    auto saved = client_.Logentry.Create().SetContent(content).SetProject(project).Save(ctx);
    if (saved || !IsBusy(saved.error()) || std::chrono::steady_clock::now() >= give_up) {
      return ::binkeeper::internal::ToError(saved);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Error Runner::Run() {
  // Held from reading the projects to the last log entry: a second pass waits, then reads
  // and probes afresh, so it never builds what this one has rebuilt.
  PassLock lock;
  if (!options_.lock_file.empty()) BK_TRY(lock.Take(options_.lock_file));

  const Context ctx = Context::Background();
  BK_ASSIGN_OR_RETURN(const auto projects, client_.Project.Query().All(ctx));
  if (projects.empty()) return Error();

  BK_ASSIGN_OR_RETURN(const std::string current, getCurrentGoVersion());
  BK_ASSIGN_OR_RETURN(const std::string cwd, sys::Getwd());
  // One user's broken project must not keep everyone else's from being rebuilt: failures
  // are gathered and reported once every project has been looked at.
  std::string failures;
  for (const auto& project : projects) {
    auto rebuilt = rebuildIfStale(*project, current, cwd);
    if (!rebuilt) {
      if (!failures.empty()) failures += "\n";
      failures += "project " + std::to_string(project->ID) + " (" + project->RootPath + "/" +
                  project->BinaryPath + "): " + rebuilt.error().message();
      continue;
    }
    if (!*rebuilt) continue;
    // Linked to its project, so that each build's output can be traced to what was built.
    // The store's failure ends the pass, naming the project whose entry it lost.
    if (Error err = saveLogentry(project, std::move(**rebuilt))) {
      Error lost = Wrap(std::move(err), "project " + std::to_string(project->ID) + " (" +
                                            project->RootPath + "/" + project->BinaryPath +
                                            "): rebuilt, but its log entry was not saved");
      if (failures.empty()) return lost;
      return WrapWithText(lost, failures + "\n" + lost.message());
    }
  }
  if (!failures.empty()) return NewError(std::move(failures));
  return Error();
}

}  // namespace binkeeper::runner
