#include "lib/sys/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/base/format.hpp"
#include "lib/sys/duration.hpp"
#include "lib/sys/fs.hpp"
#include "lib/sys/process_testing.hpp"

extern char** environ;

namespace binkeeper::sys {

namespace {

Error SystemError(std::string_view op, int err) {
  return NewError(std::string(op) + ": " + ErrnoText(err));
}

// Closes the descriptors it holds on every way out.
struct Fds {
  std::array<int, 9> fd{-1, -1, -1, -1, -1, -1, -1, -1, -1};
  Fds() = default;
  Fds(const Fds&) = delete;
  Fds& operator=(const Fds&) = delete;
  ~Fds() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void Close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Standard error as an error text: surrounding white space goes, and a text cut at the limit
// ends on a whole UTF-8 character and says so.
std::string StderrText(std::string text, bool cut) {
  if (cut) {
    // Drop a last character whose bytes run past the cut.
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
      --lead;
    }
    if (lead > 0) {
      const auto byte = static_cast<unsigned char>(text[lead - 1]);
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (lead - 1 + length > text.size()) text.resize(lead - 1);
    }
  }
  const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
  std::string trimmed = first < last ? std::string(first, last) : std::string();
  if (cut) trimmed += " ...";
  return trimmed;
}

// The process group of the program being run, for the termination handler; 0 when none.
std::atomic<pid_t> g_running_group{0};

// Clears the running group once the child is reaped, on every way out.
class RunningGroup {
 public:
  explicit RunningGroup(pid_t pid) : pid_(pid) {}
  RunningGroup(const RunningGroup&) = delete;
  RunningGroup& operator=(const RunningGroup&) = delete;
  ~RunningGroup() {
    if (!reaped_) {
      // A way out before the wait: nothing of the program may outlive this call.
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    g_running_group.store(0);
  }
  void Reaped() {
    reaped_ = true;
    // Its group's id may be anyone's from now on: no signal goes there any more.
    g_running_group.store(0);
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// A process and its parent, as /proc shows them.
struct ProcessEntry {
  pid_t pid;
  pid_t parent;
};

// The parent named in /proc/<pid>/stat, or -1 when the process is gone. The command name
// may hold anything, ")" and spaces included, so the fields are counted from its last ")".
pid_t ParentOf(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* close = std::strrchr(text, ')');
  int parent = -1;
  // ") S 1234 ...": the state, then the parent.
  if (close == nullptr || std::sscanf(close + 1, " %*c %d", &parent) != 1) return -1;
  return static_cast<pid_t>(parent);
}

// Every process with its parent; a process that ends while the table is read is left out.
std::vector<ProcessEntry> ProcessTable() {
  std::vector<ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (const pid_t parent = ParentOf(pid); parent >= 0) table.push_back({pid, parent});
  }
  ::closedir(proc);
  return table;
}

bool Holds(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Whether this process has any child, running or ended and not yet reaped.
bool HasChildren() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

// Makes this process the reaper of every orphan below it for as long as it lives, so that
// what a program starts and leaves behind, even outside its process group and session (a
// daemon's setsid and double fork), becomes this process's child and can be found and ended.
// The children this process already had are not the program's and are left alone.
class Descendants {
 public:
  Descendants() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &was_reaper_);
    if (was_reaper_ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (!HasChildren()) return;  // the usual case, without a look through /proc
    const pid_t self = ::getpid();
    for (const ProcessEntry& entry : ProcessTable()) {
      if (entry.parent == self) before_.push_back(entry.pid);
    }
  }
  Descendants(const Descendants&) = delete;
  Descendants& operator=(const Descendants&) = delete;
  ~Descendants() {
    // On every way out; by then the program has been reaped.
    if (!ended_) End(program_);
    if (was_reaper_ == 0) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void Started(pid_t program) { program_ = program; }

  // Kills and reaps everything the program left, once the program itself has ended (its
  // orphans are then this process's children): each round takes the new children and all
  // below them, until a round finds none, or for at most a few seconds against a tree that
  // keeps forking.
  void End(pid_t program) {
    ended_ = true;
    // Once the program has been reaped, everything it left below it hangs from children of
    // this process: none at all (and none before) means nothing is left.
    if (before_.empty() && !HasChildren()) return;
    const pid_t self = ::getpid();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const std::vector<ProcessEntry> table = ProcessTable();
      std::vector<pid_t> tree;
      for (const ProcessEntry& entry : table) {
        if (entry.parent == self && entry.pid != program && !Holds(before_, entry.pid)) {
          tree.push_back(entry.pid);
        }
      }
      if (tree.empty()) return;
      const size_t children = tree.size();
      for (size_t i = 0; i < tree.size(); ++i) {
        for (const ProcessEntry& entry : table) {
          if (entry.parent == tree[i] && !Holds(tree, entry.pid)) tree.push_back(entry.pid);
        }
      }
      for (size_t i = 0; i < tree.size(); ++i) {
        if (i < children) {
          // An unreaped child: its id cannot have passed to anyone else.
          ::kill(tree[i], SIGKILL);
          continue;
        }
        // Deeper down, an id read from /proc may have been given to another process since:
        // the one behind the descriptor is killed only while its parent is still in the tree
        // (or this process, once that parent has gone).
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tree[i], 0));
        if (pidfd < 0) continue;
        const pid_t parent = ParentOf(tree[i]);
        if (parent == self || Holds(tree, parent)) {
          ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        }
        ::close(pidfd);
      }
      for (size_t i = 0; i < children; ++i) {
        int status = 0;
        while (::waitpid(tree[i], &status, 0) < 0 && errno == EINTR) {
        }
      }
      if (std::chrono::steady_clock::now() >= give_up) return;
    }
  }

 private:
  int was_reaper_ = 0;
  std::vector<pid_t> before_;
  pid_t program_ = -1;
  bool ended_ = false;
};

// Milliseconds for poll() until `deadline`: -1 for none, never below 0.
int MillisUntil(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  return static_cast<int>(std::clamp<int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, INT32_MAX));
}

// Which children stop before their exec, for tests; empty: none.
std::mutex g_stop_mutex;
StopBeforeExecTest g_stop_before_exec;

bool StopsBeforeExec(std::string_view name, const std::vector<std::string>& args,
                     const ProgramOptions& options) {
  const std::lock_guard<std::mutex> lock(g_stop_mutex);
  return g_stop_before_exec && g_stop_before_exec(name, args, options);
}

// The last `limit` bytes of a stream (all of it when `limit` is 0); when the start had to go,
// the text begins on a whole UTF-8 character after a line that says how much was cut.
class OutputTail {
 public:
  explicit OutputTail(size_t limit) : limit_(limit) {}
  void Append(std::string_view data) {
    text_.append(data);
    // Trimmed in batches, so that a long stream is not moved for every read.
    if (limit_ > 0 && text_.size() > 2 * limit_) Trim();
  }
  std::string Take() {
    if (limit_ > 0 && text_.size() > limit_) Trim();
    if (dropped_ == 0) return std::move(text_);
    size_t start = 0;
    while (start < text_.size() && start < 3 &&
           (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) {
      ++start;
    }
    return "[the first " + std::to_string(dropped_ + start) + " bytes of the output were cut]\n" +
           text_.substr(start);
  }

 private:
  void Trim() {
    const size_t excess = text_.size() - limit_;
    text_.erase(0, excess);
    dropped_ += excess;
  }
  size_t limit_;
  size_t dropped_ = 0;
  std::string text_;
};

// Passes a termination signal on to the running program's group, then ends this process as
// the signal's default action would.
void PassOnAndEnd(int sig) {
  if (const pid_t group = g_running_group.load(); group > 0) ::kill(-group, sig);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string TimeoutError::message() const {
  return "killed after " + FormatDuration(limit_);
}

void StopBeforeExecForTesting(StopBeforeExecTest which) {
  const std::lock_guard<std::mutex> lock(g_stop_mutex);
  g_stop_before_exec = std::move(which);
}

void PassTerminationToRunningProgram() {
  struct sigaction action {};
  action.sa_handler = PassOnAndEnd;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

std::string ExitError::message() const {
  std::string text;
  if (signal_ != 0) {
    text = "signal: ";
    for (const char* c = strsignal(signal_); c != nullptr && *c != '\0'; ++c) {
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
  } else {
    text = "exit status " + std::to_string(status_);
  }
  if (!stderr_.empty()) text += ": " + stderr_;
  return text;
}

std::string StartError::message() const {
  if (errno_ == ENOENT && name_.find('/') == std::string::npos) {
    return "exec: " + Quote(name_) + ": executable file not found in $PATH";
  }
  return "fork/exec " + name_ + ": " + ErrnoText(errno_);
}

namespace {

// Where the child stopped before it could run the program; it reports the step and errno
// through a pipe that closes by itself on a successful exec.
enum class ChildStep : int { kSetgroups = 1, kSetgid, kSetuid, kChdir, kExec };
struct ChildFailure {
  ChildStep step;
  int err;
};

const char* StepName(ChildStep step) {
  switch (step) {
    case ChildStep::kSetgroups:
      return "setgroups";
    case ChildStep::kSetgid:
      return "setgid";
    case ChildStep::kSetuid:
      return "setuid";
    case ChildStep::kChdir:
      return "chdir";
    case ChildStep::kExec:
      return "exec";
  }
  return "start";
}

// Runs in the forked child, so it calls only async-signal-safe functions on what the parent
// prepared; it never returns.
[[noreturn]] void StartChild(const char* program, char* const* argv, char* const* envp,
                             int stdin_fd, int stdout_fd, int stderr_fd, int report_fd,
                             const Credentials* credentials, const char* dir,
                             bool stop_before_exec) {
  auto fail = [report_fd](ChildStep step) {
    const ChildFailure failure{step, errno};
    (void)!::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
  };
  // A group of its own, so that everything it starts can be reached at once.
  ::setpgid(0, 0);
  // Every disposition at its default and nothing blocked, whatever this process changed for
  // itself (an ignored signal would stay ignored across exec).
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(stdin_fd, STDIN_FILENO);
  ::dup2(stdout_fd, STDOUT_FILENO);
  ::dup2(stderr_fd, STDERR_FILENO);
  // No descriptor of this process (the store's database among them) reaches the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (credentials != nullptr) {
    if (::setgroups(credentials->groups.size(), credentials->groups.data()) != 0) {
      fail(ChildStep::kSetgroups);
    }
    if (::setgid(credentials->gid) != 0) fail(ChildStep::kSetgid);
    if (::setuid(credentials->uid) != 0) fail(ChildStep::kSetuid);
  }
  if (dir != nullptr && ::chdir(dir) != 0) fail(ChildStep::kChdir);
  if (stop_before_exec) ::raise(SIGSTOP);
  ::execvpe(program, argv, envp);
  fail(ChildStep::kExec);
  ::_exit(127);
}

// Opens /dev/null for the child's side; closed with the other descriptors.
int OpenNull(int flags) {
  return ::open("/dev/null", flags | O_CLOEXEC);
}

}  // namespace

Result<ProgramOutput> RunProgram(std::string_view name, const std::vector<std::string>& args,
                                 const ProgramOptions& options) {
  const std::string program(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    envp.reserve(options.env->size() + 1);
    for (const std::string& entry : *options.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  const bool merge = options.merge_output;
  const bool capture = options.capture_stdout || merge;

  // fd[0], fd[1]: standard output's pipe; fd[2], fd[3]: standard error's; fd[4], fd[5]: the
  // child's report; fd[6]: /dev/null to read; fd[7]: /dev/null to write; fd[8]: the child.
  Fds fds;
  if (capture && ::pipe2(&fds.fd[0], O_CLOEXEC) != 0)
    return std::unexpected(SystemError("pipe", errno));
  if (::pipe2(&fds.fd[2], O_CLOEXEC) != 0) return std::unexpected(SystemError("pipe", errno));
  if (::pipe2(&fds.fd[4], O_CLOEXEC) != 0) return std::unexpected(SystemError("pipe", errno));
  fds.fd[6] = OpenNull(O_RDONLY);
  if (fds.fd[6] < 0) return std::unexpected(Error::Make<PathError>("open", "/dev/null", errno));
  if (!capture) {
    fds.fd[7] = OpenNull(O_WRONLY);
    if (fds.fd[7] < 0) return std::unexpected(Error::Make<PathError>("open", "/dev/null", errno));
  }

  // One run at a time: a run ends every new child of this process but its own program, so a
  // second one at the same moment would lose its program to the first.
  static std::mutex one_at_a_time;
  const std::lock_guard<std::mutex> running_alone(one_at_a_time);
  const bool stop_before_exec = StopsBeforeExec(name, args, options);
  // Everything the program starts becomes findable from here on, and its time runs from the
  // fork: until its exec the child is its user's to stop, and a stopped child must not hold
  // the pass.
  Descendants descendants;
  const auto deadline = options.timeout.count() > 0
                            ? std::chrono::steady_clock::now() + options.timeout
                            : std::chrono::steady_clock::time_point::max();

  // No signal handler of this process runs in the child between fork and exec.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    StartChild(program.c_str(), argv.data(), options.env ? envp.data() : environ, fds.fd[6],
               capture ? fds.fd[1] : fds.fd[7], merge ? fds.fd[1] : fds.fd[3], fds.fd[5],
               options.credentials ? &*options.credentials : nullptr,
               options.dir.empty() ? nullptr : options.dir.c_str(), stop_before_exec);
  }
  const int fork_error = errno;
  if (pid > 0) {
    ::setpgid(pid, pid);  // also here, so that the group exists once fork returns
    // Before a termination signal can be handled: the handler passes it on to this group.
    g_running_group.store(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(Error::Make<StartError>(program, fork_error));
  for (int i : {1, 3, 5, 6, 7}) fds.Close(i);
  descendants.Started(pid);
  // From here on, every way out kills the child's group and reaps the child.
  RunningGroup running(pid);

  // The report pipe ends at the exec, or carries why the child never got there; a child
  // that reaches neither by the deadline is killed (SIGKILL ends a stopped one too).
  ChildFailure failure{};
  ssize_t got = 0;
  for (;;) {
    pollfd report{fds.fd[4], POLLIN, 0};
    const int ready = ::poll(&report, 1, MillisUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(SystemError("poll", errno));
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      running.Reaped();
      return std::unexpected(Error::Make<TimeoutError>(options.timeout));
    }
    got = ::read(fds.fd[4], &failure, sizeof failure);
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  fds.Close(4);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running.Reaped();
    if (failure.step == ChildStep::kExec) {
      return std::unexpected(Error::Make<StartError>(program, failure.err));
    }
    if (failure.step == ChildStep::kChdir) {
      return std::unexpected(Error::Make<PathError>("chdir", options.dir, failure.err));
    }
    return std::unexpected(NewError("fork/exec " + program + ": " + StepName(failure.step) + ": " +
                                    ErrnoText(failure.err)));
  }

  // Readable once the child has ended, whoever still holds its pipes.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  fds.fd[8] = pidfd;
  auto drain_until = deadline;

  int status = 0;
  ProgramOutput output;
  OutputTail tail(options.output_limit);
  bool stderr_cut = false;
  bool timed_out = false;
  bool child_ended = false;
  // polled[0]: standard error's pipe (unless merged), [1]: standard output's, [2]: the child.
  std::array<pollfd, 3> polled{{{merge ? -1 : fds.fd[2], POLLIN, 0},
                                {capture ? fds.fd[0] : -1, POLLIN, 0},
                                {pidfd, POLLIN, 0}}};
  size_t open = (polled[0].fd >= 0 ? 1 : 0) + (polled[1].fd >= 0 ? 1 : 0);
  int read_error = 0;
  std::array<char, 65536> buffer;  // filled by read(), never read beyond what it returned
  while (open > 0 || (!child_ended && pidfd >= 0)) {
    const int ready = ::poll(polled.data(), polled.size(), MillisUntil(drain_until));
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (ready == 0) {
      // Past the limit: the program and everything it started go (what left its group, once
      // the program has been reaped); or, after its end, something this process cannot end
      // still holds the pipes, and is not waited for.
      if (!child_ended) {
        ::kill(-pid, SIGKILL);
        timed_out = true;
      }
      break;
    }
    if (polled[2].revents != 0) {
      polled[2].fd = -1;
      child_ended = true;
      // Whatever it left running in its group goes with it, while the child is a zombie, so
      // that its group's id cannot have been given to anyone else; then it is reaped, and
      // nothing signals its group any more.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      running.Reaped();
      // And so does what left its group, so that nothing writes into the log after the end.
      descendants.End(pid);
      drain_until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    for (size_t i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (n < 0) read_error = errno;
        polled[i].fd = -1;
        --open;
        continue;
      }
      if (i == 1) {
        tail.Append(std::string_view(buffer.data(), static_cast<size_t>(n)));
      } else {
        const size_t room = kStderrLimit - output.err.size();
        output.err.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) stderr_cut = true;
      }
    }
    if (read_error != 0) break;
  }
  // Closing our ends first lets a child that still writes end with a broken pipe.
  fds.Close(0);
  fds.Close(2);

  if (!child_ended && !timed_out) {
    // Its pipes closed, or one failed, while it may still run: without a pidfd (or after a
    // failed read) its end is polled for, and it is still held to its limit.
    if (read_error != 0) ::kill(-pid, SIGKILL);
    for (;;) {
      const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == pid) break;
      if (reaped < 0 && errno != EINTR) return std::unexpected(SystemError("wait", errno));
      if (!timed_out && std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        timed_out = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else if (!child_ended) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(SystemError("wait", errno));
    }
  }
  running.Reaped();
  output.out = tail.Take();
  if (timed_out) return std::unexpected(Error::Make<TimeoutError>(options.timeout));
  if (merge) {
    // The error shows what the program printed, as its standard error would be.
    const bool cut = output.out.size() > kStderrLimit;
    output.err = StderrText(output.out.substr(0, kStderrLimit), cut);
  } else {
    output.err = StderrText(std::move(output.err), stderr_cut);
  }
  if (WIFSIGNALED(status)) {
    return std::unexpected(Error::Make<ExitError>(-1, WTERMSIG(status), output.err));
  }
  if (WEXITSTATUS(status) != 0) {
    return std::unexpected(Error::Make<ExitError>(WEXITSTATUS(status), 0, output.err));
  }
  if (read_error != 0) return std::unexpected(SystemError("read", read_error));
  return output;
}

Result<ProgramOutput> RunProgram(std::string_view name, const std::vector<std::string>& args,
                                 bool capture_stdout) {
  ProgramOptions options;
  options.capture_stdout = capture_stdout;
  return RunProgram(name, args, options);
}

Result<std::string> Output(std::string_view name, const std::vector<std::string>& args) {
  BK_ASSIGN_OR_RETURN(ProgramOutput output, RunProgram(name, args, true));
  return std::move(output.out);
}

Error Run(std::string_view name, const std::vector<std::string>& args) {
  return ::binkeeper::internal::ToError(RunProgram(name, args, false));
}

}  // namespace binkeeper::sys
