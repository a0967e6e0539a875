// A stand-in for "go": a shell script that logs each call to a file and answers as a test
// tells it, for the failure paths the real program cannot be made to take on demand.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace binkeeper::runner::testing {

/// Writes an executable shell script.
inline void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

/// The lines of a file; none when it does not exist.
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// Makes the tree of a project as it is deployed: `root` and the folders of `binary` in it,
/// with a program file there, all given to `user`:`group` (when this process may). Returns
/// the program's path.
inline std::string MakeProgramTree(const std::string& root, const std::string& binary,
                                   const std::string& user, const std::string& group) {
  const passwd* pw = ::getpwnam(user.c_str());
  const struct group* gr = ::getgrnam(group.c_str());
  const uid_t uid = pw != nullptr ? pw->pw_uid : ::geteuid();
  const gid_t gid = gr != nullptr ? gr->gr_gid : ::getegid();
  std::string path = root;
  ::mkdir(path.c_str(), 0755);
  (void)!::lchown(path.c_str(), uid, gid);
  const size_t slash = binary.rfind('/');
  for (size_t at = 0; slash != std::string::npos && at <= slash;) {
    size_t end = binary.find('/', at);
    if (end == std::string::npos || end > slash) end = slash;
    if (end > at) {
      // Appended piece by piece: g++ 12 at -O2 takes "/" + a temporary for an overlapping copy.
      path.append("/").append(binary, at, end - at);
      ::mkdir(path.c_str(), 0755);
      (void)!::lchown(path.c_str(), uid, gid);
    }
    at = end + 1;
  }
  const std::string program = root + "/" + binary;
  std::ofstream(program) << "old program\n";
  ::chmod(program.c_str(), 0755);
  (void)!::lchown(program.c_str(), uid, gid);
  return program;
}

/// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Puts a directory first on PATH for as long as it lives.
class FirstOnPath {
 public:
  explicit FirstOnPath(const std::string& dir) {
    if (const char* path = std::getenv("PATH")) old_ = path;
    ::setenv("PATH", (dir + (old_ ? ":" + *old_ : "")).c_str(), 1);
  }
  ~FirstOnPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  FirstOnPath(const FirstOnPath&) = delete;
  FirstOnPath& operator=(const FirstOnPath&) = delete;

 private:
  std::optional<std::string> old_;
};

/// What each kind of call does. The probe sees the program file as "$3" (its "-m" taken
/// away); the probe of a file that a build wrote (named ".binkeeper-...") is `built_probe`.
/// The build sees its output as "$3" and the package asked for (or example.com/app, the
/// root's) as "$pkg", which it has already written to "$3" when `build` begins. "go list" of
/// the root's package is `list`.
struct FakeTools {
  std::string toolchain = "echo 'go version go1.21.4 linux/amd64'";
  std::string probe = "printf '%s: go1.21.4\\n' \"$3\"";
  // Shell builtins only: a test may leave nothing else on PATH.
  std::string built_probe =
      "read -r p < \"$3\"; printf '%s: go1.21.4\\n\\tpath\\t%s\\n' \"$3\" \"$p\"";
  std::string build = ":";
  std::string list = "echo 'main example.com/app'";
};

/// A probe that says the program was built by go1.20.1 from example.com/app.
inline constexpr const char* kStaleProbe =
    "printf '%s: go1.20.1\\n\\tpath\\texample.com/app\\n' \"$3\"";

/// Writes "go" into `bin_dir`; each call is logged to `log` as "go version",
/// "go version -m -- <file>", "go build <arguments> @ <last part of the working directory>",
/// or "go list <arguments> @ <last part of the working directory>", with every "<strip>/"
/// left out. The log may be written by any user.
inline void WriteFakeTools(const std::string& bin_dir, const std::string& log,
                           const FakeTools& tools, const std::string& strip = "") {
  const std::string filter = strip.empty() ? "" : " | sed 's|" + strip + "/||g'";
  const std::string head =
      "log='" + log + "'\nnote() { printf '%s\\n' \"$*\"" + filter + " >> \"$log\"; }\n";
  WriteScript(bin_dir + "/go",
              head +
                  "case \"$1\" in\n"
                  "version)\n"
                  "  if [ $# -eq 1 ]; then\n"
                  "    note 'go version'\n" +
                  tools.toolchain +
                  "\n"
                  "  else\n"
                  "    note \"go $*\"\n"
                  "    [ \"$2\" = -m ] && shift\n"
                  "    case \"${3##*/}\" in\n"
                  "    .binkeeper-*)\n" +
                  tools.built_probe +
                  "\n"
                  "      ;;\n"
                  "    *)\n" +
                  tools.probe +
                  "\n"
                  "      ;;\n"
                  "    esac\n"
                  "  fi ;;\n"
                  "build)\n"
                  "  note \"go $* @ ${PWD##*/}\"\n"
                  "  if [ \"$4\" = -- ]; then pkg=\"$5\"; else pkg=example.com/app; fi\n"
                  "  printf '%s\\n' \"$pkg\" > \"$3\" || exit 1\n" +
                  tools.build +
                  "\n"
                  "  ;;\n"
                  "list)\n"
                  "  note \"go $* @ ${PWD##*/}\"\n" +
                  tools.list +
                  "\n"
                  "  ;;\n"
                  "*) note \"unexpected go $*\"; exit 99 ;;\n"
                  "esac\n");
  std::ofstream(log, std::ios::app).flush();
  ::chmod(log.c_str(), 0666);
}

}  // namespace binkeeper::runner::testing
