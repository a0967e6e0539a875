// A descriptor that is closed on every way out of the scope that holds it.
#pragma once

#include <unistd.h>

#include <utility>

namespace binkeeper::runner {

/// Owns one descriptor (-1: none) and closes it when it goes, unless it was taken.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  /// The descriptor, which the caller now closes.
  int Take() { return std::exchange(fd, -1); }
};

}  // namespace binkeeper::runner
