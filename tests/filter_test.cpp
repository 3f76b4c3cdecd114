// The run's system-call filter, loaded in a child: each blocked call fails
// with its error, and what programs, runtimes and sanitizers use still works.
#include "sandbox/filter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

namespace suite = grador::suite;

// Tries system calls one at a time, each in a forked child that has loaded the filter, and
// compares the errno the child saw with the one its table row expects. The parent builds the
// filter and passes it to errno_under_filter, which forks for every row: a loaded filter cannot be
// removed, so it has to end with the child. The errno comes back through a pipe. Two tables run
// against a filter built with true, and a shorter one against a filter built with false, where
// shmget changes from allowed to refused.
struct Row {
  const char* name;
  // Only a negative result counts as failure, so a positive one, such as the pid from child_of, is
  // a success.
  std::function<long()> call;  // the call's result, -1 with errno on failure
  int error;                   // the errno it must fail with; 0: it must succeed
};

// Runs each row's call in a child that has loaded the filter; the errno it
// saw (0 on success) comes back.
int errno_under_filter(const std::vector<sock_filter>& filter, const Row& row) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // No errno is negative, so the -1 left by a failed set-up can match neither a blocked row nor
    // the 0 of an allowed one.
    int e = -1;
    // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
    // process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && suite::load_filter(filter, false) == 0) {
      // Cleared so that a value left by the set-up is not taken for the call's own.
      errno = 0;
      e = row.call() < 0 ? errno : 0;
    }
    // This write already runs under the filter, which must therefore let write and exit through.
    // _exit keeps the child from flushing stdio buffers copied from the parent.
    if (::write(fds[1], &e, sizeof e) != sizeof e) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  int e = -2;
  // Returns 0 bytes if the child dies before writing, which gives -2. That end of file arrives
  // only because the parent has closed its own write end; otherwise the read would block forever.
  if (::read(fds[0], &e, sizeof e) != sizeof e) e = -2;
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return e;
}

long child_of(int flags) {
  // The raw call with a null stack behaves like fork: without CLONE_VM the child goes on with its
  // own copy of the stack. SIGCHLD as the exit signal lets a plain waitpid collect it.
  long pid = ::syscall(SYS_clone, static_cast<unsigned long>(flags) | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid;
}

// Several calls have arguments that would fail anyway, but with another errno: clone3 with a null
// pointer and size 0 gives EINVAL unfiltered. The exact errno therefore shows that the filter
// answered. ENOSYS makes callers such as the C library fall back from clone3 to clone.
const Row blocked[] = {
    {"add_key", [] { return ::syscall(SYS_add_key, "user", "left", "x", 1, KEY_SPEC_SESSION_KEYRING); }, EPERM},
    {"keyctl", [] { return ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0); }, EPERM},
    {"request_key", [] { return ::syscall(SYS_request_key, "user", "left", nullptr, 0); }, EPERM},
    {"io_uring_setup", [] { return ::syscall(SYS_io_uring_setup, 8, nullptr); }, ENOSYS},
    {"socket(AF_VSOCK)", [] { return long{::socket(AF_VSOCK, SOCK_STREAM, 0)}; }, EAFNOSUPPORT},
    {"socket(AF_INET)", [] { return long{::socket(AF_INET, SOCK_STREAM, 0)}; }, EAFNOSUPPORT},
    {"socket(AF_NETLINK)", [] { return long{::socket(AF_NETLINK, SOCK_RAW, 0)}; }, EAFNOSUPPORT},
    {"socket(AF_UNIX, SOCK_DGRAM)", [] { return long{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)}; },
     EPROTONOSUPPORT},
    {"socketpair(AF_UNIX, SOCK_SEQPACKET)",
     [] {
       int sv[2];
       return long{::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv)};
     },
     EPROTONOSUPPORT},
    {"setsockopt(SO_SNDBUF)",
     [] {
       int sv[2];
       // The stream pair has to be allowed for setsockopt to be reached at all.
       if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -2l;
       int size = 1 << 22;
       return long{::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size)};
     },
     EPERM},
    {"fcntl(F_SETPIPE_SZ)",
     [] {
       int fds[2];
       if (::pipe(fds) != 0) return -2l;
       return long{::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20)};
     },
     EPERM},
    {"memfd_create", [] { return long{::memfd_create("x", 0)}; }, ENOSYS},
    {"sched_setaffinity",
     [] {
       cpu_set_t set;
       CPU_ZERO(&set);
       CPU_SET(0, &set);
       return long{::sched_setaffinity(0, sizeof set, &set)};
     },
     EPERM},
    {"perf_event_open", [] { return ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0); }, EPERM},
    {"bpf", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }, EPERM},
    {"userfaultfd", [] { return ::syscall(SYS_userfaultfd, 0); }, EPERM},
    {"kexec_load", [] { return ::syscall(SYS_kexec_load, 0, 0, nullptr, 0); }, EPERM},
    // A path that does not exist: unfiltered, the call fails otherwise.
    {"mount", [] { return long{::mount("none", "/nonexistent/mount point", "tmpfs", 0, nullptr)}; }, EPERM},
    {"unshare(CLONE_NEWUSER)", [] { return long{::unshare(CLONE_NEWUSER)}; }, EPERM},
    {"clone(CLONE_NEWUSER)", [] { return child_of(CLONE_NEWUSER); }, EPERM},
    {"clone3", [] { return ::syscall(SYS_clone3, nullptr, 0); }, ENOSYS},
    {"inotify_init1", [] { return long{::syscall(SYS_inotify_init1, 0)}; }, EPERM},
    // Even in an IPC namespace of the run's own: stores with no limit set.
    {"msgget", [] { return long{::syscall(SYS_msgget, IPC_PRIVATE, IPC_CREAT | 0600)}; }, EPERM},
    {"semget", [] { return long{::syscall(SYS_semget, IPC_PRIVATE, 1, IPC_CREAT | 0600)}; }, EPERM},
    {"mq_open", [] { return ::syscall(SYS_mq_open, "q", O_RDWR | O_CREAT, 0600, nullptr); }, EPERM},
};

// Close neighbours of blocked calls, to show that the filter looks at arguments: child_of(0)
// passes where child_of(CLONE_NEWUSER) is refused, and a stream socketpair where SOCK_SEQPACKET
// is.
const Row allowed[] = {
    {"socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC)",
     [] {
       int sv[2];
       return long{::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv)};
     },
     0},
    {"pipe",
     [] {
       int fds[2];
       return long{::pipe(fds)};
     },
     0},
    {"fork", [] { return child_of(0); }, 0},
    {"sched_getaffinity",
     [] {
       cpu_set_t set;
       return long{::sched_getaffinity(0, sizeof set, &set)};
     },
     0},
    {"mmap of 4 GiB",
     [] {
       // The ull matters, since 4 << 30 overflows an int. The pages are never touched, so only
       // address space is used.
       void* p =
           ::mmap(nullptr, 4ull << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
       return p == MAP_FAILED ? -1l : 0l;
     },
     0},
    // A sanitizer's leak check: a child that traces its parent's thread.
    {"ptrace of its own child",
     [] {
       pid_t child = ::fork();
       if (child == 0) {
         ::raise(SIGSTOP);
         ::_exit(0);
       }
       // WUNTRACED makes waitpid return when the child stops; without it the wait would hang, as
       // the stopped child never exits by itself.
       int status;
       ::waitpid(child, &status, WUNTRACED);
       // The result is kept while the child is killed and reaped, so that no stopped process is
       // left behind.
       long rc = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr);
       ::kill(child, SIGKILL);
       ::waitpid(child, &status, 0);
       return rc;
     },
     0},
    {"shmget in an IPC namespace of its own", [] { return long{::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)}; }, 0},
};

TEST(Filter, BlocksWhatItListsAndAllowsTheRest) {
  if (!suite::filter_available()) GTEST_SKIP() << "built without libseccomp";
  std::string error;
  std::vector<sock_filter> filter = suite::build_filter(true, 0, &error);
  // An empty vector means the build failed. Going on would run every row unfiltered, because
  // load_filter accepts an empty program and returns 0.
  ASSERT_FALSE(filter.empty()) << error;
  for (const Row& row : blocked) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(errno_under_filter(filter, row), row.error);
  }
  for (const Row& row : allowed) {
    SCOPED_TRACE(row.name);
    int e = errno_under_filter(filter, row);
    // The text is added only for a real errno; -1 and -2 mean the child's set-up or its report
    // failed.
    EXPECT_EQ(e, 0) << (e > 0 ? std::strerror(e) : "");
  }
}

TEST(Filter, WithoutAnIpcNamespaceSysvIpcIsBlocked) {
  if (!suite::filter_available()) GTEST_SKIP() << "built without libseccomp";
  std::string error;
  std::vector<sock_filter> filter = suite::build_filter(false, 0, &error);
  ASSERT_FALSE(filter.empty()) << error;
  // The shmget call is the one the allowed table expects to succeed. shmat reports failure as the
  // pointer -1, so it is turned into a long first.
  const Row rows[] = {
      {"shmget", [] { return long{::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)}; }, EPERM},
      {"shmat of a guessed id", [] { return ::shmat(0, nullptr, 0) == reinterpret_cast<void*>(-1) ? -1l : 0l; }, EPERM},
      {"msgget", [] { return long{::syscall(SYS_msgget, IPC_PRIVATE, IPC_CREAT | 0600)}; }, EPERM},
      {"mq_open", [] { return ::syscall(SYS_mq_open, "q", O_RDWR | O_CREAT, 0600, nullptr); }, EPERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(errno_under_filter(filter, row), row.error);
  }
}

// Runs in the test process itself, without a fork, which is possible only because nothing gets
// loaded.
TEST(Filter, AnEmptyProgramLoadsNothing) { EXPECT_EQ(suite::load_filter({}, false), 0); }

}  // namespace
