#include "sandbox/program.hpp"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"
#include "sandbox/filter.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/limits.hpp"

namespace grador::sandbox {

namespace {

// Sets standard input, output and error from the plan, the report channel as 3,
// the program's file as 4, the listener channel as 5 and the control channel as
// 6, all closed by a successful exec, and leaves nothing else open. The plan's
// descriptors are renumbered to match.
void take_descriptors(Plan& p) {
  // The copies lie above every descriptor the dup2 calls below overwrite.
  int in = ::fcntl(p.in, F_DUPFD, 10), out = ::fcntl(p.out, F_DUPFD, 10);
  int err = ::fcntl(p.err, F_DUPFD, 10), report = ::fcntl(p.report, F_DUPFD, 10);
  int file = p.program_fd >= 0 ? ::fcntl(p.program_fd, F_DUPFD, 10) : -1;
  int channel = p.listener_channel >= 0 ? ::fcntl(p.listener_channel, F_DUPFD, 10) : -1;
  int control = ::fcntl(p.control, F_DUPFD, 10);
  if (in < 0 || out < 0 || err < 0 || report < 0 || (p.program_fd >= 0 && file < 0) ||
      (p.listener_channel >= 0 && channel < 0) || control < 0)
    report_and_exit(p.report, "dup");
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup3(report, 3, O_CLOEXEC) < 0 ||
      (file >= 0 && ::dup3(file, 4, O_CLOEXEC) < 0) || (channel >= 0 && ::dup3(channel, 5, O_CLOEXEC) < 0) ||
      ::dup3(control, 6, O_CLOEXEC) < 0)
    report_and_exit(p.report, "dup2");
  p.report = 3;
  p.program_fd = file >= 0 ? 4 : -1;
  p.listener_channel = channel >= 0 ? 5 : -1;
  p.control = 6;
  if (::close_range(7, ~0u, 0) != 0) report_and_exit(p.report, "close_range");
}

int run_program_process(void* plan) { exec_program(*static_cast<Plan*>(plan)); }

}  // namespace

pid_t start_program(Plan& p) {
  // No copy of the init's address space is made, nor torn down at the exec,
  // nor left write-protected in the init (what that saves a quick test: the
  // README's performance section). The program's process writes to its own
  // stack and, of the shared memory, only the plan's renumbered descriptors,
  // restored here while the init is still its one user.
  constexpr std::size_t stack_size = 256 * 1024;
  void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  const int report = p.report, file = p.program_fd, channel = p.listener_channel, control = p.control;
  pid_t pid =
      ::clone(run_program_process, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &p);
  int saved = errno;
  p.report = report;
  p.program_fd = file;
  p.listener_channel = channel;
  p.control = control;
  ::munmap(stack, stack_size);
  errno = saved;
  return pid;
}

namespace {

// An empty keyring made for the run replaces the inherited one, so that no key
// of the harness's is reachable (a kernel without keyrings has none to reach);
// then the filter, which blocks the keyring calls, is loaded and its listener
// handed to the init, which answers the calls it reports.
void join_keyring_and_load_filter(const Plan& p) {
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != ENOSYS)
    report_and_exit(p.report, "join an empty keyring");
  int listener = load_filter(p.filter, p.listener_channel >= 0);
  if (listener < 0) report_and_exit(p.report, "seccomp");
  if (listener > 0) {
    if (!send_fd(p.listener_channel, listener)) report_and_exit(p.report, "hand over the filter's listener");
    ::close(listener);
  }
}

// Ready: the harness's start ('r') is the last wait before the exec, and
// the start message its last word; anything else (a stop, the harness gone)
// ends the run unstarted. A binary runs from the descriptor the init opened,
// so that it need not be reachable at its path by the program's uid; a
// script's interpreter opens it by its path. A failed exec is reported.
[[noreturn]] void exec_when_started(const Plan& p) {
  char start = 0;
  ssize_t got;
  do got = ::read(p.control, &start, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1 || start != 'r') ::_exit(127);
  Message started;
  started.kind = 'S';
  started.missing = p.missing;
  started.value = static_cast<int>(::syscall(SYS_getpid));
  send_message(p.report, started);
  if (p.program_fd >= 0)
    ::syscall(SYS_execveat, p.program_fd, "", p.argv.data(), p.envp.data(), AT_EMPTY_PATH);
  else
    ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  Message m;
  m.kind = 'E';
  m.value = errno;
  send_message(p.report, m);
  ::_exit(127);
}

}  // namespace

void exec_program(Plan& p) {
  sigset_t none;
  sigemptyset(&none);
  if (default_signals() != 0 || mask_signals(none) != 0) report_and_exit(p.report, "signals");
  // The program takes a process group of its own, under the init's sid, which
  // has no controlling terminal.
  if (::setpgid(0, 0) != 0) report_and_exit(p.report, "setpgid");
  take_descriptors(p);
  become_program(p);
  if (::chdir(p.cwd.c_str()) != 0) report_and_exit(p.report, "chdir");
  apply_rlimits(p);
  drop_capabilities(p);
  join_keyring_and_load_filter(p);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) report_and_exit(p.report, "pdeathsig");
  exec_when_started(p);
}

}  // namespace grador::sandbox
