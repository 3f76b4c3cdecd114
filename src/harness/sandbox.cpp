#include "harness/sandbox.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/mount.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "harness/fd.hpp"

namespace grador::suite {

namespace {

namespace fs = std::filesystem;

// The uid and gid of the program when the harness runs as root: nobody and
// nogroup, the ids every system keeps unprivileged and owning nothing.
constexpr uid_t nobody = 65534;

constexpr int ns_flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;

// The program's working folder inside its private /tmp.
constexpr const char* work_dir = "/tmp/work";

// One message from the init (or the program, for a failed exec) to the
// harness; writes of this size to a pipe are atomic.
struct Message {
  char kind = 0;  // 'S' started, 'E' exec failed, 'R' the run's end, 'F' the sandbox failed
  int value = 0;  // 'E', 'F': errno; 'R': the program's wait status
  unsigned missing = 0;
  long long cpu_us = 0;
  long long peak_kib = 0;
  char what[64] = {};  // 'F': the step that failed
};

// Everything the child processes need, prepared before the clone: after it
// only system calls run (the harness may have other threads, whose locks a
// forked copy must never wait for).
struct Plan {
  bool namespaces = false;
  bool root = false;  // the harness runs as root: the program gets nobody
  uid_t uid = 0;      // the program's uid and gid, the same inside and outside
  gid_t gid = 0;
  int in = -1, out = -1, err = -1, control = -1, report = -1;
  int cpu = -1;
  const char* path = nullptr;
  bool script = false;  // starts with "#!"
  int program_fd = -1;  // the program's file, opened with the harness's rights
  std::vector<char*> argv, envp;
  std::vector<const char*> keep;  // under /tmp or /dev/shm, to bind into the private tmpfs
  std::vector<int> keep_fds;      // sized as keep before the clone
  std::string tmpfs_options;
  const char* cwd = nullptr;
  rlimit as{}, cpu_time{}, fsize{}, nproc{}, core{};
  bool set_nproc = true;
};

pid_t raw_fork(int flags) {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, static_cast<unsigned long>(flags) | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// The id changes as system calls: glibc's wrappers would first wait for
// every other thread of the harness to change too, threads a cloned copy of
// the harness has only in the memory it copied.
int set_no_groups() { return static_cast<int>(::syscall(SYS_setgroups, 0, nullptr)); }
int set_gid(gid_t g) { return static_cast<int>(::syscall(SYS_setresgid, g, g, g)); }
int set_uid(uid_t u) { return static_cast<int>(::syscall(SYS_setresuid, u, u, u)); }

void send(int fd, const Message& m) {
  ssize_t n;
  do n = ::write(fd, &m, sizeof m);
  while (n < 0 && errno == EINTR);
}

[[noreturn]] void sandbox_failed(const Plan& p, const char* what) {
  Message m;
  m.kind = 'F';
  m.value = errno;
  std::size_t n = std::min(std::strlen(what), sizeof m.what - 1);
  std::memcpy(m.what, what, n);
  send(p.report, m);
  ::_exit(127);
}

// Closes every descriptor but the n in keep.
void close_all_but(int* keep, std::size_t n) {
  std::sort(keep, keep + n);
  unsigned from = 0;
  for (std::size_t i = 0; i < n; i++) {
    int fd = keep[i];
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);
}

void default_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &sa, nullptr);
}

// mkdir -p for the parents of path, all below an existing top.
void make_parents(const char* path) {
  char buf[PATH_MAX];
  std::size_t n = std::strlen(path);
  if (n >= sizeof buf) return;
  std::memcpy(buf, path, n + 1);
  for (std::size_t i = 1; i < n; i++) {
    if (buf[i] != '/') continue;
    buf[i] = '\0';
    ::mkdir(buf, 0755);
    buf[i] = '/';
  }
}

void fd_path(int fd, char* out) {  // "/proc/self/fd/<fd>"
  const char* head = "/proc/self/fd/";
  std::size_t n = std::strlen(head);
  std::memcpy(out, head, n);
  char digits[16];
  int k = 0;
  do digits[k++] = static_cast<char>('0' + fd % 10), fd /= 10;
  while (fd > 0);
  while (k > 0) out[n++] = digits[--k];
  out[n] = '\0';
}

// The program: standard streams, limits, no privilege, then exec.
[[noreturn]] void exec_program(Plan& p) {
  default_signals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();  // no controlling terminal, out of the harness's group
  // Above every descriptor the dup2 calls below overwrite.
  int in = ::fcntl(p.in, F_DUPFD, 10), out = ::fcntl(p.out, F_DUPFD, 10);
  int err = ::fcntl(p.err, F_DUPFD, 10), report = ::fcntl(p.report, F_DUPFD, 10);
  int file = p.program_fd >= 0 ? ::fcntl(p.program_fd, F_DUPFD, 10) : -1;
  if (in < 0 || out < 0 || err < 0 || report < 0 || (p.program_fd >= 0 && file < 0)) sandbox_failed(p, "dup");
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup3(report, 3, O_CLOEXEC) < 0 ||
      (file >= 0 && ::dup3(file, 4, O_CLOEXEC) < 0))
    sandbox_failed(p, "dup2");
  // 3 and 4 stay open only until the exec succeeds.
  ::close_range(file >= 0 ? 5 : 4, ~0u, 0);
  p.report = 3;
  p.program_fd = file >= 0 ? 4 : -1;
  const Plan& q = p;

  // No capability through any exec: the bounding set emptied while the
  // capability to do it is still there (up to the last the kernel knows).
  for (int cap = 0; ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0 || errno != EINVAL; cap++) {
  }
  if (!p.namespaces && p.root) {
    if (set_no_groups() != 0) sandbox_failed(q, "setgroups");
  }
  if (!p.namespaces && p.root) {
    if (set_gid(p.gid) != 0) sandbox_failed(q, "setresgid");
    if (set_uid(p.uid) != 0) sandbox_failed(q, "setresuid");
  }
  if (::chdir(p.cwd) != 0) sandbox_failed(q, "chdir");
  if (::setrlimit(RLIMIT_AS, &p.as) != 0 || ::setrlimit(RLIMIT_CPU, &p.cpu_time) != 0 ||
      ::setrlimit(RLIMIT_FSIZE, &p.fsize) != 0 || ::setrlimit(RLIMIT_CORE, &p.core) != 0 ||
      (p.set_nproc && ::setrlimit(RLIMIT_NPROC, &p.nproc) != 0))
    sandbox_failed(q, "setrlimit");
  // No capabilities now.
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  struct {
    std::uint32_t version, pid;
  } header{0x20080522, 0};  // _LINUX_CAPABILITY_VERSION_3
  struct {
    std::uint32_t effective, permitted, inheritable;
  } data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0) sandbox_failed(q, "capset");
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) sandbox_failed(q, "no_new_privs");
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) sandbox_failed(q, "pdeathsig");
  // A binary runs from the descriptor the init opened, so that it need not
  // be reachable at its path by the program's uid; a script's interpreter
  // opens it by its path.
  if (p.program_fd >= 0)
    ::syscall(SYS_execveat, p.program_fd, "", p.argv.data(), p.envp.data(), AT_EMPTY_PATH);
  else
    ::execve(p.path, p.argv.data(), p.envp.data());
  Message m;
  m.kind = 'E';
  m.value = errno;
  send(3, m);
  ::_exit(127);
}

// Sets up the namespaces' mounts and network; returns the missing protections.
unsigned set_up_namespaces(Plan& p) {
  unsigned missing = 0;
  if (p.root && set_no_groups() != 0) sandbox_failed(p, "setgroups");
  // Still with the harness's uid, which owns what the harness may reach.
  if (!p.script) p.program_fd = ::open(p.path, O_PATH | O_CLOEXEC);
  for (std::size_t i = 0; i < p.keep.size(); i++) p.keep_fds[i] = ::open(p.keep[i], O_PATH | O_CLOEXEC);
  // In a user namespace whose uid 0 is unmapped, changing uids keeps the
  // capabilities the namespace gave: the init keeps them for the mounts and
  // creates the mount points as the program's uid.
  if (set_gid(p.gid) != 0) sandbox_failed(p, "setresgid");
  if (set_uid(p.uid) != 0) sandbox_failed(p, "setresuid");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) sandbox_failed(p, "mount private");

  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) missing |= missing_readonly;

  // The private /tmp holds the working folder: without it, no run.
  const unsigned long tmp_flags = MS_NOSUID | MS_NODEV;
  if (::mount("tmpfs", "/tmp", "tmpfs", tmp_flags, p.tmpfs_options.c_str()) != 0)
    sandbox_failed(p, "mount a tmpfs on /tmp");
  if (::mount("tmpfs", "/dev/shm", "tmpfs", tmp_flags, p.tmpfs_options.c_str()) != 0) missing |= missing_shm;
  for (std::size_t i = 0; i < p.keep.size(); i++) {
    if (p.keep_fds[i] < 0) continue;  // then exec says why
    make_parents(p.keep[i]);
    int f = ::open(p.keep[i], O_WRONLY | O_CREAT | O_CLOEXEC, 0500);
    if (f >= 0) ::close(f);
    char from[64];
    fd_path(p.keep_fds[i], from);
    ::mount(from, p.keep[i], nullptr, MS_BIND, nullptr);
    ::mount(nullptr, p.keep[i], nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID, nullptr);
  }
  if (::mkdir(work_dir, 0700) != 0) sandbox_failed(p, "mkdir /tmp/work");
  for (int fd : p.keep_fds)
    if (fd >= 0) ::close(fd);
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) missing |= missing_proc;
  // No user namespaces of the program's own: they would open the kernel's
  // wider surface to it (its mounts stay locked read-only even there).
  int limit = ::open("/proc/sys/user/max_user_namespaces", O_WRONLY | O_CLOEXEC);
  if (limit >= 0) {
    if (::write(limit, "0\n", 2) != 2) missing |= missing_userns_limit;
    ::close(limit);
  } else {
    missing |= missing_userns_limit;
  }

  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    missing |= missing_loopback;
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) missing |= missing_loopback;
  }
  if (s >= 0) ::close(s);
  return missing;
}

// Kills every process the init has left as children (the subreaper's
// orphans included) until none is left.
void kill_children_fallback(pid_t program) {
  ::kill(-program, SIGKILL);
  char path[64] = "/proc/self/task/";
  {
    long tid = ::syscall(SYS_gettid);
    char digits[24];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + tid % 10), tid /= 10;
    while (tid > 0);
    std::size_t n = std::strlen(path);
    while (k > 0) path[n++] = digits[--k];
    std::memcpy(path + n, "/children", 10);
  }
  for (;;) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[4096];
      ssize_t n;
      long pid = 0;
      bool any = false;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; i++) {
          if (buf[i] >= '0' && buf[i] <= '9') {
            pid = pid * 10 + (buf[i] - '0');
            any = true;
          } else if (any) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            pid = 0;
            any = false;
          }
        }
      }
      if (any) ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::close(fd);
    }
    int status;
    if (::waitpid(-1, &status, __WALL) < 0 && errno == ECHILD) break;
  }
}

// The init: sets up the sandbox, starts the program, waits for its end or
// the harness's request, kills the rest and reports.
[[noreturn]] void init_main(Plan& p) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  int keep[] = {p.in, p.out, p.err, p.control, p.report};
  close_all_but(keep, 5);
  // The harness writes the id maps, then says go; end of file means it died
  // before the death signal was armed.
  char go = 0;
  ssize_t got;
  do got = ::read(p.control, &go, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
  default_signals();
  ::setsid();
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  unsigned missing = p.namespaces ? set_up_namespaces(p) : 0;
  if (!p.namespaces && ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) sandbox_failed(p, "subreaper");
  if (!p.namespaces && !p.script) p.program_fd = ::open(p.path, O_PATH | O_CLOEXEC);
  if (p.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(p.cpu), &set);
    ::sched_setaffinity(0, sizeof set, &set);
  }
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &chld, nullptr);
  int sfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) sandbox_failed(p, "signalfd");

  Message started;
  started.kind = 'S';
  started.missing = missing;
  send(p.report, started);
  pid_t program = raw_fork(0);
  if (program < 0) sandbox_failed(p, "fork");
  if (program == 0) exec_program(p);
  ::close(p.in);
  ::close(p.out);
  ::close(p.err);

  Message end;
  end.kind = 'R';
  end.missing = missing;
  for (bool done = false; !done;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {p.control, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;  // asked to stop (or the harness went)
    signalfd_siginfo info;
    while (::read(sfd, &info, sizeof info) > 0) {
    }
    int status;
    for (pid_t w; (w = ::waitpid(-1, &status, WNOHANG | __WALL)) > 0;)
      if (w == program) {
        end.value = status;
        done = true;
      }
  }
  if (p.namespaces) {
    ::kill(-1, SIGKILL);
    int status;
    while (::waitpid(-1, &status, __WALL) > 0 || errno == EINTR) {
    }
  } else {
    kill_children_fallback(program);
  }
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  end.cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000ll + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  end.peak_kib = ru.ru_maxrss;
  send(p.report, end);
  ::_exit(0);
}

bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

rlimit limit_of(unsigned long long soft, unsigned long long hard) {
  return {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
}

bool under_private_tmp(const std::string& path) {
  return path.rfind("/tmp/", 0) == 0 || path.rfind("/dev/shm/", 0) == 0;
}

}  // namespace

std::string describe_missing(unsigned missing) {
  std::string s;
  if (missing & missing_readonly)
    s += "the filesystem is not read-only for the program (mount_setattr needs Linux 5.12)\n";
  if (missing & missing_shm) s += "the program sees the host's /dev/shm (read-only)\n";
  if (missing & missing_proc) s += "the program's /proc shows the host's processes\n";
  if (missing & missing_loopback) s += "the program's network has no loopback\n";
  if (missing & missing_userns_limit) s += "the program may make user namespaces of its own\n";
  return s;
}

bool is_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[2] = {};
  return in.read(head, 2) && head[0] == '#' && head[1] == '!';
}

std::vector<std::string> program_files(const std::string& path) {
  std::vector<std::string> files;
  std::string at = path;
  for (int depth = 0; depth < 4 && !at.empty(); depth++) {
    std::error_code ec;
    fs::path real = fs::canonical(at, ec);
    if (ec) break;
    files.push_back(real.string());
    std::ifstream in(real, std::ios::binary);
    char head[2] = {};
    if (!in.read(head, 2) || head[0] != '#' || head[1] != '!') break;
    std::string line;
    std::getline(in, line);
    std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) break;
    std::size_t e = line.find_first_of(" \t\r", b);
    at = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
  }
  return files;
}

std::string namespaces_refused() {
  pid_t pid = raw_fork(ns_flags);
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) ::_exit(0);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

Run run_program(const Program& program, const std::string& input, const RunOptions& options) {
  Run r;
  const Limits& lim = options.limits;
  Plan p;
  p.namespaces = options.containment == Containment::namespaces;
  p.root = ::geteuid() == 0;
  p.uid = p.root ? nobody : ::geteuid();
  p.gid = p.root ? nobody : ::getegid();
  p.cpu = options.cpu;
  p.path = program.path.c_str();
  p.script = program.script;
  std::vector<std::string> args = program.argv;
  for (std::string& a : args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  const char* path_env = std::getenv("PATH");
  std::string cwd = p.namespaces ? std::string(work_dir) : options.fallback_dir;
  std::vector<std::string> env{"PATH=" + std::string(path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin"),
                               "HOME=" + cwd, "TMPDIR=" + std::string(p.namespaces ? "/tmp" : cwd)};
  for (const char* name : {"LANG", "LC_ALL", "TERM"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  for (std::string& e : env) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  p.cwd = cwd.c_str();
  for (const std::string& k : program.keep)
    if (under_private_tmp(k)) p.keep.push_back(k.c_str());
  p.keep_fds.assign(p.keep.size(), -1);
  p.tmpfs_options = "size=" + std::to_string(lim.memory_bytes) +
                    ",nr_inodes=16384,mode=0755,uid=" + std::to_string(p.uid) + ",gid=" + std::to_string(p.gid);
  auto cpu_seconds = static_cast<unsigned long long>(std::ceil(lim.cpu_seconds));
  p.as = limit_of(static_cast<unsigned long long>(lim.memory_bytes), static_cast<unsigned long long>(lim.memory_bytes));
  p.cpu_time = limit_of(cpu_seconds, cpu_seconds + 1);
  p.fsize =
      limit_of(static_cast<unsigned long long>(lim.output_bytes), static_cast<unsigned long long>(lim.output_bytes));
  p.core = limit_of(0, 0);
  // The init counts among the program's processes in its namespace.
  unsigned long long procs = static_cast<unsigned long long>(lim.processes) + (p.namespaces ? 1 : 0);
  p.nproc = limit_of(procs, procs);
  // Without a user namespace the limit would count every process of the uid
  // on the machine: only nobody's (the harness as root) is near enough.
  p.set_nproc = p.namespaces || p.root;

  Fd in_r, in_w, out_r, out_w, ctl_r, ctl_w, rep_r, rep_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_channel(ctl_r, ctl_w) || !make_pipe(rep_r, rep_w)) {
    r.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  Fd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!devnull) {
    r.error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    return r;
  }
  // The input is a line, within any pipe's buffer.
  if (::write(in_w.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    r.error = std::string("cannot write the input: ") + std::strerror(errno);
    return r;
  }
  in_w.reset();
  if (!p.namespaces && p.root && ::chown(cwd.c_str(), p.uid, p.gid) != 0) {
    r.error = "cannot give " + cwd + " to the program's uid: " + std::strerror(errno);
    return r;
  }
  p.in = in_r.get();
  p.out = out_w.get();
  p.err = devnull.get();
  p.control = ctl_r.get();
  p.report = rep_w.get();

  pid_t init = raw_fork(p.namespaces ? ns_flags : 0);
  if (init < 0) {
    r.error = std::string("cannot start the sandbox: ") + std::strerror(errno);
    return r;
  }
  if (init == 0) init_main(p);
  in_r.reset();
  out_w.reset();
  ctl_r.reset();
  rep_w.reset();
  devnull.reset();

  auto reap = [&] {
    int status;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (p.namespaces) {
    std::string proc = "/proc/" + std::to_string(init);
    std::string id = std::to_string(p.uid), gid = std::to_string(p.gid);
    bool mapped = write_file(proc + "/uid_map", id + " " + id + " 1\n") &&
                  (p.root || write_file(proc + "/setgroups", "deny")) &&
                  write_file(proc + "/gid_map", gid + " " + gid + " 1\n");
    if (!mapped) {
      r.error = std::string("cannot map the sandbox's ids: ") + std::strerror(errno);
      ::kill(init, SIGKILL);
      reap();
      return r;
    }
  }
  // The init may be gone by the time the harness writes (it exits once the
  // program has), so the control channel never raises SIGPIPE.
  if (::send(ctl_w.get(), "g", 1, MSG_NOSIGNAL) != 1) {
    r.error = std::string("cannot start the sandbox: ") + std::strerror(errno);
    ::kill(init, SIGKILL);
    reap();
    return r;
  }

  using clock = std::chrono::steady_clock;
  clock::time_point start{}, stop_sent{};
  bool started = false, stopping = false, ended = false, output_open = true, killed = false;
  Message end;
  auto stop = [&](Run::End why) {
    if (stopping) return;
    stopping = true;
    r.end = why;
    stop_sent = clock::now();
    if (::send(ctl_w.get(), "k", 1, MSG_NOSIGNAL) != 1) ::kill(init, SIGKILL);
  };
  char buf[65536];
  const auto output_limit = static_cast<std::size_t>(lim.output_bytes);
  const auto wall = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(lim.wall_seconds));
  while (!ended || output_open) {
    int timeout = -1;
    auto now = clock::now();
    // A run that has ended is past any limit of time, its output still read.
    if (started && !stopping && !ended) {
      auto left = start + wall - now;
      if (left <= clock::duration::zero()) {
        stop(Run::End::wall_limit);
        continue;
      }
      timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
    }
    if (stopping && !killed) {
      // The init answers a stop at once; one that does not is killed, and
      // its namespace with it.
      auto left = stop_sent + std::chrono::seconds(2) - now;
      if (left <= clock::duration::zero()) {
        ::kill(init, SIGKILL);
        killed = true;
      } else {
        timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
      }
    }
    pollfd fds[3] = {{output_open ? out_r.get() : -1, POLLIN, 0},
                     {ended ? -1 : rep_r.get(), POLLIN, 0},
                     {stopping ? -1 : options.interrupt_fd, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno != EINTR) {
      r.error = std::string("poll: ") + std::strerror(errno);
      ::kill(init, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      ssize_t got = ::read(out_r.get(), buf, sizeof buf);
      if (got <= 0) {
        if (got == 0 || errno != EINTR) output_open = false;
      } else if (!stopping) {
        std::size_t take =
            std::min(static_cast<std::size_t>(got), output_limit - std::min(output_limit, r.output.size()));
        r.output.append(buf, take);
        if (take < static_cast<std::size_t>(got)) stop(Run::End::output_limit);
      }
    }
    if (fds[1].revents != 0) {
      Message m;
      ssize_t got = ::read(rep_r.get(), &m, sizeof m);
      if (got == static_cast<ssize_t>(sizeof m)) {
        if (m.kind == 'S') {
          started = true;
          start = clock::now();
          r.missing = m.missing;
        } else if (m.kind == 'E') {
          r.exec_errno = m.value;
        } else if (m.kind == 'F') {
          r.error = std::string("the sandbox failed at ") + m.what + ": " + std::strerror(m.value);
        } else if (m.kind == 'R') {
          end = m;
          ended = true;
          r.wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        }
      } else if (got == 0) {
        ended = true;  // the init died without a report
        if (started && r.wall_ms == 0)
          r.wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
      }
    }
    if (fds[2].revents != 0) stop(Run::End::interrupted);
  }
  reap();
  if (!r.error.empty() || r.exec_errno != 0 || !started) {
    r.end = Run::End::not_started;
    if (r.error.empty() && r.exec_errno == 0) r.error = "the sandbox ended before the program started";
    return r;
  }
  if (end.kind == 'R') {
    r.cpu_ms = end.cpu_us / 1000;
    r.peak_kib = end.peak_kib;
    r.missing = end.missing;
  }
  if (!stopping) {
    if (end.kind != 'R') {
      r.end = Run::End::not_started;
      r.error = "the sandbox ended without a report";
    } else if (WIFEXITED(end.value)) {
      r.end = Run::End::exited;
      r.status = WEXITSTATUS(end.value);
    } else {
      r.end = Run::End::signaled;
      r.signal = WTERMSIG(end.value);
    }
  }
  return r;
}

}  // namespace grador::suite
