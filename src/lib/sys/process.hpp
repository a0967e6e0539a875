// Running a program found on the search path, with an argument vector and no shell: standard
// input from /dev/null, standard output captured or discarded, standard error kept only as a
// bounded text for the error of a failed run. A program may be started as another user, in
// another directory and with an environment of its own; it always runs in a process group of
// its own, inherits no descriptor but its three standard ones, may be given a time limit that
// runs from its fork, and leaves nothing it started running when it ends, not even what left
// its group or session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace binkeeper::sys {

/// How much of a program's standard error is kept; the rest is read and dropped.
inline constexpr size_t kStderrLimit = 4096;

/// A program that ran and did not succeed: "exit status N" or "signal: <name>", followed by
/// ": " and its standard error (trimmed, bounded) when it wrote any.
class ExitError : public ErrorBase {
 public:
  ExitError(int status, int signal, std::string stderr_text)
      : status_(status), signal_(signal), stderr_(std::move(stderr_text)) {}
  std::string message() const override;
  /// The exit status, or -1 when a signal ended the program.
  int status() const { return status_; }
  /// The signal that ended the program, or 0.
  int signal() const { return signal_; }
  /// The trimmed, bounded standard error.
  const std::string& stderr_text() const { return stderr_; }

 private:
  int status_;
  int signal_;
  std::string stderr_;
};

/// A program that could not be started; `name` is the program as asked for.
class StartError : public ErrorBase {
 public:
  StartError(std::string name, int err) : name_(std::move(name)), errno_(err) {}
  /// `exec: "go": executable file not found in $PATH`, or `fork/exec go: <reason>`.
  std::string message() const override;
  int code() const { return errno_; }

 private:
  std::string name_;
  int errno_;
};

/// A program that ran past its time limit: it and its whole process group were killed.
class TimeoutError : public ErrorBase {
 public:
  explicit TimeoutError(std::chrono::nanoseconds limit) : limit_(limit) {}
  /// "killed after 1h0m0s".
  std::string message() const override;
  std::chrono::nanoseconds limit() const { return limit_; }

 private:
  std::chrono::nanoseconds limit_;
};

/// The identity a program runs with.
struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  ///< the supplementary groups
};

/// How a program is started.
struct ProgramOptions {
  /// Standard output is captured when set, else it goes to /dev/null.
  bool capture_stdout = false;
  /// The identity the program runs with; none: this process's.
  std::optional<Credentials> credentials;
  /// The program's working directory; empty: this process's.
  std::string dir;
  /// The program's whole environment as "NAME=value" texts; none: this process's.
  std::optional<std::vector<std::string>> env;
  /// Standard error goes into the pipe of standard output, so that the captured text holds
  /// both in the order written; the error of a failed run then shows that text.
  bool merge_output = false;
  /// Only the last this many bytes of standard output are kept (0: all); a text whose start
  /// was cut begins with a line that says so.
  size_t output_limit = 0;
  /// How long the program may run, counted from its fork (0: no limit); past it, the child
  /// is killed with everything it started, whether or not it reached its exec, and the run
  /// fails with a TimeoutError.
  std::chrono::nanoseconds timeout{0};
};

/// What a successful run left behind.
struct ProgramOutput {
  std::string out;  ///< standard output, in full when captured, else empty
  std::string err;  ///< standard error, trimmed and bounded
};

/// Runs `name` (looked up on the PATH of this process unless it holds a "/") with `args` and
/// waits for it. In the child the supplementary groups, the group and the user are set in
/// that order, then the directory is entered; a failure of either is the run's error (a
/// PathError "chdir" for the directory). A StartError when the program cannot be started,
/// an ExitError when it does not exit with status 0, a PathError for a failing pipe or wait.
/// While it runs this process is the reaper of orphans below it (PR_SET_CHILD_SUBREAPER):
/// when the program ends, every process it started and left is killed and reaped, wherever
/// it went; children this process had before the run are left alone. Runs from several
/// threads go one after another.
Result<ProgramOutput> RunProgram(std::string_view name, const std::vector<std::string>& args,
                                 const ProgramOptions& options);

/// From now on SIGTERM, SIGINT and SIGHUP are passed on to the process group of the program
/// RunProgram is running, if any, before they end this process as they would by default.
void PassTerminationToRunningProgram();

/// RunProgram as this process, capturing standard output when `capture_stdout`.
Result<ProgramOutput> RunProgram(std::string_view name, const std::vector<std::string>& args,
                                 bool capture_stdout);

/// RunProgram with standard output captured; returns that output.
Result<std::string> Output(std::string_view name, const std::vector<std::string>& args);

/// RunProgram with standard output discarded.
Error Run(std::string_view name, const std::vector<std::string>& args);

}  // namespace binkeeper::sys
