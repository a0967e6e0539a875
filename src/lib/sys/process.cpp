#include "lib/sys/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "lib/base/format.hpp"
#include "lib/sys/fs.hpp"

extern char** environ;

namespace binkeeper::sys {

namespace {

Error SystemError(std::string_view op, int err) {
  return NewError(std::string(op) + ": " + ErrnoText(err));
}

// Closes the descriptors it holds on every way out.
struct Fds {
  std::array<int, 4> fd{-1, -1, -1, -1};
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

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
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

}  // namespace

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

Result<ProgramOutput> RunProgram(std::string_view name, const std::vector<std::string>& args,
                                 bool capture_stdout) {
  const std::string program(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // fd[0], fd[1]: standard output's pipe; fd[2], fd[3]: standard error's.
  Fds fds;
  if (capture_stdout && ::pipe2(&fds.fd[0], O_CLOEXEC) != 0)
    return std::unexpected(SystemError("pipe", errno));
  if (::pipe2(&fds.fd[2], O_CLOEXEC) != 0) return std::unexpected(SystemError("pipe", errno));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) {
    posix_spawn_file_actions_adddup2(&setup.actions, fds.fd[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, fds.fd[3], STDERR_FILENO);
  // The child starts with no blocked signals and every disposition at its default, whatever
  // this process changed for itself.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (const int err =
          posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
      err != 0) {
    return std::unexpected(Error::Make<StartError>(program, err));
  }
  fds.Close(1);
  fds.Close(3);

  ProgramOutput output;
  bool stderr_cut = false;
  std::array<pollfd, 2> polled{{{fds.fd[2], POLLIN, 0}, {fds.fd[0], POLLIN, 0}}};
  const nfds_t count = capture_stdout ? 2 : 1;
  int read_error = 0;
  std::array<char, 65536> buffer;  // filled by read(), never read beyond what it returned
  for (size_t open = count; open > 0;) {
    if (::poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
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
        output.out.append(buffer.data(), static_cast<size_t>(n));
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

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SystemError("wait", errno));
  }
  output.err = StderrText(std::move(output.err), stderr_cut);
  if (WIFSIGNALED(status)) {
    return std::unexpected(Error::Make<ExitError>(-1, WTERMSIG(status), output.err));
  }
  if (WEXITSTATUS(status) != 0) {
    return std::unexpected(Error::Make<ExitError>(WEXITSTATUS(status), 0, output.err));
  }
  if (read_error != 0) return std::unexpected(SystemError("read", read_error));
  return output;
}

Result<std::string> Output(std::string_view name, const std::vector<std::string>& args) {
  BK_ASSIGN_OR_RETURN(ProgramOutput output, RunProgram(name, args, true));
  return std::move(output.out);
}

Error Run(std::string_view name, const std::vector<std::string>& args) {
  return ::binkeeper::internal::ToError(RunProgram(name, args, false));
}

}  // namespace binkeeper::sys
