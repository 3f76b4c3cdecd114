#include "sandbox/namespaces.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox/child.hpp"
#include "sandbox/filter.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/plan.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

unsigned limit_user_namespaces() {
  int limit = ::open("/proc/sys/user/max_user_namespaces", O_WRONLY | O_CLOEXEC);
  if (limit < 0) return missing_userns_limit;
  bool ok = ::write(limit, "0\n", 2) == 2;
  return ::close(limit) == 0 && ok ? 0u : unsigned{missing_userns_limit};
}

namespace {

// Makes a namespace of kind (CLONE_NEWNET: its /proc name "net", what it is
// called in a failure "network") for the calling thread, readies it with
// ready where given (which names the step it failed at, or gives nullptr),
// and opens it; the thread is back in its own namespace when it returns.
Result<Fd> make_for_slot(int kind, const char* name, const char* what, const char* (*ready)()) {
  const std::string link = std::string("/proc/thread-self/ns/") + name;
  Fd own(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!own) return failure(std::string("open the harness's ") + what + " namespace");
  if (::unshare(kind) != 0) return failure(std::string("make a ") + what + " namespace");
  // From here the thread is in the new namespace until it has its answer.
  Result<Fd> made;
  if (const char* failed = ready != nullptr ? ready() : nullptr; failed != nullptr) {
    made = failure(failed);
  } else {
    Fd opened(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
    made = opened ? Result<Fd>(std::move(opened)) : failure(std::string("open the ") + what + " namespace");
  }
  // The thread is back in its own namespace, where it was a moment ago, with
  // the same privilege: no failure is to be had but a broken kernel.
  if (::setns(own.get(), kind) != 0) std::abort();
  return made;
}

}  // namespace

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

Result<Fd> make_network() {
  return make_for_slot(CLONE_NEWNET, "net", "network",
                       [] { return bring_up_loopback() == 0 ? nullptr : "bring up the network namespace's loopback"; });
}

Result<Fd> make_ipc() {
  if (!filter_available())
    return Failure{"share an IPC namespace between runs without the system-call filter", ENOTSUP};
  return make_for_slot(CLONE_NEWIPC, "ipc", "IPC", nullptr);
}

namespace {

// A user namespace once entered cannot be left, nor can a mount namespace
// be entered by a thread that shares its filesystem context with others;
// so the clone into the slot's namespaces is made by a helper that shares
// the caller's memory while the caller waits (CLONE_VM | CLONE_VFORK, as
// posix_spawn does) but has its own filesystem context and namespaces: it
// enters the slot's and clones the init as the caller's child
// (CLONE_PARENT), then exits. Its stack is a part of the caller's own,
// which waits meanwhile; the init goes on from there in its copy of the
// caller's memory, its stack the rest of the caller's, below (and so within
// the stack that the C library and a sanitizer's runtime know).
struct Helper {
  int flags;
  const Borrowed* where;
  Child child;
  void* arg;
  pid_t pid = -1;
  int error = 0;
};

int helper_main(void* data) {
  Helper& h = *static_cast<Helper*>(data);
  const Borrowed& w = *h.where;
  // The helper enters the network's, the IPC and the root's namespaces while the
  // harness's privilege over them is still there, and the user namespace last.
  if ((w.network >= 0 && ::setns(w.network, CLONE_NEWNET) != 0) || (w.ipc >= 0 && ::setns(w.ipc, CLONE_NEWIPC) != 0) ||
      (w.root >= 0 && ::setns(w.root, CLONE_NEWNS) != 0) || (w.users >= 0 && ::setns(w.users, CLONE_NEWUSER) != 0)) {
    h.error = errno;
    ::_exit(0);
  }
  pid_t pid = clone_process(h.flags | CLONE_PARENT);
  if (pid == 0) {
    h.child(h.arg);
    ::_exit(127);
  }
  h.pid = pid;
  h.error = pid < 0 ? errno : 0;
  ::_exit(0);
}

}  // namespace

Result<pid_t> clone_in(int flags, const Borrowed& where, Child child, void* arg) {
  if (where.network < 0 && where.ipc < 0 && where.root < 0 && where.users < 0) {
    pid_t pid = clone_process(flags);
    if (pid == 0) {
      child(arg);
      ::_exit(127);
    }
    if (pid < 0) return failure("start the sandbox");
    return pid;
  }
  alignas(64) char stack[64 * 1024];
  int own = flags & ~((where.users >= 0 ? CLONE_NEWUSER : 0) | (where.network >= 0 ? CLONE_NEWNET : 0) |
                      (where.ipc >= 0 ? CLONE_NEWIPC : 0));
  Helper h{own, &where, child, arg};
  pid_t helper = ::clone(helper_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &h);
  if (helper < 0) return failure("start the sandbox's helper");
  reap(helper);
  errno = h.error;
  if (h.pid < 0) return failure("start the sandbox in the slot's namespaces");
  return h.pid;
}

Result<Fd> make_users(const RunOptions& options) {
  if (::geteuid() != 0) return Failure{"make a slot's user namespace as another than root", EPERM};
  Fd go_r, go_w, done_r, done_w;
  if (Result<> made = make_pipe(go_r, go_w); !made.ok()) return made.failure();
  if (Result<> made = make_pipe(done_r, done_w); !made.ok()) return made.failure();
  pid_t pid = clone_process(CLONE_NEWUSER);
  if (pid < 0) return failure("make a slot's user namespace");
  if (pid == 0) {
    // The child is in the new namespace, with every capability there: once its
    // ids are mapped, no user namespace may be made in it.
    char go = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::read(go_r.get(), &go, 1) != 1) ::_exit(1);
    char made = limit_user_namespaces() == 0 ? 'y' : 'n';
    if (::write(done_w.get(), &made, 1) != 1) ::_exit(1);
    for (;;) ::pause();  // until the caller has taken its namespace
  }
  go_r.reset();
  done_w.reset();
  // ready maps its ids and sets its limit, or says why not.
  auto ready = [&]() -> Result<> {
    const uid_t id = run_id(options);
    if (Result<> mapped = map_ids(pid, id, id, true); !mapped.ok()) return mapped;
    if (::write(go_w.get(), "g", 1) != 1) return failure("tell a slot's user namespace to go on");
    char made = 0;
    if (::read(done_r.get(), &made, 1) != 1) return Failure{"hear from a slot's user namespace", EIO};  // gone
    if (made != 'y') return Failure{"limit a slot's user namespace's own user namespaces", EPERM};
    return {};
  };
  if (Result<> made = ready(); !made.ok()) {
    ::kill(pid, SIGKILL);
    reap(pid);
    return made.failure();
  }
  return take_namespace(pid, "user");
}

Result<Fd> take_namespace(pid_t holder, const char* kind) {
  char ns[64];
  append(append(decimal(static_cast<unsigned>(holder), append(ns, "/proc/")), "/ns/"), kind);
  Fd taken(::open(ns, O_RDONLY | O_CLOEXEC));
  Result<Fd> out = taken ? Result<Fd>(std::move(taken)) : failure(std::string("open the namespace ") + ns);
  ::kill(holder, SIGKILL);
  reap(holder);
  return out;
}

std::string namespaces_refused() {
  pid_t pid = clone_process(namespace_flags);
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) ::_exit(0);
  reap(pid);
  return {};
}

}  // namespace grador::sandbox
