// The run's system-call filter, loaded in a child: each blocked call fails
// with its error, and what programs, runtimes and sanitizers use still works.
#include "sandbox/filter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/fd.hpp"

namespace {

namespace sandbox = grador::sandbox;
using sandbox::Fd;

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
    int e = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && sandbox::load_filter(filter, false) == 0) {
      errno = 0;
      e = row.call() < 0 ? errno : 0;
    }
    if (::write(fds[1], &e, sizeof e) != sizeof e) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  int e = -2;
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

// posix_fadvise on a file of the host: the result as a system call's.
long fadvise(int advice) {
  Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  int e = ::posix_fadvise(fd.get(), 0, 0, advice);
  errno = e;
  return e == 0 ? 0 : -1;
}

// madvise of a page of a mapping of a file of the host, read first.
long advise_mapping(int advice) {
  Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return -2;
  volatile char c = *static_cast<char*>(p);
  (void)c;
  long rc = ::madvise(p, 4096, advice);
  int e = errno;
  ::munmap(p, 4096);
  errno = e;
  return rc;
}

// preadv2 of a byte of a file of the host with flags.
long read_with(int flags) {
  Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  char c;
  iovec v{&c, 1};
  return long{::preadv2(fd.get(), &v, 1, 0, flags)};
}

// A child killed by its parent: 0 when the signal was let through.
long child_signalled() {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  if (child < 0) return -2;
  long rc = ::kill(child, SIGKILL);
  int saved = errno;
  if (rc != 0) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  errno = saved;
  return rc;
}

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
    // The kernel reads an int argument's low 32 bits: a high bit set changes
    // nothing of the call, and must change nothing of the rule.
    {"fcntl(F_SETPIPE_SZ) with a high bit set",
     [] {
       int fds[2];
       if (::pipe(fds) != 0) return -2l;
       return ::syscall(SYS_fcntl, fds[0], (1ul << 32) | F_SETPIPE_SZ, 1 << 20);
     },
     EPERM},
    {"setsockopt(SOL_SOCKET | 1 << 32, SO_RCVBUF | 1 << 32)",
     [] {
       int sv[2];
       if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -2l;
       int size = 1 << 22;
       return ::syscall(SYS_setsockopt, sv[0], (1ul << 32) | SOL_SOCKET, (1ul << 32) | SO_RCVBUF, &size, sizeof size);
     },
     EPERM},
    // The host's page cache: nothing evicts it, reads it ahead unasked or
    // asks what it holds. Each call on a file of the host that the filter
    // would otherwise let succeed.
    {"posix_fadvise(POSIX_FADV_DONTNEED)", [] { return fadvise(POSIX_FADV_DONTNEED); }, EPERM},
    {"posix_fadvise(POSIX_FADV_WILLNEED)", [] { return fadvise(POSIX_FADV_WILLNEED); }, EPERM},
    {"posix_fadvise(POSIX_FADV_NOREUSE)", [] { return fadvise(POSIX_FADV_NOREUSE); }, EPERM},
    {"fadvise64(POSIX_FADV_DONTNEED | 1 << 32)",
     [] {
       Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
       return ::syscall(SYS_fadvise64, fd.get(), 0, 0, (1ul << 32) | POSIX_FADV_DONTNEED);
     },
     EPERM},
    {"readahead",
     [] {
       Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
       return long{::readahead(fd.get(), 0, 4096)};
     },
     EPERM},
    {"madvise(MADV_PAGEOUT)", [] { return advise_mapping(MADV_PAGEOUT); }, EPERM},
    {"madvise(MADV_COLD)", [] { return advise_mapping(MADV_COLD); }, EPERM},
    {"madvise(MADV_WILLNEED)", [] { return advise_mapping(MADV_WILLNEED); }, EPERM},
    {"process_madvise(MADV_PAGEOUT)",
     [] {
       Fd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
       static char page[4096];
       iovec v{page, sizeof page};
       return ::syscall(SYS_process_madvise, self.get(), &v, 1, MADV_PAGEOUT, 0);
     },
     EPERM},
    {"mincore",
     [] {
       unsigned char vec;
       return long{::mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&vec) & ~4095ul), 4096, &vec)};
     },
     ENOSYS},
    {"cachestat",
     [] {
       Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
       std::uint64_t range[2] = {0, 4096}, stat[5];
       return ::syscall(451, fd.get(), range, stat, 0);  // cachestat, Linux 6.5
     },
     ENOSYS},
    {"preadv2(RWF_NOWAIT)", [] { return read_with(RWF_NOWAIT); }, EOPNOTSUPP},
    {"preadv2(RWF_DONTCACHE)", [] { return read_with(0x80); }, EOPNOTSUPP},
    {"pwritev2(RWF_NOWAIT)",
     [] {
       Fd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
       char c = 0;
       iovec v{&c, 1};
       return long{::pwritev2(fd.get(), &v, 1, 0, RWF_NOWAIT)};
     },
     EOPNOTSUPP},
    {"io_setup",
     [] {
       unsigned long ctx = 0;
       return ::syscall(SYS_io_setup, 8, &ctx);
     },
     ENOSYS},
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
    // What a process may do to another of its uid (the parent stands for the
    // init), each asking for what the parent already has: unfiltered, the
    // call succeeds and changes nothing.
    {"prlimit64 of another process",
     [] {
       rlimit now{};
       if (::prlimit(::getppid(), RLIMIT_CPU, nullptr, &now) != 0) return -2l;
       return long{::prlimit(::getppid(), RLIMIT_CPU, &now, nullptr)};
     },
     EPERM},
    {"prlimit64 of another process, the pid's upper bits set",
     [] {
       rlimit now{};
       if (::prlimit(::getppid(), RLIMIT_NOFILE, nullptr, &now) != 0) return -2l;
       return ::syscall(SYS_prlimit64, (1ull << 32) | static_cast<unsigned>(::getppid()), RLIMIT_NOFILE, &now, nullptr);
     },
     EPERM},
    {"setpriority of another process",
     [] {
       errno = 0;
       int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getppid()));
       if (errno != 0) return -2l;
       return long{::setpriority(PRIO_PROCESS, static_cast<id_t>(::getppid()), nice)};
     },
     EPERM},
    {"sched_setparam of another process",
     [] {
       sched_param now{};
       if (::sched_getparam(::getppid(), &now) != 0) return -2l;
       return long{::sched_setparam(::getppid(), &now)};
     },
     EPERM},
    {"ioprio_set of another process",
     [] {
       long now = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, ::getppid());
       if (now < 0) return -2l;
       return ::syscall(SYS_ioprio_set, 1, ::getppid(), now);
     },
     EPERM},
    // As a uid of its own, so that, unfiltered, only this process is reniced.
    {"setpriority of every process of the uid",
     [] {
       // An ordinary user asks for a priority it may not have (EACCES
       // unfiltered). The which argument's upper bits set: the kernel reads
       // only its low 32.
       if (::geteuid() == 0 && ::syscall(SYS_setresuid, 60998, 60998, 60998) != 0) return -2l;
       return ::syscall(SYS_setpriority, PRIO_USER | (1ull << 32), 0, ::geteuid() == 60998 ? 1 : -20);
     },
     EPERM},
};

const Row allowed[] = {
    {"prlimit64 of itself",
     [] {
       rlimit now{};
       if (::prlimit(0, RLIMIT_NOFILE, nullptr, &now) != 0) return -2l;
       return long{::prlimit(0, RLIMIT_NOFILE, &now, nullptr)};
     },
     0},
    {"setpriority of itself", [] { return long{::setpriority(PRIO_PROCESS, 0, 1)}; }, 0},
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
       int status;
       ::waitpid(child, &status, WUNTRACED);
       long rc = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr);
       ::kill(child, SIGKILL);
       ::waitpid(child, &status, 0);
       return rc;
     },
     0},
    // What a file's reader may still ask: how it reads on.
    {"posix_fadvise(POSIX_FADV_SEQUENTIAL)", [] { return fadvise(POSIX_FADV_SEQUENTIAL); }, 0},
    {"posix_fadvise(POSIX_FADV_RANDOM)", [] { return fadvise(POSIX_FADV_RANDOM); }, 0},
    {"madvise(MADV_DONTNEED)", [] { return advise_mapping(MADV_DONTNEED); }, 0},
    {"preadv2 without flags", [] { return read_with(0); }, 0},
    {"shmget in an IPC namespace of its own", [] { return long{::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)}; }, 0},
};

TEST(Filter, BlocksWhatItListsAndAllowsTheRest) {
  if (!sandbox::filter_available()) GTEST_SKIP() << "built without libseccomp";
  std::string error;
  std::vector<sock_filter> filter = sandbox::build_filter(true, true, 0, &error);
  ASSERT_FALSE(filter.empty()) << error;
  for (const Row& row : blocked) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(errno_under_filter(filter, row), row.error);
  }
  for (const Row& row : allowed) {
    SCOPED_TRACE(row.name);
    int e = errno_under_filter(filter, row);
    EXPECT_EQ(e, 0) << (e > 0 ? std::strerror(e) : "");
  }
}

TEST(Filter, WithoutAnIpcNamespaceSysvIpcIsBlocked) {
  if (!sandbox::filter_available()) GTEST_SKIP() << "built without libseccomp";
  std::string error;
  std::vector<sock_filter> filter = sandbox::build_filter(false, false, 0, &error);
  ASSERT_FALSE(filter.empty()) << error;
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

// Without a PID namespace the init is a process of the host: here the
// parent stands for it. Each call sends signal 0 (a check, no signal).
TEST(Filter, WithoutAPidNamespaceTheInitCannotBeSignalled) {
  if (!sandbox::filter_available()) GTEST_SKIP() << "built without libseccomp";
  std::string error;
  std::vector<sock_filter> filter = sandbox::build_filter(false, false, 0, &error);
  ASSERT_FALSE(filter.empty()) << error;
  EXPECT_GT(sandbox::guard_init(filter, ::getpid()), 0);
  auto with_pipe = [](const std::function<long(int)>& call) {
    int fds[2];
    if (::pipe(fds) != 0) return -2l;
    return call(fds[0]);
  };
  const Row rows[] = {
      {"kill of the init", [] { return long{::kill(::getppid(), 0)}; }, EPERM},
      {"kill of the init, the pid's upper bits set",
       [] { return ::syscall(SYS_kill, (1ull << 32) | static_cast<unsigned>(::getppid()), 0); }, EPERM},
      {"kill of the init's group", [] { return long{::kill(-::getppid(), 0)}; }, EPERM},
      {"kill of every process", [] { return long{::kill(-1, 0)}; }, EPERM},
      {"tkill of the init", [] { return ::syscall(SYS_tkill, ::getppid(), 0); }, EPERM},
      {"tgkill of the init", [] { return ::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0); }, EPERM},
      {"rt_sigqueueinfo of the init",
       [] {
         siginfo_t info{};
         info.si_code = SI_QUEUE;
         return ::syscall(SYS_rt_sigqueueinfo, ::getppid(), 0, &info);
       },
       EPERM},
      {"pidfd_open of the init", [] { return ::syscall(SYS_pidfd_open, ::getppid(), 0); }, EPERM},
      {"pidfd_send_signal through the init's /proc folder",
       [] {
         int dir = ::open(("/proc/" + std::to_string(::getppid())).c_str(), O_RDONLY | O_DIRECTORY);
         if (dir < 0) return -2l;
         return ::syscall(SYS_pidfd_send_signal, dir, 0, nullptr, 0);
       },
       ENOSYS},
      {"F_SETOWN of the init",
       [&] { return with_pipe([](int fd) { return long{::fcntl(fd, F_SETOWN, ::getppid())}; }); }, EPERM},
      {"F_SETOWN of the init's group",
       [&] { return with_pipe([](int fd) { return long{::fcntl(fd, F_SETOWN, -::getppid())}; }); }, EPERM},
      {"F_SETOWN_EX",
       [&] {
         return with_pipe([](int fd) {
           f_owner_ex owner{F_OWNER_PID, ::getppid()};
           return long{::fcntl(fd, F_SETOWN_EX, &owner)};
         });
       },
       EPERM},
      {"FIOSETOWN",
       [&] {
         return with_pipe([](int fd) {
           int owner = ::getppid();
           return long{::ioctl(fd, FIOSETOWN, &owner)};
         });
       },
       EPERM},
      {"kill of itself", [] { return long{::kill(::getpid(), 0)}; }, 0},
      {"kill of its own group", [] { return long{::kill(0, 0)}; }, 0},
      {"kill of its child", [] { return child_signalled(); }, 0},
      {"F_SETOWN of itself", [&] { return with_pipe([](int fd) { return long{::fcntl(fd, F_SETOWN, ::getpid())}; }); },
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(errno_under_filter(filter, row), row.error);
  }
}

// filter.hpp's list of what the filter refuses, read as its comment says:
// a section's heading, then lines "CALLS: RESULT" or "CALLS with WHAT:
// RESULT", each a row for each of its calls, every reason indented below.
// A row as "SECTION CALL with WHAT: RESULT", to compare with the table's.
const std::map<std::string, sandbox::When> sections = {
    {"// In every run:", sandbox::When::always},
    {"// In a run with an IPC namespace of its own:", sandbox::When::private_ipc},
    {"// In a run without one:", sandbox::When::host_ipc},
    {"// In a run without a PID namespace of its own:", sandbox::When::host_pids},
    {"// In a run with a memory limit:", sandbox::When::memory_limit},
};
const std::map<std::string, int> results = {{"EPERM", EPERM},
                                            {"ENOSYS", ENOSYS},
                                            {"EAFNOSUPPORT", EAFNOSUPPORT},
                                            {"EPROTONOSUPPORT", EPROTONOSUPPORT},
                                            {"EOPNOTSUPP", EOPNOTSUPP},
                                            {"reported", 0}};

std::string section_name(sandbox::When when) {
  for (const auto& [heading, w] : sections)
    if (w == when) return heading.substr(3);
  return "(a section the list lacks)";
}

std::string result_name(int error) {
  for (const auto& [name, e] : results)
    if (e == error) return name;
  return "error " + std::to_string(error);
}

std::string row_line(sandbox::When when, const std::string& call, const std::string& what, int error) {
  return section_name(when) + " " + call + (what.empty() ? "" : " with " + what) + ": " + result_name(error);
}

std::vector<std::string> documented_rows(std::istream& header) {
  std::vector<std::string> rows;
  const sandbox::When* section = nullptr;
  std::string line;
  while (std::getline(header, line)) {
    if (auto heading = sections.find(line); heading != sections.end()) {
      section = &heading->second;
    } else if (line.starts_with("//     ")) {
      // a reason
    } else if (line.starts_with("//   ")) {
      SCOPED_TRACE(line);
      std::size_t colon = line.rfind(": ");
      auto result = colon == std::string::npos ? results.end() : results.find(line.substr(colon + 2));
      if (section == nullptr || result == results.end()) {
        ADD_FAILURE() << "a line of the list outside a section, or of no known result";
        continue;
      }
      std::string calls = line.substr(5, colon - 5), what;
      if (std::size_t with = calls.find(" with "); with != std::string::npos) {
        what = calls.substr(with + 6);
        calls.resize(with);
      }
      std::istringstream names(calls);
      for (std::string call; names >> call;) rows.push_back(row_line(*section, call, what, result->second));
    } else {
      section = nullptr;
    }
  }
  return rows;
}

// Each line of one list that the other lacks (as often as it lacks it).
std::vector<std::string> missing_from(std::vector<std::string> of, std::vector<std::string> in) {
  std::sort(of.begin(), of.end());
  std::sort(in.begin(), in.end());
  std::vector<std::string> missing;
  std::set_difference(of.begin(), of.end(), in.begin(), in.end(), std::back_inserter(missing));
  return missing;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += "\n  " + line;
  return s;
}

// A row added or removed without filter.hpp's list, or a line of the list
// without its row, fails here; in a build without libseccomp too.
TEST(Filter, TheTableIsTheHeadersList) {
  std::ifstream header(FILTER_HEADER);
  ASSERT_TRUE(header) << FILTER_HEADER;
  std::vector<std::string> documented = documented_rows(header);
  std::vector<std::string> table;
  for (const sandbox::Restriction& r : sandbox::restrictions())
    table.push_back(row_line(r.when, r.call, r.what, r.error));
  // Each section named, the list not read as empty.
  for (const auto& [heading, when] : sections) {
    SCOPED_TRACE(heading);
    std::string prefix = section_name(when) + " ";
    EXPECT_TRUE(
        std::any_of(table.begin(), table.end(), [&](const std::string& row) { return row.starts_with(prefix); }));
  }
  std::vector<std::string> undocumented = missing_from(table, documented), unbuilt = missing_from(documented, table);
  EXPECT_TRUE(undocumented.empty()) << "rows that filter.hpp's list lacks:" << joined(undocumented);
  EXPECT_TRUE(unbuilt.empty()) << "rows of filter.hpp's list that the table lacks:" << joined(unbuilt);
}

TEST(Filter, AnEmptyProgramLoadsNothing) { EXPECT_EQ(sandbox::load_filter({}, false), 0); }

}  // namespace
