// Stand-ins for "go" and "chown": shell scripts that log each call to a file and answer as a
// test tells them, for the failure paths the real programs cannot be made to take on demand.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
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

/// What each kind of call does; the probe sees the program file as "$3" (its "-m" taken
/// away), the build its output as "$3", chown its owner as "$3" and its file as "$4".
struct FakeTools {
  std::string toolchain = "echo 'go version go1.21.4 linux/amd64'";
  std::string probe = "printf '%s: go1.21.4\\n' \"$3\"";
  std::string build = ":";
  std::string chown = ":";
};

/// Writes "go" and "chown" into `bin_dir`; each call is logged to `log` as "go version",
/// "go version -m -- <file>", "go build <arguments> @ <last part of the working directory>" or
/// "chown <arguments>", with every "<strip>/" left out. The log may be written by any user.
inline void WriteFakeTools(const std::string& bin_dir, const std::string& log,
                           const FakeTools& tools, const std::string& strip = "") {
  const std::string filter = strip.empty() ? "" : " | sed 's|" + strip + "/||g'";
  const std::string head =
      "log='" + log + "'\nnote() { printf '%s\\n' \"$*\"" + filter + " >> \"$log\"; }\n";
  WriteScript(bin_dir + "/go", head +
                                   "case \"$1\" in\n"
                                   "version)\n"
                                   "  if [ $# -eq 1 ]; then\n"
                                   "    note 'go version'\n" +
                                   tools.toolchain +
                                   "\n"
                                   "  else\n"
                                   "    note \"go $*\"\n"
                                   "    [ \"$2\" = -m ] && shift\n" +
                                   tools.probe +
                                   "\n"
                                   "  fi ;;\n"
                                   "build)\n"
                                   "  note \"go $* @ ${PWD##*/}\"\n" +
                                   tools.build +
                                   "\n"
                                   "  ;;\n"
                                   "*) note \"unexpected go $*\"; exit 99 ;;\n"
                                   "esac\n");
  WriteScript(bin_dir + "/chown", head + "note \"chown $*\"\n" + tools.chown + "\n");
  std::ofstream(log, std::ios::app).flush();
  ::chmod(log.c_str(), 0666);
}

}  // namespace binkeeper::runner::testing
