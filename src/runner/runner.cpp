#include "runner/runner.hpp"

#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/format.hpp"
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

}  // namespace

Result<std::string> getCurrentGoVersion() {
  BK_ASSIGN_OR_RETURN(const sys::ProgramOutput output, sys::RunProgram("go", {"version"}, true));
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

Result<std::string> getVersionOfFile(std::string_view file, const sys::ProgramOptions& as) {
  sys::ProgramOptions options = as;
  options.capture_stdout = true;
  // "--" keeps a path that begins with "-" from being read as a flag of "go version".
  BK_ASSIGN_OR_RETURN(const sys::ProgramOutput output,
                      sys::RunProgram("go", {"version", "--", std::string(file)}, options));
  // "<file>: go1.21.4": the path is printed as given, so whatever it holds (spaces, colons)
  // the version is the first word after it.
  const std::string prefix = std::string(file) + ": ";
  std::string_view version;
  if (std::string_view(output.out).starts_with(prefix)) {
    version = std::string_view(output.out).substr(prefix.size());
    version = version.substr(0, version.find_first_of(" \t\r\n"));
  }
  if (version.empty()) {
    return std::unexpected(NewError("\"go version\" printed no version for " + std::string(file) +
                                    ": " + Quote(output.out) + StderrNote(output)));
  }
  return std::string(version);
}

Result<std::string> goBuildBinary(std::string_view root, const sys::ProgramOptions& as) {
  sys::ProgramOptions options = as;
  options.capture_stdout = true;
  options.dir = std::string(root);
  BK_ASSIGN_OR_RETURN(sys::ProgramOutput output, sys::RunProgram("go", {"build"}, options));
  return std::move(output.out);
}

Error chownBinary(std::string_view user, std::string_view group, std::string_view file,
                  const sys::ProgramOptions& as) {
  // -h: the project's user owns the tree and could have put a symbolic link where the
  // program was built; the link itself changes hands, never the file it points to. "--":
  // no operand is read as an option.
  return ::binkeeper::internal::ToError(sys::RunProgram(
      "chown", {"-h", "--", std::string(user) + ":" + std::string(group), std::string(file)}, as));
}

namespace {

// A path as the programs started in a project's root see it: they run elsewhere than this
// process, so a relative one is made absolute from this process's working directory.
std::string FromHere(const std::string& path, const std::string& cwd) {
  return path.starts_with('/') ? path : cwd + "/" + path;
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

  BK_ASSIGN_OR_RETURN(const std::string version, getVersionOfFile(file, as));
  if (version == current) return std::nullopt;
  BK_ASSIGN_OR_RETURN(std::string output, goBuildBinary(root, as));
  BK_TRY(chownBinary(project.User, project.Group, file, as));
  return output;
}

Error Runner::Run() {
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
    // The store's failure is no project's: it ends the pass.
    BK_TRY(
        client_.Logentry.Create().SetContent(std::move(**rebuilt)).SetProject(project).Save(ctx));
  }
  if (!failures.empty()) return NewError(std::move(failures));
  return Error();
}

}  // namespace binkeeper::runner
