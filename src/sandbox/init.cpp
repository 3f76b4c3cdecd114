#include "sandbox/init.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"
#include "sandbox/filesystem.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/limits.hpp"
#include "sandbox/namespaces.hpp"
#include "sandbox/program.hpp"

namespace grador::suite {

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

// Blanks the harness's command line and environment in the init's copy of
// its memory, and names the init "init": /proc/1 shows nothing of the
// harness (its environment needs ptrace rights anyway).
void hide_command_line(const Plan& p) {
  if (p.args_area != nullptr) std::memset(p.args_area, 0, p.args_size);
  if (p.env_area != nullptr) std::memset(p.env_area, 0, p.env_size);
  if (p.args_area != nullptr && p.args_size > 4) std::memcpy(p.args_area, "init", 4);
  if (::prctl(PR_SET_NAME, "init", 0, 0, 0) != 0) fail(p.report, "name the init");
}

// Kills every process of the namespace (the init itself is immune to a
// signal it sends) and reaps them.
void kill_namespace() {
  ::kill(-1, SIGKILL);
  int status;
  while (::waitpid(-1, &status, __WALL) > 0 || errno == EINTR) {
  }
}

// Kills the pids listed in the file fd (the subreaper's children); whether
// there was one.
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

// Waits until the program has exited (its wait status in *status, true) or
// the harness asks to stop or has gone (false). Other children are reaped
// as they end.
bool wait_for_program(const Plan& p, int sfd, pid_t program, int* status) {
  for (;;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {p.control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail(p.report, "poll");
    }
    if (fds[1].revents != 0) return false;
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

// User and system time of every reaped child, in microseconds, and the
// largest peak resident set among them.
void measure(const Plan& p, Message* end) {
  rusage ru{};
  if (::getrusage(RUSAGE_CHILDREN, &ru) != 0) fail(p.report, "getrusage");
  end->cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000ll + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  end->peak_kib = ru.ru_maxrss;
}

}  // namespace

void init_main(Plan& p) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(p.report, "pdeathsig");
  int keep[] = {p.in, p.out, p.err, p.control, p.report};
  if (close_all_but(keep, 5) != 0) fail(p.report, "close_range");
  wait_for_go(p);
  hide_command_line(p);
  if (default_signals() != 0) fail(p.report, "signals");
  if (::setsid() < 0) fail(p.report, "setsid");
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) fail(p.report, "dumpable");
  unsigned missing = 0;
  if (p.namespaces) {
    open_program_files(p);  // still with the harness's uid, which owns what the harness may reach
    take_ids_in_namespace(p);
    missing |= set_up_filesystem(p);
    missing |= limit_user_namespaces();
    missing |= bring_up_loopback();
  } else {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) fail(p.report, "subreaper");
    open_program_files(p);
  }
  pin_to_core(p);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  if (mask_signals(chld) != 0) fail(p.report, "sigprocmask");
  int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) fail(p.report, "signalfd");

  Message started;
  started.kind = 'S';
  started.missing = missing;
  send_message(p.report, started);
  pid_t program = clone_process(0);
  if (program < 0) fail(p.report, "fork");
  if (program == 0) exec_program(p);
  ::close(p.in);
  ::close(p.out);
  ::close(p.err);

  Message end;
  end.kind = 'R';
  end.missing = missing;
  wait_for_program(p, sfd, program, &end.value);
  if (p.namespaces)
    kill_namespace();
  else
    kill_children_fallback(program);
  measure(p, &end);
  send_message(p.report, end);
  ::_exit(0);
}

}  // namespace grador::suite
