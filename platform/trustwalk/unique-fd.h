// A descriptor owned by one object.
//
// The one descriptor owner of the kit's programs and of the trusted walk (trustwalk.h). It
// holds a descriptor, AT_FDCWD (the working directory, never closed) or nothing (-1), closes what
// it holds when it is reset, assigned over or destroyed, and never changes errno by closing, so
// that a failure can be reported after the descriptors of the failed step went. It is moved,
// never copied.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace trustwalk {

class unique_fd {
 public:
  unique_fd() = default;
  // Takes `fd` over: a descriptor, AT_FDCWD or -1 (nothing; so is any other negative value).
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  // What it holds: the descriptor, AT_FDCWD, or -1.
  int get() const { return fd_; }
  // Whether it holds something that names a directory or file: a descriptor or AT_FDCWD.
  bool valid() const { return fd_ >= 0 || fd_ == AT_FDCWD; }
  // Hands what it holds to the caller, who closes it; holds nothing then.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds (errno kept), then holds `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace trustwalk
