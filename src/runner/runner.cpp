#include "runner/runner.hpp"

#include <vector>

#include "lib/base/context.hpp"
#include "lib/base/format.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/workdir.hpp"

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

Result<std::string> getVersionOfFile(std::string_view file) {
  // "--" keeps a path that begins with "-" from being read as a flag of "go version".
  BK_ASSIGN_OR_RETURN(const sys::ProgramOutput output,
                      sys::RunProgram("go", {"version", "--", std::string(file)}, true));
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

Result<std::string> goBuildBinary(std::string_view root) {
  BK_ASSIGN_OR_RETURN(const std::string previous, sys::Getwd());
  BK_TRY(sys::Chdir(root));
  // A failed build leaves the working directory at the root; the pass ends right after.
  BK_ASSIGN_OR_RETURN(std::string output, sys::Output("go", {"build"}));
  BK_TRY(sys::Chdir(previous));
  return output;
}

Error chownBinary(std::string_view user, std::string_view group, std::string_view file) {
  // -h: the project's user owns the tree and could have put a symbolic link where the
  // program was built; the link itself changes hands, never the file it points to. "--":
  // no operand is read as an option.
  return sys::Run("chown",
                  {"-h", "--", std::string(user) + ":" + std::string(group), std::string(file)});
}

Error Runner::Run() {
  const Context ctx = Context::Background();
  BK_ASSIGN_OR_RETURN(const auto projects, client_.Project.Query().All(ctx));
  if (projects.empty()) return Error();

  BK_ASSIGN_OR_RETURN(const std::string current, getCurrentGoVersion());
  for (const auto& project : projects) {
    const std::string file = project->RootPath + "/" + project->BinaryPath;
    BK_ASSIGN_OR_RETURN(const std::string version, getVersionOfFile(file));
    if (version == current) continue;
    BK_ASSIGN_OR_RETURN(std::string output, goBuildBinary(project->RootPath));
    BK_TRY(chownBinary(project->User, project->Group, file));
    // Linked to its project, so that each build's output can be traced to what was built.
    BK_TRY(client_.Logentry.Create().SetContent(std::move(output)).SetProject(project).Save(ctx));
  }
  return Error();
}

}  // namespace binkeeper::runner
