// An Fd owns a file descriptor and closes it with the object.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "sandbox/failure.hpp"

namespace grador::sandbox {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Makes a connected pair of stream sockets, closed on exec: a channel that,
// unlike a pipe, can be written with send(MSG_NOSIGNAL), so a write after the
// other end has gone is an error and never a SIGPIPE.
inline Result<> make_channel(Fd& a, Fd& b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return failure("make a socket pair");
  a.reset(fds[0]);
  b.reset(fds[1]);
  return {};
}

// Makes a pipe whose ends are closed on exec, as every descriptor of the
// harness is.
inline Result<> make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure("make a pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return {};
}

// Writes all of data to fd, a write at a time; tells whether it all went.
inline bool write_whole(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    ssize_t put = ::write(fd, data.data() + at, data.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace grador::sandbox
