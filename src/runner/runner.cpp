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
#include "runner/replace.hpp"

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

namespace {

// What "go version -m" printed of `file`: its version and package, or none when it printed no
// version (as for a file that is no Go program) with what it said instead.
struct Probe {
  std::optional<ProgramInfo> info;
  std::string said;  // the output and standard error, for an error text
};

Result<Probe> RunProbe(std::string_view file, const sys::ProgramOptions& as) {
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
  if (info.version.empty()) return Probe{std::nullopt, Quote(output.out) + StderrNote(output)};
  for (size_t at = out.find('\n'); at != std::string_view::npos; at = out.find('\n', at + 1)) {
    const std::string_view line = WithoutLineEnd(out.substr(at + 1));
    if (line.starts_with("\tpath\t")) {
      const std::string_view package = line.substr(6);
      if (package == "command-line-arguments") {
        info.loose_files = true;
      } else {
        info.package = std::string(package);
      }
      break;
    }
  }
  return Probe{std::move(info), {}};
}

}  // namespace

Result<ProgramInfo> probeProgram(std::string_view file, const sys::ProgramOptions& as) {
  BK_ASSIGN_OR_RETURN(Probe probe, RunProbe(file, as));
  if (!probe.info) {
    return std::unexpected(
        NewError("\"go version\" printed no version for " + std::string(file) + ": " + probe.said));
  }
  return std::move(*probe.info);
}

Result<RootPackage> rootPackage(std::string_view root, const sys::ProgramOptions& as) {
  sys::ProgramOptions options = as;
  options.dir = std::string(root);
  options.capture_stdout = true;
  options.timeout = kProgramTimeout;
  // -find: the package's own files are read, and nothing it imports is looked up or fetched.
  BK_ASSIGN_OR_RETURN(
      const sys::ProgramOutput output,
      Named(
          sys::RunProgram("go", {"list", "-find", "-f", "{{.Name}} {{.ImportPath}}", "."}, options),
          "go list"));
  const std::string_view line = WithoutLineEnd(output.out);
  const size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos || space + 1 == line.size()) {
    return std::unexpected(
        NewError("\"go list\" named no package: " + Quote(output.out) + StderrNote(output)));
  }
  return RootPackage{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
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

namespace {

// Where the build of a stale program comes from: the package to name to "go build" (empty:
// the root's own) and the package its program must then say it was built from.
struct BuildSource {
  std::string package;
  std::string expected;
};

Result<BuildSource> SourceOf(const ProgramInfo& info, const std::string& root,
                             const sys::ProgramOptions& as) {
  if (!info.package.empty()) return BuildSource{info.package, info.package};
  // Built from the root's package: only a main package there makes a program, and of loose
  // files nothing says which ones they were.
  BK_ASSIGN_OR_RETURN(const RootPackage found, rootPackage(root, as));
  if (found.name != "main") {
    if (info.loose_files) {
      return std::unexpected(
          NewError("built from loose files: binkeeper cannot tell which; rebuild it by hand"));
    }
    return std::unexpected(
        NewError("built without build information, and the root's package " + found.import_path +
                 " is no main package: binkeeper cannot tell what to build; rebuild it by hand"));
  }
  return BuildSource{"", found.import_path};
}

// What the build left in `temp`: a Go program of the toolchain's release, built from the
// package asked for. Each error says what is there instead.
Error CheckBuilt(const TempProgram& temp, uid_t owner, const ProgramInfo& old,
                 const std::string& current, const std::string& expected,
                 const sys::ProgramOptions& as) {
  BK_ASSIGN_OR_RETURN(const BuiltFile built, temp.Inspect(owner));
  if (built == BuiltFile::kMissing) return NewError("go build wrote no file");
  if (built == BuiltFile::kEmpty) return NewError("built file is empty");
  auto probe = RunProbe(temp.path(), as);
  if (!probe) return Wrap(std::move(probe).error(), "built file is not a Go program");
  if (!probe->info) return NewError("built file is not a Go program: " + probe->said);
  const ProgramInfo& info = *probe->info;
  if (info.version != current) {
    // As when go found the program up to date and wrote out the old one again.
    if (info.version == old.version) return NewError("built file still reports " + info.version);
    return NewError("built file reports " + info.version + ", not the toolchain's " + current);
  }
  if (info.package != expected) {
    return NewError("built file is of " +
                    (info.package.empty() ? std::string("no package") : info.package) + ", not " +
                    expected);
  }
  return Error();
}

}  // namespace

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

  // Nothing is built before it is known where the result may go and what it must be.
  const uid_t owner = account.user.uid;
  BK_ASSIGN_OR_RETURN(const ProgramFolder folder,
                      ProgramFolder::Open(root, project.BinaryPath, owner, account.user.name));
  BK_ASSIGN_OR_RETURN(const mode_t mode, folder.ProgramMode());
  BK_ASSIGN_OR_RETURN(const BuildSource source, SourceOf(info, root, as));

  // The program stays as it is until the new file beside it has proved to be its rebuild;
  // then one rename puts it in place, and a running service keeps its old executable.
  BK_ASSIGN_OR_RETURN(TempProgram temp, TempProgram::Make(folder, project.ID));
  BK_ASSIGN_OR_RETURN(std::string output,
                      goBuildBinary(root, temp.path(), source.package, as, options_.build_timeout));
  BK_TRY(CheckBuilt(temp, owner, info, current, source.expected, as));
  // The project's group comes from root, as the user's build never ran with it; given before
  // the file takes the program's place, so that a failure leaves the program as it was.
  BK_TRY(temp.GiveTo(owner, account.group, mode));
  BK_TRY(temp.Replace());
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
  // A pass that a termination signal ends leaves no half-made program behind.
  InstallTempFileCleanup();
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
