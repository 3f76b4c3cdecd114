// The run's meter against what the test itself did: bytes it touched, CPU
// time it spent, processes it started, stores it filled.
#include "sandbox/meter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace sandbox = grador::sandbox;
namespace meter = grador::sandbox::meter;

constexpr long long MiB = 1 << 20;

struct Proc {
  int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ~Proc() { ::close(fd); }
};

// A child that runs body, then waits to be killed; ready once body is done.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      body();
      char c = 'r';
      if (::write(fds[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c;
    if (::read(fds[0], &c, 1) != 1) std::abort();
    ::close(fds[0]);
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
  }
};

void touch(char* p, long long bytes) {
  for (long long i = 0; i < bytes; i += 4096) p[i] = 1;
}

void spin_cpu(double seconds) {
  timespec t{};
  do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  while (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 < seconds);
}

// Runs body in a child in new user, network, IPC and mount namespaces; body's
// result comes back; nullopt-like -2 when the kernel refuses them.
long long in_namespaces(const std::function<long long()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string uid = "0 " + std::to_string(::getuid()) + " 1\n";
    const std::string gid = "0 " + std::to_string(::getgid()) + " 1\n";
    auto write_file = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    long long v = -2;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS) == 0) {
      bool mapped = write_file("/proc/self/setgroups", "deny") && write_file("/proc/self/uid_map", uid) &&
                    write_file("/proc/self/gid_map", gid) &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      v = mapped ? body() : -4;
    }
    if (::write(fds[1], &v, sizeof v) != sizeof v) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  long long v = -3;
  if (::read(fds[0], &v, sizeof v) != sizeof v) v = -3;
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return v;
}

TEST(Meter, ProcessMemoryCountsWhatWasTouched) {
  Proc proc;
  struct Row {
    const char* name;
    long long bytes;
  };
  for (const Row& row : {Row{"nothing", 0}, Row{"1 MiB", MiB}, Row{"32 MiB", 32 * MiB}}) {
    SCOPED_TRACE(row.name);
    long long before[2] = {}, after[2] = {};
    // The child measures itself, before and after touching.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      long long out[4];
      int me = ::getpid();
      out[0] = meter::process_memory(proc.fd, me, false);
      out[1] = meter::process_memory(proc.fd, me, true);
      if (row.bytes > 0) {
        void* m = ::mmap(nullptr, static_cast<std::size_t>(row.bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) ::_exit(1);
        touch(static_cast<char*>(m), row.bytes);
      }
      out[2] = meter::process_memory(proc.fd, me, false);
      out[3] = meter::process_memory(proc.fd, me, true);
      if (::write(fds[1], out, sizeof out) != sizeof out) ::_exit(1);
      ::_exit(0);
    }
    ::close(fds[1]);
    long long in[4] = {};
    ASSERT_EQ(::read(fds[0], in, sizeof in), static_cast<ssize_t>(sizeof in));
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    before[0] = in[0], before[1] = in[1], after[0] = in[2], after[1] = in[3];
    EXPECT_GT(before[0], 0);
    for (int upper = 0; upper < 2; upper++) {
      SCOPED_TRACE(upper ? "upper" : "exact");
      // The touched pages, and at most a page table's worth and a few pages
      // of the measuring itself more. The exact sum is proportional: where
      // other processes map the same files meanwhile (this test binary's
      // pages, in a parallel run), the child's share of them shrinks, by at
      // most a few dozen pages in this short a time.
      const long long shared_drift = upper ? 0 : 256 * 1024;
      EXPECT_GE(after[upper] - before[upper], row.bytes - shared_drift);
      EXPECT_LE(after[upper] - before[upper], row.bytes + row.bytes / 256 + 256 * 1024);
    }
    EXPECT_GE(after[1], after[0]) << "Rss is at least Pss";
  }
}

TEST(Meter, SharedPagesCountOnceExactlyAndInEveryProcessUpper) {
  Proc proc;
  const long long bytes = 32 * MiB;
  auto* m = static_cast<char*>(
      ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(m, MAP_FAILED);
  touch(m, bytes);
  auto reads_all = [&] {
    volatile char sum = 0;
    for (long long i = 0; i < bytes; i += 4096) sum = static_cast<char>(sum + m[i]);
  };
  // Three processes map the same pages, the test process not among them.
  long long base_exact = 0, base_upper = 0;
  {
    Child a([] {}), b([] {}), c([] {});
    for (pid_t p : {a.pid, b.pid, c.pid}) {
      base_exact += meter::process_memory(proc.fd, p, false);
      base_upper += meter::process_memory(proc.fd, p, true);
    }
  }
  Child a(reads_all), b(reads_all), c(reads_all);
  long long exact = 0, upper = 0;
  for (pid_t p : {a.pid, b.pid, c.pid}) {
    exact += meter::process_memory(proc.fd, p, false);
    upper += meter::process_memory(proc.fd, p, true);
  }
  ::munmap(m, static_cast<std::size_t>(bytes));
  // The test process maps them too: the three hold three quarters. Their
  // shares of the test process's own copy-on-write pages differ between the
  // two sets of children by a few MiB (more under the sanitizers, where the
  // test process is larger); counted in every process, the pages would be
  // 96 MiB, not 24.
  EXPECT_GE(exact - base_exact, bytes * 3 / 4 - 4 * MiB);
  EXPECT_LE(exact - base_exact, bytes * 3 / 4 + 4 * MiB);
  EXPECT_GE(upper - base_upper, 3 * bytes);
}

TEST(Meter, RunProcessesAreTheDescendantsOrphansIncluded) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  Proc proc;
  int grandchild_pipe[2];
  ASSERT_EQ(::pipe(grandchild_pipe), 0);
  // A child with a child of its own, and a child whose parent has exited
  // (re-parented to this subreaper).
  Child parent([&] {
    pid_t g = ::fork();
    if (g == 0)
      for (;;) ::pause();
    if (::write(grandchild_pipe[1], &g, sizeof g) != sizeof g) ::_exit(1);
  });
  pid_t grandchild = 0;
  ASSERT_EQ(::read(grandchild_pipe[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  int orphan_pipe[2];
  ASSERT_EQ(::pipe(orphan_pipe), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t o = ::fork();
    if (o == 0)
      for (;;) ::pause();
    if (::write(orphan_pipe[1], &o, sizeof o) != sizeof o) ::_exit(1);
    ::_exit(0);
  }
  int status;
  ::waitpid(middle, &status, 0);
  pid_t orphan = 0;
  ASSERT_EQ(::read(orphan_pipe[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  std::vector<int> expected{parent.pid, grandchild, orphan};
  std::sort(expected.begin(), expected.end());
  int pids[64];
  int n = 0;
  for (int tries = 0; tries < 200; tries++) {  // until the orphan has been re-parented
    n = meter::run_processes(proc.fd, false, pids, 64);
    if (n == 3) break;
    ::usleep(5000);
  }
  std::vector<int> got(pids, pids + std::min(n, 64));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  ::kill(orphan, SIGKILL);
  ::kill(grandchild, SIGKILL);
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
  for (int fd : {grandchild_pipe[0], grandchild_pipe[1], orphan_pipe[0], orphan_pipe[1]}) ::close(fd);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

TEST(Meter, CpuOfTheTreeLiveAndReaped) {
  Proc proc;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // A process that spent 0.3 s itself, and whose reaped child spent 0.2 s.
  Child c([] {
    pid_t k = ::fork();
    if (k == 0) {
      spin_cpu(0.2);
      ::_exit(0);
    }
    int status;
    ::waitpid(k, &status, 0);
    spin_cpu(0.3);
  });
  long long us = meter::process_cpu_us(proc.fd, c.pid, ticks);
  // Clock ticks of 1/CLK_TCK s each, and the child's start-up.
  const long long tick = 1000000 / ticks;
  EXPECT_GE(us, 500000 - 2 * tick);
  EXPECT_LE(us, 500000 + 5 * tick);
}

// A core's busy time grows by at least what a process pinned to it spent,
// and by no more than the time that passed (a core runs one thing at once).
TEST(Meter, CoreBusyTimeBoundsWhatRanOnIt) {
  Proc proc;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long long tick = 1000000 / ticks;
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int core = 0;
  while (!CPU_ISSET(core, &own)) core++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const long long before = meter::core_busy_us(proc.fd, core, ticks);
  auto thread_cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  for (const double from = thread_cpu(); thread_cpu() < from + 0.3;) {
  }
  const long long after = meter::core_busy_us(proc.fd, core, ticks);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
  ASSERT_GE(before, 0);
  const long long wall = (t1.tv_sec - t0.tv_sec) * 1000000ll + (t1.tv_nsec - t0.tv_nsec) / 1000;
  EXPECT_GE(after - before, 300000 - 2 * tick);
  EXPECT_LE(after - before, wall + 2 * tick);
  EXPECT_EQ(meter::core_busy_us(proc.fd, CPU_SETSIZE, ticks), -1) << "a core the machine lacks";
}

TEST(Meter, MeasureSumsTheTreeAndItsPipes) {
  // No child left by an earlier test, not even a zombie.
  int status;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  Proc proc;
  sandbox::MeterPlan plan;
  plan.proc = proc.fd;
  plan.clock_ticks = ::sysconf(_SC_CLK_TCK);
  long long none = 0, none_exact = 0, with_pipes = 0, memory = 0;
  // What the sum holds besides the child's own pages (the child waits,
  // still, in pause(): its pages do not change between the two reads).
  auto stores = [&](const Child& c) {
    return sandbox::measure(plan, true).memory_bytes - meter::process_memory(proc.fd, c.pid, true);
  };
  {
    Child c([] {});
    none = stores(c);
    none_exact = sandbox::measure(plan, false).memory_bytes;
  }
  {
    // A hundred pipes, each counted as its 16 pages whatever it holds.
    Child c([] {
      int fds[2];
      for (int i = 0; i < 100; i++)
        if (::pipe(fds) != 0) ::_exit(1);
    });
    with_pipes = stores(c);
  }
  {
    Child c([] {
      void* m = ::mmap(nullptr, 16 * MiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) ::_exit(1);
      touch(static_cast<char*>(m), 16 * MiB);
    });
    sandbox::Usage u = sandbox::measure(plan, false);
    EXPECT_EQ(u.processes, 1);
    memory = u.memory_bytes;
  }
  // The hundred pipes more (each child also holds the write end of its
  // readiness pipe), each once: not counted would be 6.25 MiB less, counted
  // at each end 6.25 MiB more. The room is for pages a sanitizer's runtime
  // touches in the waiting child between the two reads (up to 376 KiB
  // seen).
  EXPECT_NEAR(static_cast<double>(with_pipes - none), 100.0 * 65536, 1024.0 * 1024);
  EXPECT_GE(memory - none_exact, 16 * MiB - 256 * 1024);
  EXPECT_LE(memory - none_exact, 17 * MiB);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// The kernel's objects of the run's processes (here the test's children), at
// object_bytes each: k pages apart made readable in the middle of one
// inaccessible mapping split it into 2k + 1; an epoll instance watching m
// descriptors holds m watches. A child counted before and after it makes
// them.
TEST(Meter, KernelObjectsOfTheRunsProcesses) {
  Proc proc;
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  constexpr int pages_apart = 250, watches = 100;
  pid_t pid = ::fork();
  if (pid == 0) {
    char* p = static_cast<char*>(
        ::mmap(nullptr, (2 * pages_apart + 1) * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    int epoll = ::epoll_create1(0);
    int files[watches];
    for (int& f : files) f = ::eventfd(0, 0);
    char c = 'r';
    if (p == MAP_FAILED || epoll < 0 || ::write(done[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
    for (int i = 0; i < pages_apart; i++)
      if (::mprotect(p + (2 * i + 1) * 4096, 4096, PROT_READ) != 0) ::_exit(1);
    for (int f : files) {
      epoll_event e{};
      e.events = EPOLLIN;
      if (f < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, f, &e) != 0) ::_exit(1);
    }
    if (::write(done[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  char c;
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  const long long before = meter::kernel_objects(proc.fd, false);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  const long long after = meter::kernel_objects(proc.fd, false);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
  EXPECT_GT(before, 0);  // the child's own mappings
  EXPECT_EQ(after - before, (2 * pages_apart + watches) * meter::object_bytes);
}

TEST(Meter, StoresOfTheNamespaces) {
  struct Row {
    const char* name;
    std::function<long long()> body;  // returns how far the measure is from the bytes stored
    long long low, high;
  };
  const Row rows[] = {
      {"a unix socket pair holding 100 KiB",
       [] {
         long long before = meter::unix_socket_bytes();
         int sv[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1ll;
         static char block[100 * 1024];
         ssize_t n = ::send(sv[0], block, sizeof block, MSG_DONTWAIT);
         long long held = meter::unix_socket_bytes() - before;
         // Stored as the sender's buffer and the receiver's queue: up to twice.
         return n == static_cast<ssize_t>(sizeof block) ? held - n : -1;
       },
       0, 100 * 1024 + 64 * 1024},
      {"the unix sockets of a fresh network: none, then a pair and a bound listener",
       [] {
         Proc proc;
         int none = meter::entries_listed(proc.fd, "self/net/unix");
         int sv[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1ll;
         int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un name{};
         name.sun_family = AF_UNIX;
         std::memcpy(name.sun_path, "\0counted", 8);
         if (::bind(listener, reinterpret_cast<sockaddr*>(&name), offsetof(sockaddr_un, sun_path) + 8) != 0 ||
             ::listen(listener, 1) != 0)
           return -1ll;
         return none == 0 ? meter::entries_listed(proc.fd, "self/net/unix") - 3ll : -1ll;
       },
       0, 0},
      {"a SysV segment of 8 MiB, touched, detached and removed; a queue of 1000 bytes",
       [] {
         Proc proc;
         int id = ::shmget(IPC_PRIVATE, 8 * MiB, IPC_CREAT | 0600);
         if (id < 0) return -1ll;
         void* at = ::shmat(id, nullptr, 0);
         if (at == reinterpret_cast<void*>(-1)) return -1ll;
         touch(static_cast<char*>(at), 8 * MiB);
         ::shmdt(at);
         long long held = meter::sysv_bytes(proc.fd);
         ::shmctl(id, IPC_RMID, nullptr);  // detached: removed at once
         long long removed = meter::sysv_bytes(proc.fd);
         // And a queue holding 1000 bytes.
         int q = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
         struct {
           long type = 1;
           char text[1000] = {};
         } msg;
         if (q < 0 || ::msgsnd(q, &msg, sizeof msg.text, IPC_NOWAIT) != 0) return -1ll;
         return held == 8 * MiB && removed == 0 ? meter::sysv_bytes(proc.fd) - 1000 : -1ll;
       },
       0, 0},
      {"a tmpfs holding a 4 MiB file",
       [] {
         if (::mount("none", "/tmp", "tmpfs", 0, "size=64m") != 0) return -1ll;
         int dir = ::open("/tmp", O_RDONLY | O_DIRECTORY);
         long long before = meter::filesystem_used(dir);
         int f = ::open("/tmp/f", O_WRONLY | O_CREAT, 0600);
         static char block[4 * MiB];
         std::memset(block, 1, sizeof block);
         if (f < 0 || ::write(f, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return -1ll;
         ::unlink("/tmp/f");  // deleted, but open: still held
         return meter::filesystem_used(dir) - before - 4 * MiB;
       },
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    long long v = in_namespaces(row.body);
    if (v == -2) GTEST_SKIP() << "the kernel refuses user namespaces here";
    EXPECT_GE(v, row.low);
    EXPECT_LE(v, row.high);
  }
}

}  // namespace
