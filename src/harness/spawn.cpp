/*
 * Starts a program with posix_spawn, collects its standard output through a pipe and turns its
 * wait status into a Trusted. start_trusted prepares the descriptors and spawns; finish_trusted
 * drains the pipe, then reaps. That order matters: a child blocked on a full pipe would never exit
 * to be waited for. Between the two calls a TrustedProcess owns the child through pid_, and a move
 * hands that ownership on by leaving -1 behind, so one object at most kills or reaps it.
 */
#include "harness/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sandbox/fd.hpp"

namespace grador::harness {

namespace {

// Starts path with argv, its descriptors 0, 1, 2 (and 3 unless -1) from
// fds, nothing else open, every signal at its default and none blocked: 0
// with *pid, or the error of the first call that failed.
int spawn(const std::string& path, std::vector<char*>& argv, const int (&fds)[4], pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return e;
  if (int e = ::posix_spawnattr_init(&attr); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  int e = 0;
  const int given = fds[3] >= 0 ? 4 : 3;
  // dup2 clears close-on-exec on the copy, so descriptors 0 to 3 survive the exec although their
  // sources do not.
  for (int fd = 0; fd < given && e == 0; fd++) e = ::posix_spawn_file_actions_adddup2(&actions, fds[fd], fd);
  // File actions run in the order added: closing before the dup2 calls would destroy their
  // sources, which lie at 10 or above.
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions, given);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (e == 0) e = ::posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  if (e == 0) e = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e == 0) e = ::posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  return e;
}

// Reads pid's output from out into t->output (its first MiB) until the
// pipe closes, killing pid at the deadline, seconds from now (t->timed_out),
// or when interrupt_fd becomes readable (t->interrupted).
void read_output(pid_t pid, int out, double seconds, int interrupt_fd, Trusted* t) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  char buf[4096];
  for (bool open = true, killed = false; open;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0 && !killed) {
      t->timed_out = true;
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // poll skips a negative descriptor. The interrupt descriptor may stay readable, so watching it
    // after the kill would make the loop spin.
    pollfd fds[2] = {{out, POLLIN, 0}, {killed ? -1 : interrupt_fd, POLLIN, 0}};
    // Rounds up the truncated milliseconds: 1.9 ms left gives 1, and waits 2. Once the child is
    // killed, it waits without limit for the pipe to close.
    int n = ::poll(fds, 2, killed ? -1 : static_cast<int>(left) + 1);
    if (n < 0 && errno != EINTR) break;
    // A timeout or a signal goes round again; the deadline is fixed, so repeated signals do not
    // extend it.
    if (n <= 0) continue;
    if (fds[1].revents != 0) {
      t->interrupted = true;
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (fds[0].revents != 0) {
      ssize_t got = ::read(out, buf, sizeof buf);
      // Tests the size before appending, so the last chunk may pass the cap: 1048575 bytes held
      // plus 4096 read makes 1052671. Later output is still read, and dropped, so that the child
      // does not block.
      if (got > 0 && t->output.size() < (1u << 20)) t->output.append(buf, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) open = false;
    }
  }
}

// Waits for pid to end and returns its wait status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

TrustedProcess::TrustedProcess(TrustedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)), result_(std::move(other.result_)) {}

TrustedProcess& TrustedProcess::operator=(TrustedProcess&& other) noexcept {
  if (this != &other) {
    // Takes over the current child, if there is one; its destructor kills and reaps that child at
    // the end of this block.
    TrustedProcess gone(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
    result_ = std::move(other.result_);
  }
  return *this;
}

TrustedProcess::~TrustedProcess() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  reap(pid_);
}

TrustedProcess start_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3) {
  TrustedProcess p;
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  sandbox::Fd out_w, null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) {
    p.result_.error = std::strerror(errno);
    return p;
  }
  if (sandbox::Result<> made = sandbox::make_pipe(p.output_, out_w); !made.ok()) {
    p.result_.error = std::strerror(made.failure().error);
    return p;
  }
  int in = stdin_fd >= 0 ? stdin_fd : null_fd.get();
  // Copies every descriptor given above the standard ones, so that no dup2
  // below overwrites another's source.
  sandbox::Fd in_fd(::fcntl(in, F_DUPFD_CLOEXEC, 10)), o_fd(::fcntl(out_w.get(), F_DUPFD_CLOEXEC, 10)),
      e_fd(::fcntl(null_fd.get(), F_DUPFD_CLOEXEC, 10)), x_fd(fd3 >= 0 ? ::fcntl(fd3, F_DUPFD_CLOEXEC, 10) : -1);
  if (!in_fd || !o_fd || !e_fd || (fd3 >= 0 && !x_fd)) {
    p.result_.error = std::strerror(errno);
    return p;
  }
  int failed = spawn(path, cargv, {in_fd.get(), o_fd.get(), e_fd.get(), x_fd.get()}, &p.pid_);
  if (failed != 0) {
    // A failed posix_spawn leaves the pid unspecified, and the destructor would kill whatever it
    // named.
    p.pid_ = -1;
    p.result_.error = std::strerror(failed);
    return p;
  }
  p.result_.started = true;
  return p;  // out_w and o_fd close: the child's copy is the only writer left
}

Trusted finish_trusted(TrustedProcess& p, double seconds, int interrupt_fd) {
  Trusted t = std::move(p.result_);
  if (!t.started) return t;
  read_output(p.pid_, p.output_.get(), seconds, interrupt_fd, &t);
  // Clears pid_ as it reaps, so the destructor cannot later signal a process that reuses the
  // number.
  const int status = reap(std::exchange(p.pid_, -1));
  if (WIFEXITED(status)) t.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) t.signal = WTERMSIG(status);
  return t;
}

Trusted run_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3,
                    double seconds, int interrupt_fd) {
  TrustedProcess p = start_trusted(path, argv, stdin_fd, fd3);
  return finish_trusted(p, seconds, interrupt_fd);
}

}  // namespace grador::harness
