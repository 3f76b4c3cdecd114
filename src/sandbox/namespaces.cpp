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

namespace {

// Where the calling thread stood in the mount namespaces: its namespace, its
// root and its working folder, to come back to.
struct Place {
  Fd ns, root, cwd;
};

bool enter_root(int root_fd, Place* own) {
  own->ns.reset(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
  own->root.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  own->cwd.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return own->ns && own->root && own->cwd && ::setns(root_fd, CLONE_NEWNS) == 0;
}

// As in make_network: back where the thread was, with the same privilege.
void leave_root(const Place& own) {
  if (::setns(own.ns.get(), CLONE_NEWNS) != 0 || ::fchdir(own.root.get()) != 0 || ::chroot(".") != 0 ||
      ::fchdir(own.cwd.get()) != 0)
    std::abort();
}

}  // namespace

pid_t clone_in(int flags, int network_fd, int root_fd) {
  if (network_fd < 0 && root_fd < 0) return clone_process(flags);
  Fd own_network;
  if (network_fd >= 0) {
    own_network.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!own_network || ::setns(network_fd, CLONE_NEWNET) != 0) return -1;
    flags &= ~CLONE_NEWNET;
  }
  Place own;
  pid_t pid = -1;
  // CLONE_NEWNS stays: the child's mount namespace is a copy of root_fd's.
  if (root_fd < 0 || enter_root(root_fd, &own)) pid = clone_process(flags);
  if (pid == 0) return 0;  // the child: its own process, in the slot's namespaces
  int saved = errno;
  if (own.ns) leave_root(own);
  if (own_network && ::setns(own_network.get(), CLONE_NEWNET) != 0) std::abort();  // as above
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
