#include "sandbox/namespaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sandbox/child.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::suite {

unsigned limit_user_namespaces() {
  int limit = ::open("/proc/sys/user/max_user_namespaces", O_WRONLY | O_CLOEXEC);
  if (limit < 0) return missing_userns_limit;
  bool ok = ::write(limit, "0\n", 2) == 2;
  return ::close(limit) == 0 && ok ? 0u : unsigned{missing_userns_limit};
}

unsigned bring_up_loopback() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return missing_loopback;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up && (ifr.ifr_flags & IFF_UP) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return up ? 0u : unsigned{missing_loopback};
}

Fd make_network() {
  Fd own(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!own || ::unshare(CLONE_NEWNET) != 0) return Fd();
  // From here the thread is in the new namespace until it returns.
  Fd made;
  if (bring_up_loopback() == 0) made.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  int saved = errno;
  // Back in its own namespace, where the thread was a moment ago, with the
  // same privilege: no failure to be had but a broken kernel.
  if (::setns(own.get(), CLONE_NEWNET) != 0) std::abort();
  errno = saved;
  return made;
}

pid_t clone_in_network(int flags, int network_fd) {
  if (network_fd < 0) return clone_process(flags);
  Fd own(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!own || ::setns(network_fd, CLONE_NEWNET) != 0) return -1;
  pid_t pid = clone_process(flags & ~CLONE_NEWNET);
  if (pid == 0) return 0;  // the child: its own process, in the slot's namespace
  int saved = errno;
  if (::setns(own.get(), CLONE_NEWNET) != 0) std::abort();  // as above
  errno = saved;
  return pid;
}

std::string namespaces_refused() {
  pid_t pid = clone_process(namespace_flags);
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) ::_exit(0);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace grador::suite
