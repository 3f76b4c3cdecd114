#include "grade-suite/spawn.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace grador::suite {

volatile std::sig_atomic_t interrupted = 0;

namespace {

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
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

Exit run(const Job& job) {
  Exit e;
  std::vector<char*> argv;
  std::vector<std::string> args = job.argv;
  std::string exe = find_program(args.at(0));
  if (exe.empty()) return e;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return e;
  if (pid == 0) {
    // Its own process group, so that a stop reaches its children too.
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    int in = ::open(job.in.c_str(), O_RDONLY);
    int out = ::open(job.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(job.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(in);
    ::close(out);
    ::close(err);
    if (job.output_limit > 0) {
      rlimit lim{static_cast<rlim_t>(job.output_limit), static_cast<rlim_t>(job.output_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that no stop can come before the child's own
  e.started = true;

  int status = 0;
  for (auto pause = std::chrono::microseconds(100);;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool over = job.time_limit > 0 && elapsed > job.time_limit;
    if ((over || interrupted) && !e.timed_out && !e.interrupted) {
      e.timed_out = over;
      e.interrupted = !over;
      ::kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  // Whatever the group left behind goes with it.
  ::kill(-pid, SIGKILL);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

}  // namespace grador::suite
