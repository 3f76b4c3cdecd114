#include "sandbox/channel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace grador::suite {

void send_message(int fd, const Message& m) {
  ssize_t n;
  do n = ::write(fd, &m, sizeof m);
  while (n < 0 && errno == EINTR);
}

void fail(int report, const char* what) {
  Message m;
  m.kind = 'F';
  m.value = errno;
  std::size_t n = std::min(std::strlen(what), sizeof m.what - 1);
  std::memcpy(m.what, what, n);
  send_message(report, m);
  ::_exit(127);
}

}  // namespace grador::suite
