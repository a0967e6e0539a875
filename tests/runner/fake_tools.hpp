// Stand-ins for "go" and "chown": shell scripts that log each call to a file and answer as a
// test tells them, for the failure paths the real programs cannot be made to take on demand.
#pragma once

#include <string>

#include "runner/runner_fixture.hpp"

namespace binkeeper::runner::testing {

/// What each kind of call does; the probe sees the program file as "$3", chown its owner
/// as "$3" and its file as "$4".
struct FakeTools {
  std::string toolchain = "echo 'go version go1.21.4 linux/amd64'";
  std::string probe = "printf '%s: go1.21.4\\n' \"$3\"";
  std::string build = ":";
  std::string chown = ":";
};

/// Writes "go" and "chown" into `bin_dir`; each call is logged to `log` as "go version",
/// "go version -- <file>", "go build @ <last part of the working directory>" or
/// "chown <arguments>".
inline void WriteFakeTools(const std::string& bin_dir, const std::string& log,
                           const FakeTools& tools) {
  WriteScript(bin_dir + "/go", "log='" + log +
                                   "'\n"
                                   "case \"$1\" in\n"
                                   "version)\n"
                                   "  if [ $# -eq 1 ]; then\n"
                                   "    echo 'go version' >> \"$log\"\n" +
                                   tools.toolchain +
                                   "\n"
                                   "  else\n"
                                   "    echo \"go $*\" >> \"$log\"\n" +
                                   tools.probe +
                                   "\n"
                                   "  fi ;;\n"
                                   "build)\n"
                                   "  echo \"go $* @ ${PWD##*/}\" >> \"$log\"\n" +
                                   tools.build +
                                   "\n"
                                   "  ;;\n"
                                   "*) echo \"unexpected go $*\" >> \"$log\"; exit 99 ;;\n"
                                   "esac\n");
  WriteScript(bin_dir + "/chown", "echo \"chown $*\" >> '" + log + "'\n" + tools.chown + "\n");
}

}  // namespace binkeeper::runner::testing
