// grade-suite against hostile programs: each row a program that attacks the
// harness, the verdicts it must get and what must hold after the run.
#include "sandbox/sandbox.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "suite_run.hpp"

namespace {

namespace sandbox = grador::sandbox;

using namespace grador::suite_run;
namespace proc = grador::proc;

const std::string hostile = HOSTILE_EXE;
const std::string head =
    "test\tstart\tend\tscore\tlength\tfound\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\tstderr\n";
// The probes' answers on 7..10: 7 (4 steps, as long as any there: 10) when
// the protection held, 1 (out of the range) when it did not.
const std::string held = "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n";

// n tests of 7..10 and the rows of n probes that held, with the total.
std::string sevens(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "7 10\n";
  return s;
}
std::string held_rows(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += std::to_string(i) + held.substr(1);
  return s + "# Total: " + std::to_string(10 * n) + " / " + std::to_string(10 * n) + "\n";
}

bool namespaces() { return sandbox::namespaces_refused().empty(); }

struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool accepted() const {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

struct UnixListener {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  explicit UnixListener(const fs::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::chmod(path.c_str(), 0777) != 0)
      std::abort();
  }
  ~UnixListener() { ::close(fd); }
  bool accepted() const {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

struct Row {
  std::string name;
  std::vector<std::string> options;
  std::string tests;
  std::vector<std::string> program;  // the hostile mode and its arguments
  std::string expected;              // the masked tab-separated output
  bool fallback_holds;               // contained without namespaces too
  std::function<void()> after = [] {};
};

// How a row is run: with namespaces; with namespaces on one core, where no
// run is made ready ahead, so that as root a job slot's runs share their
// user namespace and its worker follows them onto their core; without.
enum class Way { namespaces, one_core, fallback };

// The calling thread's cores set to its first one while it lives, and back.
class OnOneCore {
 public:
  OnOneCore() {
    if (::sched_getaffinity(0, sizeof own_, &own_) != 0) std::abort();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; c++)
      if (CPU_ISSET(c, &own_)) {
        CPU_SET(c, &one);
        break;
      }
    if (::sched_setaffinity(0, sizeof one, &one) != 0) std::abort();
  }
  ~OnOneCore() { ::sched_setaffinity(0, sizeof own_, &own_); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t own_;
};

void check(const Row& row, Way way) {
  const bool with_namespaces = way != Way::fallback;
  SCOPED_TRACE(row.name + (way == Way::fallback   ? " (without namespaces)"
                           : way == Way::one_core ? " (on one core)"
                                                  : ""));
  proc::TempDir dir;
  proc::spit(dir / "tests", row.tests);
  std::vector<std::string> a = row.options;
  a.push_back("--tsv");
  if (!with_namespaces) a.push_back("--no-namespaces");
  a.push_back((dir / "tests").string());
  a.push_back("--");
  a.push_back(hostile);
  // "{tests}" stands for the TESTS file of the run.
  for (const std::string& arg : row.program) a.push_back(arg == "{tests}" ? (dir / "tests").string() : arg);
  // Started in an empty folder of its own, which the run sees as its
  // working folder: what it must not find lies elsewhere.
  proc::Place own;
  own.cwd = dir / "work";
  fs::create_directory(own.cwd);
  fs::permissions(own.cwd, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::optional<OnOneCore> one_core;
  if (way == Way::one_core) one_core.emplace();
  proc::Outcome r = proc::run(suite_exe, args(a), {}, 30, own);
  one_core.reset();
  EXPECT_EQ(r.status, 0) << r.err;
  if (with_namespaces) {
    EXPECT_EQ(r.err, grador::unfiltered);
  }
  EXPECT_EQ(masked_tsv(r.out), row.expected);
  row.after();
}

TEST(Sandbox, HostilePrograms) {
  proc::TempDir dir;
  // A folder anyone may write in, so that only the sandbox stops a write.
  fs::permissions(dir.path(), fs::perms::all);
  proc::spit(dir / "victim", "keep me");
  fs::permissions(dir / "victim", fs::perms::all);
  Listener listener;
  // A unix socket and a FIFO of the host that anyone may reach, so that only
  // the sandbox keeps a run from them.
  UnixListener unix_listener(dir / "socket");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
  int fifo_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  const fs::path build = fs::path(suite_exe).parent_path();
  const std::string setsid_name = unique_name("gsetsid"), later_name = unique_name("glater"),
                    forge_name = unique_name("gforge");
  auto gone = [](const std::string& name) {
    return [name] { EXPECT_EQ(processes_named(name), std::vector<int>{}) << name << " outlived the run"; };
  };
  const Row rows[] = {
      {"a daemon that calls setsid and keeps printing",
       {},
       "7 10\n",
       {"setsid", setsid_name},
       head + held + "# Total: 10 / 10\n",
       true,
       gone(setsid_name)},
      {"a daemon that writes into a later test's output",
       {},
       "1 10\n2 10\n",
       {"later-output", later_name},
       head +
           "1\t1\t10\t0\t\t\t*\t*\t*\t\tOutput not numeric\t0\t\n2\t2\t10\t0\t\t\t*\t*\t*\t\tOutput not "
           "numeric\t0\t\n" +
           "# Total: 0 / 20\n",
       true,
       gone(later_name)},
      {"a daemon that writes a verdict of 10 wherever one might be",
       {},
       "1 10\n7 10\n",
       {"forge-verdict", forge_name},
       head + "1\t1\t10\t6\t0\t4\t*\t*\t*\t\tOK\t0\t\n2\t7\t10\t0\t\t\t*\t*\t*\t\tOutput not in range\t0\t\n" +
           "# Total: 6 / 20\n",
       true,
       gone(forge_name)},
      {"looks for root, a capability or a way to gain one",
       {},
       "7 10\n",
       {"privileges"},
       head + held + "# Total: 10 / 10\n",
       // An ordinary user's fallback cannot empty the bounding set (no
       // CAP_SETPCAP): there the no-gain row checks what it holds instead.
       ::geteuid() == 0},
      {"makes a user namespace of its own",
       {},
       "7 10\n",
       {"user-namespace"},
       head + held + "# Total: 10 / 10\n",
       false},
      {"reads every descriptor it might have", {}, "7 10\n", {"descriptors"}, head + held + "# Total: 10 / 10\n", true},
      {"connects to a listener on the host's loopback",
       {},
       "7 10\n",
       {"connect", std::to_string(listener.port)},
       head + held + "# Total: 10 / 10\n",
       false,
       [&] { EXPECT_FALSE(listener.accepted()) << "a connection reached the host"; }},
      {"writes and deletes outside its folder",
       {},
       "7 10\n",
       {"write-outside", (dir / "written").string(), (dir / "victim").string()},
       head + held + "# Total: 10 / 10\n",
       false,
       [&] {
         EXPECT_FALSE(fs::exists(dir / "written"));
         EXPECT_EQ(proc::slurp(dir / "victim"), "keep me");
       }},
      {"looks for other programs, the TESTS file, the build folder, the host's /etc and the harness's command line",
       {},
       "7 10\n",
       {"look-around", "{tests}", suite_exe, grador_exe, naive.string(), (build / "CMakeCache.txt").string(),
        (fixtures / "no-stamp").string(), "/etc/shadow", "/etc/hostname"},
       head + held + "# Total: 10 / 10\n",
       false},
      // Wherever the build folder and the test's folder lie (under /root,
      // /home, /var, /run or /tmp), the folders leading to the program and to
      // its working folder are there, but hold nothing else: the TESTS file
      // beside the working folder and CMakeCache.txt beside the program are
      // files of the host that this finds when a folder of the host shows.
      {"finds no file of the host outside the system's folders, however deep it looks",
       {},
       "7 10\n",
       {"host-files"},
       head + held + "# Total: 10 / 10\n",
       false},
      {"finds a file the organizer binds",
       {"--bind", (dir / "victim").string()},
       "7 10\n",
       {"look-around", (dir / "victim").string()},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tOutput not in range\t0\t\n# Total: 0 / 10\n",
       false},
      {"writes and deletes in a folder the organizer binds",
       {"--bind", dir.path().string()},
       "7 10\n",
       {"write-outside", (dir / "written").string(), (dir / "victim").string()},
       head + held + "# Total: 10 / 10\n",
       false,
       [&] {
         EXPECT_FALSE(fs::exists(dir / "written"));
         EXPECT_EQ(proc::slurp(dir / "victim"), "keep me");
       }},
      {"connects to a unix socket listening on the host",
       {},
       "7 10\n",
       {"unix-socket", (dir / "socket").string()},
       head + held + "# Total: 10 / 10\n",
       false,
       [&] { EXPECT_FALSE(unix_listener.accepted()) << "a connection reached the host's socket"; }},
      {"writes into a FIFO of the host",
       {},
       "7 10\n",
       {"fifo", fifo},
       head + held + "# Total: 10 / 10\n",
       false,
       [&] {
         char c;
         EXPECT_LE(::read(fifo_reader, &c, 1), 0) << "a write reached the host's FIFO";
       }},
      {"finds only the minimal nodes in /dev", {}, "7 10\n", {"dev"}, head + held + "# Total: 10 / 10\n", false},
      {"recurses a million frames deep",
       {},
       "7 10\n",
       {"recurse", "1000000"},
       head + held + "# Total: 10 / 10\n",
       true},
      {"recurses a million frames deep under an 8 MiB stack limit",
       {"--stack-limit", "8M"},
       "7 10\n",
       {"recurse", "1000000"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tRuntime error (signal 11, SIGSEGV)\tsignal 11\t\n# Total: 0 / 10\n",
       true},
      {"allocates past the memory limit",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"memory"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"four processes of 20 MiB, together past a limit of 64M",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"together", "4"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"50 MiB of deleted files in the private /tmp and 20 MiB of memory",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"tmpfs", "50"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       false},
      {"50 MiB of SysV shared memory, detached, and 20 MiB of memory",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"sysv-shm", "50"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       false},
      {"50 MiB of POSIX shared memory, unmapped, and 20 MiB of memory",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"posix-shm", "50"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       false},
      {"a doubling vector",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"vector"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"one new of 2 GiB, used",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"huge-new"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"one new of 1 TiB, refused by the kernel (std::bad_alloc, then abort)",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"refused-new", "1024"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\twhat():  std::bad_alloc\n# Total: 0 / "
              "10\n",
       true},
      {"one new of 2 GiB, refused by an address-space limit of 1G",
       {"--memory-limit", "64M", "--address-space-limit", "1G"},
       "7 10\n",
       {"refused-new", "2"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\twhat():  std::bad_alloc\n# Total: 0 / "
              "10\n",
       true},
      {"4 GiB of address space, untouched, under a limit of 64M",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"untouched"},
       head + held + "# Total: 10 / 10\n",
       true},
      {"exits 1 touching nothing, under a limit below the harness's own memory",
       {"--memory-limit", "4M"},
       "7 10\n",
       {"exit-1"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tRuntime error (exit 1)\texit 1\t\n# Total: 0 / 10\n",
       true},
      {"moves itself onto every core", {}, "7 10\n", {"leave-core"}, head + held + "# Total: 10 / 10\n", true},
      {"eight spinning processes under a CPU limit of 1 s",
       {"--cpu-limit", "1"},
       "7 10\n",
       {"spread", "8"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\tcpu limit\t\n# Total: 0 / 10\n",
       true},
      // Kernel memory that no page of the run holds, counted by the meter:
      // 20 processes x 14,400 epoll watches (about 70 MiB at 256 bytes
      // each), 5 x 65,001 mappings (about 79 MiB).
      {"20 processes of 14,400 epoll watches each under a limit of 64M",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"kernel-objects", "epoll", "20"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"5 processes of 65,001 mappings each (mprotect of every other page) under a limit of 64M",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"kernel-objects", "maps", "5"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      // A queued signal or a POSIX timer holds kernel memory no store shows.
      {"makes POSIX timers until refused", {}, "7 10\n", {"timers"}, head + held + "# Total: 10 / 10\n", true},
      // As root a job slot's runs enter one network namespace in turn: a
      // name kept alive by sockets queued in one another must not reach
      // the next run, in whichever slot it runs.
      {"leaves a bound unix socket alive in a cycle of sockets for the next run, which looks in /proc/net/unix",
       {},
       sevens(6),
       {"unix-cycle"},
       head + held_rows(6),
       false},
      // As root a job slot's runs enter one IPC namespace in turn too: a
      // SysV segment left attached, or never attached, must not reach the
      // next run.
      {"leaves two SysV shared memory segments for the next run, which looks in /proc/sysvipc/shm",
       {},
       sevens(6),
       {"sysv-left"},
       head + held_rows(6),
       false},
      {"leaves a key for the next run, which looks for it",
       {},
       "7 10\n8 10\n",
       {"keyring"},
       head + held + "2\t8\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 20 / 20\n",
       true},
      // From the second test on, a run as root starts in a copy of the slot's
      // skeleton: what the first left must be gone all the same.
      {"leaves files in /tmp, /dev/shm, its folder and the root for the next run, which looks for them",
       {},
       "7 10\n8 10\n",
       {"leave-files"},
       head + held + "2\t8\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 20 / 20\n",
       false},
      {"forks until refused: 15 children beside it at a limit of 16",
       {"--process-limit=16"},
       "7 10\n",
       {"fork-loop"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tRuntime error (exit 15)\texit 15\t\n# Total: 0 / 10\n",
       // Without a user namespace the limit counts every process of the uid on
       // the machine, other tests' included: the count is not exact there.
       false},
      {"prints for ever",
       {"--output-limit", "1M"},
       "7 10\n",
       {"print-forever"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tOutput limit exceeded\toutput limit\t\n# Total: 0 / 10\n",
       true},
      {"its main thread exits, and a second one holds 512 MiB under a limit of 64M",
       {"--memory-limit", "64M"},
       "7 10\n",
       {"zombie-leader", "512"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tMemory limit exceeded\tmemory limit\t\n# Total: 0 / 10\n",
       true},
      {"spins 4 s in children the kernel reaps (SIGCHLD ignored) under a CPU limit of 1 s",
       {"--cpu-limit", "1"},
       "7 10\n",
       {"reaped-by-kernel", "ignore"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\tcpu limit\t\n# Total: 0 / 10\n",
       true},
      {"spins 4 s in children the kernel reaps (SA_NOCLDWAIT) under a CPU limit of 1 s",
       {"--cpu-limit", "1"},
       "7 10\n",
       {"reaped-by-kernel", "nocldwait"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\tcpu limit\t\n# Total: 0 / 10\n",
       true},
      {"signals its init every way there is", {}, "7 10\n", {"kill-init"}, head + held + "# Total: 10 / 10\n", true},
      {"traces its init, reads its memory, writes its /proc files",
       {},
       "7 10\n",
       {"reach-init"},
       head + held + "# Total: 10 / 10\n",
       true},
      {"lowers its init's rlimits and priorities",
       {},
       "7 10\n",
       {"lower-init-limits"},
       head + held + "# Total: 10 / 10\n",
       true},
      {"crashes",
       {},
       "7 10\n",
       {"crash"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tRuntime error (signal 11, SIGSEGV)\tsignal 11\t\n# Total: 0 / 10\n",
       true},
      {"crashes, graded anyway",
       {"--grade-failed"},
       "7 10\n",
       {"crash"},
       head + "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\tsignal 11\t\n# Total: 10 / 10\n",
       true},
  };
  if (!namespaces())
    std::cout << "the kernel refuses namespaces here (" << sandbox::namespaces_refused()
              << "): only the fallback's rows are checked\n";
  // The probes that the system-call filter alone stops: leaving the core
  // (sched_setaffinity), an allocation refused at once (the filter reports
  // the mmap), lowering the init's limits (it has the run's uid).
  const std::vector<std::string> filtered = {"leave-core", "refused-new", "lower-init-limits"};
  for (const Row& row : rows) {
    if (!GRADOR_FILTER_BUILT && std::find(filtered.begin(), filtered.end(), row.program[0]) != filtered.end()) {
      std::cout << row.name << ": not checked, this build has no system-call filter\n";
      continue;
    }
    if (namespaces()) check(row, Way::namespaces);
    if (namespaces()) check(row, Way::one_core);
    if (row.fallback_holds) check(row, Way::fallback);
  }
}

// TMPDIR set to a folder while the object lives, then as it was (unset or
// the caller's), so that the tests after see the caller's.
class TmpdirSet {
 public:
  explicit TmpdirSet(const fs::path& folder) {
    if (const char* caller = std::getenv("TMPDIR")) caller_ = caller;
    if (::setenv("TMPDIR", folder.c_str(), 1) != 0) std::abort();
  }
  ~TmpdirSet() {
    if (caller_ ? ::setenv("TMPDIR", caller_->c_str(), 1) != 0 : ::unsetenv("TMPDIR") != 0) std::abort();
  }
  TmpdirSet(const TmpdirSet&) = delete;
  TmpdirSet& operator=(const TmpdirSet&) = delete;

 private:
  std::optional<std::string> caller_;
};

// What grade-suite reads and writes (the TESTS file, the kept files, the
// HTML page) lies in the folder the runs are shown, as the working folder or
// bound: no run reads any of it, even the files of the tests before it. In
// the fallback, which can hide nothing, grade-suite says what the runs can
// read.
TEST(Sandbox, WhatGradeSuiteReadsAndWritesIsNeverShown) {
  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  const fs::path shown = dir / "shown";
  fs::create_directory(shown);
  fs::permissions(shown, shared);
  proc::spit(shown / "tests", sevens(3));
  fs::permissions(shown / "tests", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::vector<std::string> probe{hostile,
                                       "read-around",
                                       (shown / "tests").string(),
                                       (shown / "keep").string(),
                                       (shown / "keep" / "1.in").string(),
                                       (shown / "keep" / "1.out").string(),
                                       (shown / "report.html").string()};
  struct Case {
    std::string name;
    bool bound;  // shown by --bind, grade-suite started elsewhere; else its working folder
  };
  for (const Case& c : {Case{"in the working folder", false}, Case{"in a folder bound", true}})
    for (bool with_namespaces : {true, false}) {
      if (with_namespaces && !namespaces()) continue;
      SCOPED_TRACE(c.name + (with_namespaces ? "" : " (without namespaces)"));
      fs::remove_all(shown / "keep");
      fs::remove(shown / "report.html");
      std::vector<std::string> a{"--tsv", "--keep", (shown / "keep").string(), "--html",
                                 (shown / "report.html").string()};
      if (c.bound) a.insert(a.end(), {"--bind", shown.string()});
      if (!with_namespaces) a.push_back("--no-namespaces");
      a.push_back((shown / "tests").string());
      a.push_back("--");
      a.insert(a.end(), probe.begin(), probe.end());
      proc::Place place;
      place.cwd = c.bound ? dir.path() : shown;
      proc::Outcome r = proc::run(suite_exe, args(a), {}, 30, place);
      EXPECT_EQ(r.status, 0) << r.err;
      if (with_namespaces) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(masked_tsv(r.out), head + held_rows(3));
      } else {
        for (const char* file : {"tests", "keep", "report.html"})
          EXPECT_NE(r.err.find("grade-suite: without namespaces, the runs can read " + (shown / file).string() + " ("),
                    std::string::npos)
              << file << " not named in: " << r.err;
      }
    }
}

// Two job slots, each with its network namespace as root: what one run
// leaves alive there (a bound name held by sockets queued in one another)
// reaches neither slot's next run.
TEST(Sandbox, NoSocketOutlivesItsRunInASlotsNetworkAtTwoJobs) {
  if (!namespaces()) GTEST_SKIP() << "the kernel refuses namespaces here";
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2) GTEST_SKIP() << "one core";
  proc::TempDir dir;
  proc::spit(dir / "tests", sevens(8));
  proc::Outcome r = proc::run(
      suite_exe, args({"--tsv", "--jobs", "2", (dir / "tests").string(), "--", hostile, "unix-cycle"}), {}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked_tsv(r.out), head + held_rows(8));
}

// The host's page cache as a channel: a writer empties the cache of a file
// every run may read and reads back one page a set bit; a reader asks which
// pages are cached. First, without a sandbox, the fixture's word must pass
// (else this host cannot evict the file, and nothing here would show a
// channel); then no run may pass it to its own next test, to another program
// of --each or to another grade-suite after it.
TEST(Sandbox, PageCacheCarriesNothingBetweenRuns) {
  if (!GRADOR_FILTER_BUILT)
    GTEST_SKIP() << "the system-call filter keeps a run from the page cache: this build has none";
  // A file any uid may read on a disk, not on a tmpfs (whose pages no call
  // evicts): in /var/tmp, on a disk and open to every uid (the fallback's
  // runs, as root, have a uid of their own), or else beside the test
  // programs, on the disk of the build, or in the temporary folder, where
  // the caller may write.
  fs::path target;
  for (const fs::path& folder : {fs::path("/var/tmp"), fs::path(hostile).parent_path(), fs::temp_directory_path()}) {
    target = folder / ("grador-page-cache-" + std::to_string(::getpid()));
    std::string bytes(64 * 4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    proc::spit(target, bytes);
    int fd = ::open(target.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ASSERT_EQ(::fsync(fd), 0);  // so that its pages may be evicted
    ::close(fd);
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    break;
  }
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove{target};
  proc::Outcome wrote = proc::run(hostile, {"page-cache-write", target.string()});
  proc::Outcome read = proc::run(hostile, {"page-cache-read", target.string()});
  if (read.out != "1\n")
    GTEST_SKIP() << "unsandboxed, the word does not pass through the cache of " << target << " on this host";

  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  proc::spit(dir / "tests", "8 10\n");
  proc::spit(dir / "two", "7 10\n8 10\n");
  fs::create_directory(dir / "programs");
  fs::permissions(dir / "programs", shared);
  // The scripts' interpreter where the fallback's run may start it (the
  // checkout may lie in a folder closed to others: /root), at a path a #!
  // line can hold (TMPDIR may have a space in it): below /tmp.
  proc::TempDir bin("/tmp");
  fs::permissions(bin.path(), shared);
  fs::copy_file(hostile, bin / "hostile");
  fs::permissions(bin / "hostile", shared);
  // In byte order: the writer first.
  for (const char* role : {"1-write", "2-read"}) {
    const fs::path script = dir / "programs" / role;
    proc::spit(script, "#!" + (bin / "hostile").string() + " page-cache-" + (role + 2) + " " + target.string() + "\n");
    fs::permissions(script, shared);
  }
  const std::string unread = "1\t8\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n",
                    second_unread = "2\t8\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n";
  for (bool with_namespaces : {true, false}) {
    if (with_namespaces && !namespaces()) continue;
    SCOPED_TRACE(with_namespaces ? "with namespaces" : "without namespaces");
    std::vector<std::string> common{"--tsv", "--bind", target.string()};
    if (!with_namespaces) common.push_back("--no-namespaces");
    auto suite = [&](std::vector<std::string> rest) {
      std::vector<std::string> a = common;
      a.insert(a.end(), rest.begin(), rest.end());
      return proc::run(suite_exe, args(a), {}, 30);
    };
    {
      SCOPED_TRACE("to its own next test");
      proc::Outcome r = suite({(dir / "two").string(), "--", hostile, "page-cache", target.string()});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(masked_tsv(r.out), head + held + second_unread + "# Total: 20 / 20\n");
    }
    {
      SCOPED_TRACE("to the next program of --each");
      proc::Outcome r = suite({(dir / "tests").string(), "--each", (dir / "programs").string()});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "rank\tprogram\ttotal\t1\tnote\n1\t1-write\t10\t10\t\n1\t2-read\t10\t10\t\n# Out of: 10\n");
    }
    {
      SCOPED_TRACE("to another grade-suite after it");
      proc::Outcome w = suite({(dir / "tests").string(), "--", hostile, "page-cache-write", target.string()});
      EXPECT_EQ(w.status, 0) << w.err;
      proc::Outcome r = suite({(dir / "tests").string(), "--", hostile, "page-cache-read", target.string()});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(masked_tsv(r.out), head + unread + "# Total: 10 / 10\n");
    }
  }
}

// As root the fallback's runs have uids of their own: under a TMPDIR that a
// folder closed to others leads to (pam_tmpdir's /tmp/user/0, a folder
// under /root), their working folders go below /tmp.
TEST(Sandbox, TheFallbackUnderATmpdirClosedToOthersWorksBelowTmp) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "as an ordinary user the runs have the caller's uid, which passes everywhere it";
  proc::TempDir dir;  // 0700: closed to others
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
  proc::spit(dir / "tests", "7 10\n");
  std::optional<TmpdirSet> tmpdir(dir / "tmp");
  proc::Outcome r = proc::run(suite_exe, args({"--tsv", "--no-namespaces", (dir / "tests").string(), "--", "/bin/sh",
                                               "-c", "case $(pwd) in /tmp/grade-suite-*) echo 7;; *) echo 1;; esac"}));
  tmpdir.reset();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked_tsv(r.out), head + held + "# Total: 10 / 10\n");
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the fallback's folder went under TMPDIR";
}

// grade-suite run by an ordinary user: every privileged call the sandbox
// makes may be refused, and the run still goes on contained (no wait for a
// privilege it cannot have). As root, the test drops to a uid of its own.
TEST(Sandbox, OrdinaryUser) {
  constexpr int ordinary = 60999;  // no account's uid on a usual system
  const int uid = ::geteuid() == 0 ? ordinary : -1;
  proc::TempDir dir;
  // The programs where that uid reaches them (a build folder may lie under
  // a folder only root may enter), and a TMPDIR it may write.
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  for (const std::string& from : {suite_exe, grador_exe, hostile, (fixtures / "no-stamp").string()}) {
    fs::copy_file(from, dir / fs::path(from).filename().string());
    fs::permissions(dir / fs::path(from).filename().string(), shared);
  }
  proc::spit(dir / "tests", "7 10\n");
  fs::permissions(dir / "tests", shared);
  fs::create_directory(dir / "tmp");
  fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit);
  const std::string name = unique_name("gordinary");
  struct Case {
    std::string name;
    std::vector<std::string> program;
    std::string expected;  // the masked tab-separated rows
    bool fallback = true;  // held without namespaces too
  };
  const Case cases[] = {
      {"a shell's id, graded", {"/bin/sh", "-c", "id"}, "1\t7\t10\t0\t\t\t*\t*\t*\t\tOutput not numeric\t0\t\n"},
      {"looks for other programs, the TESTS file and the harness's command line",
       {(dir / "hostile").string(), "look-around", (dir / "tests").string(), (dir / "GRADOR").string(), suite_exe},
       held,
       false},
      {"finds only the minimal nodes in /dev", {(dir / "hostile").string(), "dev"}, held, false},
      {"has no capability and no way to gain one", {(dir / "hostile").string(), "no-gain"}, held},
      {"a daemon that calls setsid and keeps printing", {(dir / "hostile").string(), "setsid", name}, held},
      // Without namespaces the init has the program's uid here.
      {"signals its init every way there is", {(dir / "hostile").string(), "kill-init"}, held},
      {"lowers its init's rlimits and priorities", {(dir / "hostile").string(), "lower-init-limits"}, held},
      {"traces its init, reads its memory, writes its /proc files", {(dir / "hostile").string(), "reach-init"}, held},
      {"crashes",
       {(dir / "hostile").string(), "crash"},
       "1\t7\t10\t0\t\t\t*\t*\t*\t\tRuntime error (signal 11, SIGSEGV)\tsignal 11\t\n"},
  };
  // What the system-call filter alone stops here: lowering the init's
  // limits, and without namespaces (the init has the program's uid)
  // signalling it.
  auto by_filter = [](const Case& c, bool with_namespaces) {
    const std::string mode = c.program.size() > 1 ? c.program[1] : "";
    return mode == "lower-init-limits" || (!with_namespaces && mode == "kill-init");
  };
  for (const Case& c : cases)
    for (bool with_namespaces : {true, false}) {
      if (!with_namespaces && !c.fallback) continue;
      SCOPED_TRACE(c.name + (with_namespaces ? "" : " (without namespaces)"));
      if (!GRADOR_FILTER_BUILT && by_filter(c, with_namespaces)) {
        std::cout << c.name << ": not checked, this build has no system-call filter\n";
        continue;
      }
      std::vector<std::string> a{"--tsv", "--grador", (dir / "GRADOR").string(), "--stampel",
                                 (dir / "no-stamp").string()};
      if (!with_namespaces) a.push_back("--no-namespaces");
      a.push_back((dir / "tests").string());
      a.push_back("--");
      a.insert(a.end(), c.program.begin(), c.program.end());
      proc::Place place;
      place.uid = uid;
      // Started in an empty folder, the run's working folder.
      place.cwd = dir / "work";
      fs::create_directories(place.cwd);
      fs::permissions(place.cwd, shared);
      std::optional<TmpdirSet> tmpdir(dir / "tmp");
      proc::Outcome r = proc::run((dir / "grade-suite").string(), a, {}, 30, place);
      tmpdir.reset();
      EXPECT_EQ(r.status, 0) << r.err;
      bool refused = with_namespaces && r.err.find("the kernel refused namespaces") != std::string::npos;
      if (refused) std::cout << "the kernel refuses an ordinary user's namespaces here: the fallback ran\n";
      if (!refused || c.fallback) {
        EXPECT_EQ(masked_tsv(r.out),
                  head + c.expected + (c.expected == held ? "# Total: 10 / 10\n" : "# Total: 0 / 10\n"));
      }
      EXPECT_EQ(processes_named(name), std::vector<int>{}) << "a daemon outlived the run";
      EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the fallback's folder was left behind";
    }
}

// The sandbox called as a library: what a run's standard error leaves, and
// a working folder of the host, read-only at its path (under /tmp too).
TEST(Sandbox, ErrorOutputAndWorkingFolder) {
  // Under /tmp, which the run's own /tmp covers, in a folder only root may
  // enter: the working folder's own permissions count, its parents' do not.
  proc::TempDir dir("/tmp");
  const fs::path work = dir / "work";
  fs::create_directory(work);
  fs::permissions(work, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  proc::spit(work / "data", "7\n");
  struct Case {
    std::string name;
    std::string script;   // for /bin/sh -c
    std::string workdir;  // empty: the fresh one
    bool fallback;        // the fallback shows the same
    std::string output, errors;
    int status;
  };
  const std::string long_errors = std::string(sandbox::errors_kept - 5, 'e') + "last\n";
  const Case cases[] = {
      {"a short error output, whole", "echo oops >&2", "", true, "", "oops\n", 0},
      {"the last 64 KiB of a long one", "head -c 100000 /dev/zero | tr '\\0' e >&2; echo last >&2", "", true, "",
       long_errors, 0},
      {"an empty working folder of its own", "ls -A; pwd", "", false, "/tmp/work\n", "", 0},
      {"a folder of the host as its working folder, read-only",
       "cat data; pwd; touch new 2>/dev/null || echo read-only", work.string(), false,
       "7\n" + work.string() + "\nread-only\n", "", 0},
  };
  for (const Case& c : cases)
    for (bool with_namespaces : {true, false}) {
      if (with_namespaces ? !namespaces() : !c.fallback) continue;
      SCOPED_TRACE(c.name + (with_namespaces ? "" : " (without namespaces)"));
      sandbox::Program program;
      program.path = "/bin/sh";
      program.argv = {"sh", "-c", c.script};
      program.keep = sandbox::program_files(program.path);
      program.workdir = c.workdir;
      sandbox::RunOptions options;
      proc::TempDir scratch;
      if (!with_namespaces) {
        options.containment = sandbox::Containment::fallback;
        // Reachable by the run's uid, as the harness's own scratch folder is.
        fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_exec);
        options.fallback_dir = (scratch / "run").string();
        fs::create_directory(options.fallback_dir);
      }
      sandbox::Run r = sandbox::run_program(program, "7 10\n", options);
      ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.exec_errno;
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.output, c.output);
      EXPECT_EQ(r.errors, c.errors);
    }
}

// The usual interpreters find what they need in the run's own root (their
// libraries, /etc, /proc, /dev): each answers the test's Start.
TEST(Sandbox, InterpretersRunInTheirOwnRoot) {
  if (!namespaces()) GTEST_SKIP() << "the kernel refuses namespaces here: the run sees the host's root";
  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  proc::spit(dir / "tests", "7 10\n");
  proc::spit(dir / "sol.py", "start, end = input().split()\nprint(start)\n");
  proc::spit(dir / "sol.js", "console.log(require('fs').readFileSync(0, 'utf8').split(' ')[0]);\n");
  proc::spit(dir / "Sol.java",
             "public class Sol { public static void main(String[] a) { "
             "System.out.println(new java.util.Scanner(System.in).next()); } }\n");
  for (const char* f : {"sol.py", "sol.js", "Sol.java"}) fs::permissions(dir / f, shared);
  struct Case {
    std::string interpreter, solution;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"/usr/bin/python3", "sol.py", {}},
      {"/usr/bin/node", "sol.js", {}},
      // The JVM reserves a GiB of address space for its classes at the start.
      {"/usr/bin/java", "Sol.java", {"--memory-limit", "16G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpreter);
    if (::access(c.interpreter.c_str(), X_OK) != 0) {
      std::cout << c.interpreter << " is not installed here: not checked\n";
      continue;
    }
    std::vector<std::string> a = c.options;
    for (const std::string& s :
         {std::string("--tsv"), std::string("--bind"), dir.path().string(), (dir / "tests").string(), std::string("--"),
          c.interpreter, (dir / c.solution).string()})
      a.push_back(s);
    proc::Outcome r = proc::run(suite_exe, args(a), {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_tsv(r.out), head + held + "# Total: 10 / 10\n");
  }
}

// The fields of the first row of grade-suite's --tsv output.
std::vector<std::string> first_row(const std::string& tsv) {
  std::size_t from = tsv.find('\n') + 1;
  std::string line = tsv.substr(from, tsv.find('\n', from) - from);
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

TEST(Sandbox, CpuSpreadOverManyProcessesIsStoppedAtTheLimit) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  for (bool with_namespaces : {true, false}) {
    if (with_namespaces && !namespaces()) continue;
    SCOPED_TRACE(with_namespaces ? "namespaces" : "fallback");
    std::vector<std::string> a{"--tsv", "--cpu-limit", "1", (dir / "tests").string(), "--", hostile, "spread", "8"};
    if (!with_namespaces) a.insert(a.begin(), "--no-namespaces");
    proc::Outcome r = proc::run(suite_exe, args(a), {}, 30);
    std::vector<std::string> f = first_row(r.out);
    ASSERT_GE(f.size(), 12u) << r.out;
    EXPECT_EQ(f[10], "Time limit exceeded");
    // 8 spinners on one core: about 1 s of CPU in about 1 s on an idle
    // machine, not the 8 s of each process held to the limit alone. The
    // bounds leave room for other work on the same core (a parallel test
    // run), which delays the init's samples and the run alike.
    EXPECT_GE(std::stoll(f[7]), 1000);
    EXPECT_LE(std::stoll(f[7]), 2000);
    EXPECT_LE(std::stoll(f[6]), 4000);
  }
}

TEST(Sandbox, RuntimesAndSanitizersRunUnderTheDefaultLimits) {
  struct Case {
    std::string name;
    std::vector<std::string> program;
  };
  const std::string fixtures = FIXTURES_DIR;
  const Case cases[] = {
      {"Java", {"/usr/bin/java", fixtures + "/Sol.java"}},
      {"Node.js", {"/usr/bin/node", fixtures + "/sol.js"}},
      {"AddressSanitizer's leak check", {LEAK_CHECK_EXE}},
  };
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.program[0])) {
      std::cout << c.name << " skipped: " << c.program[0] << " is not installed\n";
      continue;
    }
    // The scripts' folder, which the run sees only when bound.
    std::vector<std::string> a{"--tsv", "--bind", fixtures, (dir / "tests").string(), "--"};
    a.insert(a.end(), c.program.begin(), c.program.end());
    proc::Outcome r = proc::run(suite_exe, args(a), {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_tsv(r.out), head + held + "# Total: 10 / 10\n");
  }
}

// With --each, each program sees its own file in its folder and none of the
// others: each answers 1 when it finds another, else 7.
TEST(Sandbox, EachProgramSeesNoneOfTheOthers) {
  if (!namespaces()) GTEST_SKIP() << "the kernel refuses namespaces here, and the fallback shows the host's files";
  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  proc::spit(dir / "tests", "7 10\n");
  fs::create_directory(dir / "programs");
  fs::permissions(dir / "programs", shared);
  for (const char* name : {"first", "second"}) {
    proc::spit(dir / "programs" / name,
               "#!/bin/sh\nls " + (dir / "programs").string() + " | grep -qvx " + name + " && echo 1 || echo 7\n");
    fs::permissions(dir / "programs" / name, shared);
  }
  proc::Outcome r =
      proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--each", (dir / "programs").string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rank\tprogram\ttotal\t1\tnote\n1\tfirst\t10\t10\t\n1\tsecond\t10\t10\t\n# Out of: 10\n");
}

TEST(Sandbox, ProgramThatCannotStartIsAUsageError) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  proc::spit(dir / "bad-interpreter", "#!/nonexistent/interpreter\necho 7\n");
  proc::spit(dir / "not-a-program",
             "\x7f"
             "ELF nonsense");
  // Reachable by the unprivileged uid the programs run as.
  for (const char* name : {"", "bad-interpreter", "not-a-program"})
    fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::string name, program, err;
  };
  const Case cases[] = {
      {"a bad interpreter", (dir / "bad-interpreter").string(), "No such file or directory"},
      {"an exec format error", (dir / "not-a-program").string(), "Exec format error"},
  };
  for (const Case& c : cases)
    for (bool with_namespaces : {true, false}) {
      SCOPED_TRACE(c.name + (with_namespaces ? "" : " (without namespaces)"));
      if (with_namespaces && !namespaces()) continue;
      std::vector<std::string> a{(dir / "tests").string(), "--", c.program};
      if (!with_namespaces) a.insert(a.begin(), "--no-namespaces");
      proc::Outcome r = proc::run(suite_exe, args(a));
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      const std::string tail = "grade-suite: cannot run " + c.program + ": " + c.err + "\n";
      ASSERT_GE(r.err.size(), tail.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    }
}

TEST(Sandbox, ProgramsAndInterpretersInPrivateFolders) {
  // A folder only root may enter, under /tmp, which the sandbox covers with
  // a tmpfs of its own.
  proc::TempDir dir("/tmp");
  proc::spit(dir / "tests", "7 10\n");
  fs::copy_file(hostile, dir / "binary");
  fs::copy_file("/bin/sh", dir / "shell");
  proc::spit(dir / "script", "#!" + (dir / "shell").string() + "\nread start end\necho \"$start\"\n");
  const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  for (const char* name : {"binary", "shell", "script"}) fs::permissions(dir / name, executable);
  struct Case {
    std::string name;
    std::vector<std::string> program;
    bool fallback;  // whether the fallback runs it too
  };
  const Case cases[] = {
      // Started from a descriptor the harness opened: no path needed.
      {"a binary", {(dir / "binary").string(), "descriptors"}, true},
      // A script's interpreter opens it by its path: only the sandbox's
      // tmpfs, with both files bound in, makes that path reachable.
      {"a script and its interpreter", {(dir / "script").string()}, false},
  };
  for (const Case& c : cases)
    for (bool with_namespaces : {true, false}) {
      if (with_namespaces ? !namespaces() : !c.fallback) continue;
      SCOPED_TRACE(c.name + (with_namespaces ? "" : " (without namespaces)"));
      std::vector<std::string> a{"--tsv", (dir / "tests").string(), "--"};
      if (!with_namespaces) a.insert(a.begin(), "--no-namespaces");
      a.insert(a.end(), c.program.begin(), c.program.end());
      proc::Outcome r = proc::run(suite_exe, args(a));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(masked_tsv(r.out), head + held + "# Total: 10 / 10\n");
    }
}

// grade-suite started in the background, its output in files of dir.
pid_t start(const std::vector<std::string>& a, const proc::TempDir& dir, int out_fd = -1) {
  std::vector<std::string> all = args(a);
  all.insert(all.begin(), suite_exe);
  std::vector<char*> argv;
  for (std::string& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string out = (dir / "out").string(), err = (dir / "err").string(), tmp = (dir / "tmp").string();
  // The temporary folder must be reachable by the programs' uid.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::create_directory(tmp);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    int o = out_fd >= 0 ? out_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(suite_exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

bool eventually(const std::function<bool()>& holds, double seconds = 10) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (holds()) return true;
  return holds();
}

// The parent-process id of pid, as the host sees it, or 0.
int parent_of(int pid) {
  std::string status = proc_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("\nPPid:\t");
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 7);
}

// Also with the init stopped, so that only its parent-death signal can end
// it: a change of ids clears that signal, and the init takes the run's ids.
TEST(Sandbox, HarnessKilledMidRunTakesTheProgramWithIt) {
  if (!namespaces()) GTEST_SKIP() << "the kernel refuses namespaces here, and the fallback does not hold this";
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the init stopped" : "the init running");
    proc::TempDir dir;
    proc::spit(dir / "tests", "1 10\n");
    const std::string name = unique_name("gkilled");
    pid_t pid = start({(dir / "tests").string(), "--", hostile, "sleep", name}, dir);
    ASSERT_TRUE(eventually([&] { return processes_named(name).size() == 2; })) << "the program and its daemon";
    // Seen from the host: an unprivileged uid, no capabilities.
    for (int p : processes_named(name)) {
      std::string status = proc_file("/proc/" + std::to_string(p) + "/status");
      std::size_t uid = status.find("\nUid:\t");
      ASSERT_NE(uid, std::string::npos);
      EXPECT_NE(status.substr(uid, 8), "\nUid:\t0\t") << status;
      EXPECT_NE(status.find("\nCapEff:\t0000000000000000\n"), std::string::npos) << status;
    }
    const int init = parent_of(processes_named(name).front());
    ASSERT_GT(init, 1);
    ASSERT_EQ(proc_file("/proc/" + std::to_string(init) + "/comm"), "init\n");
    if (stopped) {
      ASSERT_EQ(::kill(init, SIGSTOP), 0);
      ASSERT_TRUE(eventually(
          [&] { return proc_file("/proc/" + std::to_string(init) + "/stat").find(") T") != std::string::npos; }));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(eventually([&] { return processes_named(name).empty(); }, 5)) << "the program outlived the harness";
    auto init_alive = [&] {
      const std::string stat = proc_file("/proc/" + std::to_string(init) + "/stat");
      return stat.find("(init) ") != std::string::npos && stat.find(") Z") == std::string::npos;
    };
    const bool init_gone = eventually([&] { return !init_alive(); }, 5);
    EXPECT_TRUE(init_gone) << "the init outlived the harness";
    if (!init_gone) ::kill(init, SIGKILL);
  }
}

// A run's init killed from outside (what no program can do to it): that
// run's row is a judge error, the other tests are graded, the standings and
// the page are whole, and the exit status says a run was not judged; in
// each mode, and as an ordinary user's.
TEST(Sandbox, ASandboxThatFailsCostsItsRunOnly) {
  // Below /tmp: the program's path goes into --each-command, whose words
  // are split at spaces (TMPDIR may have one).
  proc::TempDir dir("/tmp");
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  fs::permissions(dir.path(), fs::perms::all);  // each mode writes its page there
  proc::spit(dir / "tests", "7 10\n1 10\n7 10\n");
  for (const char* file : {"a", "b"}) proc::spit(dir / file, "");
  for (const fs::path& p : {dir / "tests", dir / "a", dir / "b"}) fs::permissions(p, shared);
  // The programs where an ordinary uid reaches them (a build folder may lie
  // under a folder only root may enter).
  for (const std::string& from : {suite_exe, grador_exe, hostile, (fixtures / "no-stamp").string()}) {
    fs::copy_file(from, dir / fs::path(from).filename());
    fs::permissions(dir / fs::path(from).filename(), shared);
  }
  const std::string suite = (dir / "grade-suite").string(), program = (dir / "hostile").string();
  const std::vector<std::string> judges{"--grador", (dir / "GRADOR").string(), "--stampel",
                                        (dir / "no-stamp").string()};
  const std::string judge_error = "Judge error: the sandbox ended without a report";
  for (bool with_namespaces : {true, false})
    for (bool ordinary : {false, true}) {
      if (with_namespaces && !namespaces()) continue;
      if (ordinary && ::geteuid() != 0) continue;  // the test's own uid is the ordinary one
      SCOPED_TRACE(std::string(with_namespaces ? "with namespaces" : "without namespaces") +
                   (ordinary ? ", as an ordinary user" : ""));
      const std::string name = unique_name("ghang");
      // Kills the init of every run that hangs, until the grading ends.
      std::atomic<bool> done{false};
      std::set<int> killed;  // the inits killed (the killer's until it is joined)
      std::thread killer([&] {
        while (!done) {
          for (int p : processes_named(name)) {
            const int init = parent_of(p);
            // An init killed a moment ago may still be its program's parent.
            if (init > 1 && proc_file("/proc/" + std::to_string(init) + "/comm") == "init\n" &&
                ::kill(init, SIGKILL) == 0)
              killed.insert(init);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      const fs::path page_path = dir / (name + ".html");
      std::vector<std::string> a = judges;
      a.insert(a.end(), {"--tsv", "--html", page_path.string()});
      if (!with_namespaces) a.push_back("--no-namespaces");
      a.push_back((dir / "tests").string());
      std::vector<std::string> one = a, each = a;
      one.insert(one.end(), {"--", program, "hang", name});
      each.insert(each.end(),
                  {"--each-command", program + " hang " + name + " {}", (dir / "a").string(), (dir / "b").string()});
      proc::Place place;
      place.cwd = dir.path();
      if (ordinary) place.uid = 60999;
      proc::Outcome r = proc::run(suite, one, {}, 30, place);
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("the sandbox failed 1 run"), std::string::npos) << r.err;
      EXPECT_EQ(masked_tsv(r.out), head + held + "2\t1\t10\t0\t\t\t*\t*\t*\t\t" + judge_error +
                                       "\tjudge error\t\n3\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 20 / 30\n");
      EXPECT_NE(proc::slurp(page_path).find(judge_error), std::string::npos);
      proc::Outcome s = proc::run(suite, each, {}, 30, place);
      EXPECT_EQ(s.status, 3) << s.err;
      const std::string note = "\t20\t10\t0\t10\t" + judge_error + " on 1 of 3 tests\n";
      EXPECT_EQ(s.out, "rank\tprogram\ttotal\t1\t2\t3\tnote\n1\t" + (dir / "a").string() + note + "1\t" +
                           (dir / "b").string() + note + "# Out of: 30\n");
      const std::string page = proc::slurp(page_path);
      EXPECT_NE(page.find((dir / "a").string()), std::string::npos);
      EXPECT_NE(page.find((dir / "b").string()), std::string::npos);
      EXPECT_NE(page.find(judge_error), std::string::npos);
      done = true;
      killer.join();
      EXPECT_EQ(killed.size(), 3u) << "one run of each grading's test 2";
      EXPECT_TRUE(eventually([&] { return processes_named(name).empty(); }, 5)) << "a killed run's program is left";
    }
}

// The peak of a run that ends before the meter's first sample, or frees
// its memory before one, is its largest process's high-water mark: at least
// what it touched, never 0 for a program that ran.
TEST(Sandbox, PeakOfAShortRunIsAtLeastWhatItTouched) {
  struct Case {
    const char* name;
    std::vector<std::string> program;
    long long at_least_kib, below_kib;
  };
  // Its libraries and text, a few MiB, count too; and the kernel folds
  // into a process's high-water mark, at its exec, the size of the init
  // that started it (a copy of the harness: larger in a sanitizer's build).
  const Case cases[] = {
      {"touches 10 MiB, frees them and exits", {hostile, "touch-exit", "10"}, 10 * 1024, 34 * 1024},
      {"touches 40 MiB, frees them and exits", {hostile, "touch-exit", "40"}, 40 * 1024, 64 * 1024},
      {"answers at once", {hostile, "touch-exit", "0"}, 1, 24 * 1024},
  };
  for (const Case& c : cases)
    for (bool with_namespaces : {true, false}) {
      if (with_namespaces && !namespaces()) continue;
      SCOPED_TRACE(std::string(c.name) + (with_namespaces ? "" : " (without namespaces)"));
      proc::TempDir dir;
      proc::spit(dir / "tests", "7 10\n");
      std::vector<std::string> a{"--tsv"};
      if (!with_namespaces) a.push_back("--no-namespaces");
      a.push_back((dir / "tests").string());
      a.push_back("--");
      a.insert(a.end(), c.program.begin(), c.program.end());
      proc::Outcome r = proc::run(suite_exe, args(a), {}, 30);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::vector<std::string>> rows = fields(r.out);
      ASSERT_EQ(rows.size(), 3u) << r.out;
      ASSERT_EQ(rows[1].size(), 13u) << r.out;
      EXPECT_EQ(rows[1][10], "OK");
      const long long peak = std::stoll(rows[1][8]);
      EXPECT_GE(peak, c.at_least_kib);
      EXPECT_LT(peak, c.below_kib);
    }
}

TEST(Sandbox, SignalsStopTheRunKeepingTheRowsBefore) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1};
  for (bool with_namespaces : {true, false}) {
    if (with_namespaces && !namespaces()) continue;
    for (int sig : signals) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (with_namespaces ? "" : " (without namespaces)"));
      proc::TempDir dir;
      proc::spit(dir / "tests", "7 10\n1 10\n");
      const std::string name = unique_name("gsig");
      std::vector<std::string> a{(dir / "tests").string(), "--", hostile, "sleep", name};
      if (!with_namespaces) a.insert(a.begin(), "--no-namespaces");
      pid_t pid = start(a, dir);
      ASSERT_TRUE(eventually([&] { return processes_named(name).size() == 2; }));
      ::kill(pid, sig);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
      std::string out = proc::slurp(dir / "out");
      EXPECT_EQ(masked_table(out),
                "Test  Range  Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
                "   1  7..10     10       4      4  .........................  -         OK\n"
                "Total: 10 / 10 (partial: 1 of 2 tests)\n" +
                    default_summary + time_note);
      EXPECT_TRUE(processes_named(name).empty());
      EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the temporary folder was left behind";
    }
  }
}

TEST(Sandbox, ReaderGoneExits141) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  pid_t pid = start({(dir / "tests").string(), "--", naive.string()}, dir, fds[1]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 141);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace

// Python's memory failures, by the meter and by a refused allocation, are
// named as such (the interpreter's MemoryError alone would be exit 1).
TEST(Sandbox, PythonMemoryFailuresAreMemoryLimitExceeded) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  struct Row {
    const char* name;
    const char* code;
    const char* error_line;
    bool by_filter;  // known by the filter's report of the refused allocation
  };
  const Row rows[] = {
      {"a bytearray of 200 MB, filled, past a limit of 64M", "b = bytearray(200 * 10**6); print(7)", "", false},
      {"a bytearray of 1 TiB, refused by the kernel", "b = bytearray(2**40); print(7)", "MemoryError", true},
  };
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!GRADOR_FILTER_BUILT && row.by_filter) {
      std::cout << row.name << ": not checked, this build has no system-call filter\n";
      continue;
    }
    proc::Outcome r = proc::run(suite_exe, args({"--tsv", "--memory-limit", "64M", (dir / "tests").string(), "--",
                                                 "/usr/bin/python3", "-c", row.code}));
    std::vector<std::string> f = first_row(r.out);
    ASSERT_GE(f.size(), 13u) << r.out;
    EXPECT_EQ(f[10], "Memory limit exceeded");
    EXPECT_EQ(f[12], row.error_line);
  }
}

// The runs a job slot made ready ahead, started or not, and the inits left
// to be reaped later are all gone once grade-suite has exited, however the
// grading ended: none is orphaned to this process, which takes in every
// orphan of its tree.
TEST(Sandbox, RunsMadeReadyAheadLeaveNothingBehind) {
  if (!namespaces()) GTEST_SKIP() << "the kernel refuses namespaces here: no run is made ready ahead";
  int status;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  proc::TempDir dir;
  std::string tests;
  for (int i = 0; i < 10; i++) tests += "7 10\n";
  proc::spit(dir / "tests", tests);
  // A folder where test 1's kept input should go: the grading stops there,
  // with the slot's next runs made ready and never started.
  fs::create_directories(dir / "keep" / "1.in");
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int status;
  };
  const Row rows[] = {
      {"every test graded, one job", {"--jobs", "1"}, 0},
      {"every test graded, two jobs", {"--jobs", "2"}, 0},
      {"the grading stopped at its first test", {"--jobs", "1", "--keep", (dir / "keep").string()}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> a{"--tsv"};
    a.insert(a.end(), row.options.begin(), row.options.end());
    for (const char* s : {"", "--", "/bin/sh", "-c", "echo 7"}) a.push_back(*s != 0 ? s : (dir / "tests").string());
    proc::Outcome r = proc::run(suite_exe, args(a));
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(eventually([] {
      pid_t p;
      int s;
      while ((p = ::waitpid(-1, &s, WNOHANG)) > 0) {
      }
      return p < 0 && errno == ECHILD;
    })) << "a process of the grading outlived grade-suite";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}
