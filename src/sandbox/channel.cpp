/*
 * Carries two kinds of traffic between processes: Message structs written as raw bytes, and open
 * descriptors passed over a unix socket. report_and_exit fills a Message and hands it to
 * send_message before ending the process, while send_fd and receive_fd lay out their buffers
 * through the same helper. Nothing is kept between calls.
 */
#include "sandbox/channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace grador::sandbox {

void send_message(int fd, const Message& m) {
  ssize_t n;
  do n = ::write(fd, &m, sizeof m);
  while (n < 0 && errno == EINTR);
}

void report_and_exit(int report, const char* what) {
  Message m;
  m.kind = 'F';
  m.value = errno;
  // A longer text is cut to 63 bytes, so the zeroed last byte of the array still ends the string.
  std::size_t n = std::min(std::strlen(what), sizeof m.what - 1);
  std::memcpy(m.what, what, n);
  send_message(report, m);
  ::_exit(127);
}

namespace {

// Lays out a message of one byte with room for one descriptor; data and
// control are the caller's.
msghdr one_fd_message(char* byte, iovec* io, char* control, std::size_t control_size) {
  *io = iovec{byte, 1};
  msghdr msg{};
  msg.msg_iov = io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = control_size;
  return msg;
}

}  // namespace

bool send_fd(int socket, int fd) {
  // receive_fd ignores this value, but a stream socket needs at least one byte of data to carry a
  // descriptor.
  char byte = 'L';
  iovec io;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = one_fd_message(&byte, &io, control, sizeof control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == 1;
}

int receive_fd(int socket, int flags) {
  char byte;
  iovec io;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = one_fd_message(&byte, &io, control, sizeof control);
  if (::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

}  // namespace grador::sandbox
