#include "sandbox/namespaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up ? 0u : unsigned{missing_loopback};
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
