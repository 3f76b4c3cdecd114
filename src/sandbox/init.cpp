#include "sandbox/init.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"
#include "sandbox/filesystem.hpp"
#include "sandbox/filter.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/limits.hpp"
#include "sandbox/meter.hpp"
#include "sandbox/namespaces.hpp"
#include "sandbox/program.hpp"

namespace grador::sandbox {

namespace {

// Waits for the harness's go; end of file means it died before the death
// signal was armed.
void wait_for_go(const Plan& p) {
  char go = 0;
  ssize_t got;
  do got = ::read(p.control, &go, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
}

// The init dies with the harness: its parent-death signal is SIGKILL. A
// change of its ids clears that signal, so it is set again after one; and
// a harness that died before it was set sent none, so the init then looks
// whether the harness is still there: its end of the control channel still
// open (an init of a PID namespace has no parent in it for getppid() to
// name) and, without a PID namespace, its parent still the harness.
void die_with_harness(const Plan& p) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) report_and_exit(p.report, "pdeathsig");
  pollfd control{p.control, POLLRDHUP, 0};
  if (::poll(&control, 1, 0) < 0) report_and_exit(p.report, "poll the control channel");
  if ((control.revents & (POLLRDHUP | POLLHUP)) != 0 || (!p.namespaces && ::getppid() != p.harness)) ::_exit(127);
}

// Blanks the harness's command line and environment in the init's copy of
// its memory, and names the init "init": /proc/1 shows nothing of the
// harness (its environment needs ptrace rights anyway).
void hide_command_line(const Plan& p) {
  if (p.args_area != nullptr) std::memset(p.args_area, 0, p.args_size);
  if (p.env_area != nullptr) std::memset(p.env_area, 0, p.env_size);
  if (p.args_area != nullptr && p.args_size > 4) std::memcpy(p.args_area, "init", 4);
  if (::prctl(PR_SET_NAME, "init", 0, 0, 0) != 0) report_and_exit(p.report, "name the init");
}

// Moves out of the harness's process group and, where the harness's sid
// may have a controlling terminal, under a sid of its own (setsid) too: no
// run reaches a terminal (through /dev/tty, which in the fallback is the
// host's). The harness tells (Plan::terminal), since the init may already
// stand in a skeleton's root, whose /dev has no tty to ask. A sid of its own
// costs a run a scheduler autogroup; a harness's worker leaves the
// terminal's sid once for all its runs, and theirs then need only a process
// group.
void leave_terminal(const Plan& p) {
  if (!p.terminal) {
    if (::setpgid(0, 0) != 0) report_and_exit(p.report, "setpgid");
  } else if (::setsid() < 0) {
    report_and_exit(p.report, "setsid");
  }
}

// Kills every process of the namespace (the init itself is immune to a
// signal it sends) and reaps them.
void kill_namespace() {
  ::kill(-1, SIGKILL);
  int status;
  while (::waitpid(-1, &status, __WALL) > 0 || errno == EINTR) {
  }
}

// Kills the pids listed in the file fd (the subreaper's children); tells
// whether there was one.
bool kill_listed(int fd) {
  char buf[4096];
  ssize_t n;
  long pid = 0;
  bool digits = false, any = false;
  auto kill_one = [&] {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    pid = 0;
    digits = false;
    any = true;
  };
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        digits = true;
      } else if (digits) {
        kill_one();
      }
    }
  if (digits) kill_one();
  return any;
}

// Without a PID namespace: kills the program's group and every process the
// init has as a child (the subreaper's orphans included) until none is left.
void kill_children_fallback(pid_t program) {
  ::kill(-program, SIGKILL);
  char path[64];
  append(decimal(static_cast<unsigned long long>(::syscall(SYS_gettid)), append(path, "/proc/self/task/")),
         "/children");
  for (;;) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      kill_listed(fd);
      ::close(fd);
    }
    int status;
    if (::waitpid(-1, &status, __WALL) < 0 && errno == ECHILD) break;
  }
}

// The init shares the run's core with the program. Given a scheduler slice
// far shorter than the program's, it preempts a busy program as soon as it
// wakes to measure (Linux 6.12's scheduler lets a shorter slice preempt),
// not when the program's slice ends. An older kernel refuses the slice, and
// the init then wakes as any task does. Its nice stays as the harness set it.
void take_short_slice() {
  struct {
    std::uint32_t size = 56;  // SCHED_ATTR_SIZE_VER1
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 100000, deadline = 0, period = 0;  // runtime: the slice, in ns
    std::uint32_t util_min = 0, util_max = 0;
  } attr;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) attr.nice = nice;
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

long long now_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000ll + t.tv_nsec / 1000;
}

// A Sampler takes the init's measurements of a running program.
//
// The run is pinned to one core, so its memory grows no faster than one
// core can fault pages in (fill_rate leaves room above what one core was
// measured to fill: the README's memory section)
// and its CPU time no faster than the clock. Each sample is scheduled for
// when the run could first pass a limit at those rates, between 0.25 and
// 50 ms away: a run far from its limits is measured rarely, one near them
// every quarter of a millisecond; the first samples come 1, 2, 4, ... ms
// apart, so that a short run is measured too.
//
// What is counted (meter.hpp) is, for a run of one process, its own pages (the
// lower sum, read cheaply: it shares none of them with any process outside the
// run); for a run of several, the exact sum, whose proportional set sizes
// divide what they share. The exact read walks the page tables (its cost grows
// with the memory mapped), so it is made only when the cheap upper sum passes
// the limit, or could hold a new peak and the last exact read cost no more than
// a tenth of the time since; past half the limit, with the run's processes
// stopped (SIGSTOP, then SIGCONT) for its duration.
class Sampler {
 public:
  // The first sample comes when the run could first pass a limit, at most
  // a millisecond after the start: a run that ends sooner is not measured
  // at all (a read of the run is a large part of a quick run's cost: the
  // README's performance section).
  Sampler(const Plan& p, const MeterPlan& m) : p_(p), m_(m) {
    next_ = now_us() + std::clamp(std::min({p_.memory_limit / fill_rate_per_us, p_.cpu_limit_us, longest_us_}),
                                  shortest_us, longest_us_);
  }

  // Measures now; 'M' or 'C' when the run has passed a limit, else 0.
  char sample() {
    long long t = now_us();
    Usage upper = measure(m_, true);
    high_water_ = std::max(high_water_, upper.high_water);
    const long long cpu = cpu_us(upper.cpu_us);
    if (cpu > p_.cpu_limit_us) return 'C';
    if (t >= objects_due_) count_objects(t, upper);
    const long long memory = memory_now(t, upper);
    if (memory > p_.memory_limit) return 'M';
    long long memory_left_us = (p_.memory_limit - memory) / fill_rate_per_us;
    long long cpu_left_us = p_.cpu_limit_us - cpu;
    next_ = now_us() + std::clamp(std::min({memory_left_us, cpu_left_us, longest_us_}), shortest_us, 50000ll);
    longest_us_ = std::min(2 * longest_us_, 50000ll);
    return 0;
  }
  // Tells the time until the next sample is due (zero: now).
  timespec due_in() const {
    long long us = std::max(0ll, next_ - now_us());
    return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  }
  bool due() const { return next_ <= now_us(); }
  long long peak() const { return peak_; }
  // Returns the largest high-water mark of a process seen at a sample.
  long long high_water() const { return high_water_; }

  // A process of the run set SIGCHLD's disposition: it may let the kernel
  // reap its children (SIG_IGN, SA_NOCLDWAIT), whose CPU time then reaches
  // no one's rusage. From now on the run's CPU time is bounded by its core's
  // instead: every process of the run is pinned to that core (and none may
  // leave it), so what the core ran beyond the init since now, added to the
  // tree's time now, is at least the run's. Other work on the core (the
  // harness reading the output, other processes of the machine) counts too:
  // an upper bound. A run on no core of its own keeps the exact count.
  void bound_by_core() {
    if (by_core_ || p_.cpu < 0) return;
    const long long core = meter::core_busy_us(m_.proc, p_.cpu, m_.clock_ticks);
    if (core < 0) return;
    by_core_ = true;
    base_core_us_ = core;
    base_init_us_ = init_cpu_us();
    base_cpu_us_ = measure(m_, true).cpu_us;
  }
  // Gives the run's CPU time, given the tree's exact count now.
  long long cpu_us(long long exact) const {
    if (!by_core_) return exact;
    const long long core = meter::core_busy_us(m_.proc, p_.cpu, m_.clock_ticks);
    return std::max(exact, base_cpu_us_ + (core - base_core_us_) - (init_cpu_us() - base_init_us_));
  }

 private:
  // The kernel's objects (mappings, epoll watches) are counted again when the
  // run could first pass the limit making them: a system call each on its one
  // core (meter.hpp), object_rate_per_us leaving room above the rate measured.
  // A count of several processes, or one that took long (a count reads each
  // object), is made with the run stopped: the init has no more of the run's
  // core than any one of its processes, as an ordinary user's (as root its
  // priority is raised).
  void count_objects(long long t, const Usage& upper) {
    bool freeze = p_.namespaces && (upper.processes > 1 || objects_cost_ >= 1000);
    if (freeze) stop_run();
    objects_ = meter::kernel_objects(m_.proc, m_.whole_namespace);
    if (freeze) ::kill(-1, SIGCONT);
    const long long done = now_us();
    objects_cost_ = done - t;
    objects_due_ = done + std::clamp((p_.memory_limit - upper.memory_bytes - objects_) / object_rate_per_us,
                                     shortest_us, 60000000ll);
  }
  // Gives the run's memory now, from the upper sum measured at t: for a run of
  // one process, its lower sum; for a run of several, the upper sum, or the
  // exact one when the upper passes the limit or could hold a new peak and the
  // last exact read cost no more than a tenth of the time since. The peak
  // follows what is known exactly.
  long long memory_now(long long t, const Usage& upper) {
    long long memory = upper.memory_bytes + objects_;
    if (upper.processes <= 1) {
      memory = upper.lower_bytes + objects_;
      peak_ = std::max(peak_, memory);
    } else if (memory > p_.memory_limit || (memory > peak_ && t - last_exact_ >= 10 * exact_cost_)) {
      long long start = now_us();
      // The run is stopped while it is read: the walk yields to a process
      // that maps memory (and waits for one that changes its mappings),
      // which would otherwise run on unmeasured for as long as the walk
      // takes, and a walk of many mappings takes long.
      bool freeze = p_.namespaces;
      if (freeze) stop_run();
      memory = measure(m_, false).memory_bytes + objects_;
      if (freeze) ::kill(-1, SIGCONT);
      exact_cost_ = now_us() - start;
      last_exact_ = start;
      peak_ = std::max(peak_, memory);
    }
    return memory;
  }
  // Stops every process of the run (SIGSTOP) and waits until each has: a
  // process stops only once it runs again, and on the run's one core the others
  // would go on meanwhile. It waits at most 100 ms, for a process that cannot
  // stop (in an uninterruptible sleep).
  void stop_run() {
    ::kill(-1, SIGSTOP);
    const timespec pause{0, 100000};
    for (int i = 0; i < 1000 && !meter::all_stopped(m_.proc, m_.whole_namespace); i++) ::nanosleep(&pause, nullptr);
  }

  static constexpr long long fill_rate_per_us = 8 * 1024;  // 8 GiB/s
  static constexpr long long shortest_us = 250;
  static constexpr long long object_rate_per_us = 2 * meter::object_bytes;
  const Plan& p_;
  const MeterPlan& m_;
  // Reads the init's own user and system time.
  static long long init_cpu_us() {
    rusage ru{};
    if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return meter::rusage_us(ru);
  }

  long long peak_ = 0, high_water_ = 0, last_exact_ = 0, exact_cost_ = 0, next_ = 0;
  bool by_core_ = false;
  long long base_core_us_ = 0, base_init_us_ = 0, base_cpu_us_ = 0;
  // The kernel objects' bytes at the last count, what it cost, and when the
  // next is due (the first when the run could first pass the limit).
  long long objects_ = 0, objects_cost_ = 0,
            objects_due_ = now_us() + std::max(p_.memory_limit / object_rate_per_us, shortest_us);
  long long longest_us_ = 1000;  // doubles a sample: a short run is seen too
};

// Waits until the program has exited (its wait status in *status, true),
// the harness asks to stop or has gone, or the run passes its memory or CPU
// limit (*limit 'M' or 'C') (false). Other children are reaped as they end;
// the calls the filter reports on listener are let go on, the most one of
// them asked for in *largest_request.
bool wait_for_program(const Plan& p, int sfd, int listener, pid_t program, Sampler& sampler, int* status, char* limit,
                      long long* largest_request) {
  for (;;) {
    if (sampler.due() && (*limit = sampler.sample()) != 0) return false;
    pollfd fds[3] = {{sfd, POLLIN, 0}, {p.control, POLLIN, 0}, {listener, POLLIN, 0}};
    timespec wait = sampler.due_in();
    int n = ::ppoll(fds, 3, &wait, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      report_and_exit(p.report, "poll");
    }
    if (n == 0) continue;
    if (fds[1].revents != 0) return false;
    if ((fds[2].revents & POLLIN) != 0) {
      Reported call = answer_reported_call(listener);
      *largest_request = std::max(*largest_request, call.asked);
      if (call.sets_sigchld) sampler.bound_by_core();
    }
    // Hung up once no process of the filter is left (the program exiting):
    // it stays so, and is no more to wait on.
    if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) listener = -1;
    signalfd_siginfo info;
    while (::read(sfd, &info, sizeof info) > 0) {
    }
    bool exited = false;
    int s;
    for (pid_t w; (w = ::waitpid(-1, &s, WNOHANG | __WALL)) > 0;)
      if (w == program) *status = s, exited = true;
    if (exited) return true;
  }
}

// Adds the user and system time of every reaped child, in microseconds: with
// every process of the run reaped, the whole tree's; and the most any of them
// held resident (ru_maxrss: each process's high-water mark from its exec on,
// the children it reaped included), in KiB.
void measure_reaped(const Plan& p, Message* end) {
  rusage ru{};
  if (::getrusage(RUSAGE_CHILDREN, &ru) != 0) report_and_exit(p.report, "getrusage");
  end->cpu_us = meter::rusage_us(ru);
  end->high_water_kib = std::max(end->high_water_kib, static_cast<long long>(ru.ru_maxrss));
}

// Plans where the init sees the run: its /proc (the run's own, or the host's
// when the kernel refused one), its tmpfs, its sockets and SysV segments.
MeterPlan meter_plan(const Plan& p, unsigned missing) {
  MeterPlan m;
  m.proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m.proc < 0) report_and_exit(p.report, "open /proc");
  m.whole_namespace = p.namespaces && (missing & missing_proc) == 0;
  if (p.namespaces) {
    m.tmpfs[0] = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m.tmpfs[1] = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m.tmpfs[0] < 0 || m.tmpfs[1] < 0) report_and_exit(p.report, "open /tmp and /dev/shm");
  }
  m.unix_sockets = p.namespaces;
  m.sysv = p.namespaces;
  m.clock_ticks = p.clock_ticks;
  return m;
}

// Leaves only the run's descriptors open: the program's standard streams, the
// control and report channels and the filter's listener's channel; the init
// dies with the harness.
void keep_only_the_runs_descriptors(const Plan& p) {
  die_with_harness(p);
  int keep[7] = {p.in, p.out, p.err, p.control, p.report};
  std::size_t kept = 5;
  if (p.listener_receiver >= 0) {
    keep[kept++] = p.listener_channel;
    keep[kept++] = p.listener_receiver;
  }
  if (close_all_but(keep, kept) != 0) report_and_exit(p.report, "close_range");
}

// The harness's copy becomes the run's init: nothing of the harness's in
// /proc, every signal's default disposition, no terminal, not dumpable.
void become_init(const Plan& p) {
  hide_command_line(p);
  if (default_signals() != 0) report_and_exit(p.report, "signals");
  leave_terminal(p);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) report_and_exit(p.report, "dumpable");
}

// Sets up the run's namespaces: opens the program's files, takes the run's ids,
// sets up the filesystem, the namespace's limits and the loopback; returns the
// protections refused.
unsigned set_up_namespaces(Plan& p) {
  open_program_files(p);  // still with the harness's uid, which owns what the harness may reach
  take_ids_in_namespace(p);
  // The change of ids (as root) cleared the death signal and set the
  // dumpable flag back to the system's default.
  die_with_harness(p);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) report_and_exit(p.report, "dumpable");
  unsigned missing = set_up_filesystem(p);
  missing |= limit_user_namespaces();
  return missing | bring_up_loopback();
}

// Without namespaces the init becomes a subreaper, opens the program's files,
// and sets its pid in the program's filter, which refuses every signal to it.
unsigned set_up_fallback(Plan& p) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_and_exit(p.report, "subreaper");
  open_program_files(p);
  if (!p.filter.empty() && guard_init(p.filter, static_cast<pid_t>(::syscall(SYS_getpid))) == 0) {
    errno = EINVAL;
    report_and_exit(p.report, "set the init's pid in the filter");
  }
  return 0;
}

// Blocks SIGCHLD, to be read from the descriptor returned.
int signal_fd_of_children(const Plan& p) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  if (mask_signals(chld) != 0) report_and_exit(p.report, "sigprocmask");
  int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) report_and_exit(p.report, "signalfd");
  return sfd;
}

// Starts the program's process: it makes itself ready and waits for the
// harness's start, which it reports; the init waits (CLONE_VFORK) until the
// program has exec'd or failed to: its measuring starts at the program's own
// image, never at the copy of the harness's memory a fork makes. Gives its pid,
// and the filter's listener it handed over (-1 for none); closes the program's
// standard streams here.
pid_t start_the_program(Plan& p, int* listener) {
  pid_t program = start_program(p);
  if (program < 0) report_and_exit(p.report, "fork");
  take_short_slice();
  *listener = -1;
  if (p.listener_receiver >= 0) {
    ::close(p.listener_channel);
    // The listener was handed over before the exec (the init resumes only then:
    // CLONE_VFORK), or none when the program's process failed before.
    *listener = receive_fd(p.listener_receiver, MSG_DONTWAIT);
    ::close(p.listener_receiver);
  }
  ::close(p.in);
  ::close(p.out);
  ::close(p.err);
  return program;
}

// Watches the run to its end, kills and reaps what is left of it, and
// gives its report.
Message watch_the_run(const Plan& p, const MeterPlan& meter, int sfd, pid_t program, int listener) {
  Message end;
  end.kind = 'R';
  end.missing = p.missing;
  Sampler sampler(p, meter);
  wait_for_program(p, sfd, listener, program, sampler, &end.value, &end.limit, &end.largest_request);
  if (p.namespaces)
    kill_namespace();
  else
    kill_children_fallback(program);
  // Every process of the run is gone, and so is every socket it held open;
  // what is left in a slot's network lives on only in a cycle of sockets
  // sent over one another (SCM_RIGHTS), until the kernel's collector runs.
  // (Unreadable counts as left: then the namespace is not known empty.)
  if (p.shared_network) {
    int left = meter::entries_listed(meter.proc, "self/net/unix");
    end.sockets_left = left < 0 ? 1 : left;
  }
  // What is left in a slot's IPC namespace is a SysV shared memory segment
  // that was not removed: the filter refuses every other kind of object.
  if (p.shared_ipc) {
    int left = meter::entries_listed(meter.proc, "sysvipc/shm");
    end.segments_left = left < 0 ? 1 : left;
  }
  end.peak_kib = sampler.peak() / 1024;
  end.high_water_kib = sampler.high_water() / 1024;
  measure_reaped(p, &end);
  end.cpu_us = sampler.cpu_us(end.cpu_us);
  return end;
}

}  // namespace

void init_main(Plan& p) {
  keep_only_the_runs_descriptors(p);
  wait_for_go(p);
  become_init(p);
  unsigned missing = p.namespaces ? set_up_namespaces(p) : set_up_fallback(p);
  pin_to_core(p);
  if (p.filter.empty()) missing |= missing_filter;
  p.missing = missing;
  const MeterPlan meter = meter_plan(p, missing);
  const int sfd = signal_fd_of_children(p);
  int listener = -1;
  const pid_t program = start_the_program(p, &listener);
  send_message(p.report, watch_the_run(p, meter, sfd, program, listener));
  // The kernel tears the run's namespaces down in the init's exit, on the
  // core the slot's next run may already use: at the nice of any process
  // (raising it is always allowed), not at the samples' -20. The report
  // is sent: a refusal has no one left to tell, and costs only time.
  ::setpriority(PRIO_PROCESS, 0, 0);
  ::_exit(0);
}

}  // namespace grador::sandbox
