/*
 * Turns stopping signals into a readable pipe, lists the cores the process may use, words the
 * fallback warning and owns a private temporary folder. The signal handler and Interrupts share
 * file-level variables, so that state is one per process, whatever the number of objects.
 * install() has to succeed before fd() gives a usable descriptor, which is -1 until then.
 */
#include "suite-run/setup.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sandbox/sandbox.hpp"

namespace grador::suite_run {

namespace fs = std::filesystem;

namespace {

// These hold the first signal caught and the pipe's ends (process-wide, as
// signals are).
volatile std::sig_atomic_t first_caught = 0;
int interrupt_read = -1, interrupt_write = -1;

void on_signal(int s) {
  if (first_caught == 0) first_caught = s;
  // write() may change errno, and the code that the signal interrupted may be about to read it.
  int saved = errno;
  char c = 1;
  // The pipe is non-blocking, so a full one cannot stall the handler, and it is readable already.
  [[maybe_unused]] ssize_t n = ::write(interrupt_write, &c, 1);
  errno = saved;
}

}  // namespace

bool Interrupts::install() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Both ends are stored before a handler is set, because on_signal() may run as soon as
  // sigaction() returns.
  interrupt_read = pipe_fds[0];
  interrupt_write = pipe_fds[1];
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) ::sigaction(s, &sa, nullptr);
  return true;
}

int Interrupts::fd() const { return interrupt_read; }

int Interrupts::caught() const { return first_caught; }

std::vector<int> usable_cores() {
  std::vector<int> cores;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

std::string refused_text(const std::string& why, bool chosen) {
  std::string s = "grade-suite: ";
  s += chosen ? "without namespaces (--no-namespaces)" : "the kernel refused namespaces (" + why + ")";
  s += ": each run is contained by a subreaper and rlimits only, so the program sees the host's processes, network "
       "and files (writing where its uid may), and what it starts outlives a harness killed with SIGKILL";
  if (::geteuid() != 0) s += "; it runs with your uid, and without a process limit";
  return s + "\n";
}

namespace {

// Tells whether every folder from / down to the folder at path lets others pass
// (o+x); false when one cannot be found.
bool open_to_others(const std::string& path) {
  std::error_code ec;
  fs::path at = fs::canonical(path, ec);
  if (ec) return false;
  // The canonical path is absolute and free of links, so climbing by parent_path() ends at the
  // root.
  for (;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
  }
}

}  // namespace

bool Scratch::make() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // For root, a TMPDIR of /root/tmp below a /root of mode 0700 gives /tmp instead.
  if (::geteuid() == 0 && !open_to_others(base)) base = "/tmp";
  std::string tmpl = base + "/grade-suite-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  // Kept before the chmod, so that the destructor removes the folder even when that step fails.
  path_ = tmpl;
  // The program's uid passes through to its own folder, and sees no other.
  return ::chmod(tmpl.c_str(), 0711) == 0;
}

Scratch::~Scratch() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace grador::suite_run
