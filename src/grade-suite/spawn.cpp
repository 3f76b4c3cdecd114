/*
 * Finds a program along PATH and runs one under a deadline, collecting its standard output through
 * a pipe. The child puts its descriptors in place and execs; the parent polls the pipe and the
 * interrupt descriptor, kills the child on timeout or interrupt, and reaps it once the pipe has
 * ended.
 */
#include "grade-suite/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "grade-suite/fd.hpp"

namespace grador::suite {

namespace {

bool executable(const std::string& path) {
  struct stat st {};
  // Folders usually have the execute bit as well, hence the test for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // The <= lets an empty last entry count: "/bin:" also searches ".", as an empty entry means the
  // current folder.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate)) return candidate;
    at = colon + 1;
  }
  return {};
}

Trusted run_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3,
                    double seconds, int interrupt_fd) {
  Trusted t;
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  // These pointers lead into args, which must stay unchanged until the exec.
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  Fd out_r, out_w, null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!make_pipe(out_r, out_w) || !null_fd) {
    t.error = std::strerror(errno);
    return t;
  }
  int in = stdin_fd >= 0 ? stdin_fd : null_fd.get();
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    t.error = std::strerror(errno);
    return t;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // If the parent died before prctl took hold, no death signal would come; a changed parent pid
    // reveals that.
    if (::getppid() != parent) ::_exit(127);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive an exec, so both are reset for the new program.
    for (int s = 1; s < NSIG; s++)
      if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Above the descriptors dup2 overwrites, then into place.
    int i = ::fcntl(in, F_DUPFD, 10), o = ::fcntl(out_w.get(), F_DUPFD, 10), e = ::fcntl(null_fd.get(), F_DUPFD, 10);
    int x = fd3 >= 0 ? ::fcntl(fd3, F_DUPFD, 10) : -1;
    if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    // The caller's fd3 appears as descriptor 3 in the program; dup2 leaves the copy without
    // close-on-exec.
    if (fd3 >= 0 && (x < 0 || ::dup2(x, 3) < 0)) ::_exit(127);
    ::close_range(fd3 >= 0 ? 4 : 3, ~0u, 0);
    ::execv(path.c_str(), cargv.data());
    ::_exit(127);
  }
  t.started = true;
  // While the parent held this write end, its read would never see the end of the output.
  out_w.reset();
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  char buf[4096];
  for (bool open = true, killed = false; open;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0 && !killed) {
      t.timed_out = true;
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // poll skips a negative descriptor. Once the child is killed, a still readable interrupt
    // descriptor would otherwise wake every poll at once.
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {killed ? -1 : interrupt_fd, POLLIN, 0}};
    // Adding 1 makes up for the truncated milliseconds, so the wait does not end just short of the
    // deadline and spin.
    int n = ::poll(fds, 2, killed ? -1 : static_cast<int>(left) + 1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[1].revents != 0) {
      t.interrupted = true;
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (fds[0].revents != 0) {
      ssize_t got = ::read(out_r.get(), buf, sizeof buf);
      // Output past 1 MiB is read but dropped, so that the child does not block on a full pipe.
      // The size is tested before appending, so the total may pass the mark by less than one
      // buffer.
      if (got > 0 && t.output.size() < (1u << 20)) t.output.append(buf, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) open = false;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) t.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) t.signal = WTERMSIG(status);
  return t;
}

}  // namespace grador::suite
