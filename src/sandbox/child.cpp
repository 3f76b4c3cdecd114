/*
 * Provides the steps that ready a cloned process for its exec, from dropping ids to closing
 * descriptors and resetting signals, with two text builders and a wait. The functions share no
 * state. decimal and append return where they stopped, so calls chain to build one string in the
 * caller's buffer.
 */
#include "sandbox/child.hpp"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace grador::sandbox {

pid_t clone_process(int flags) {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, static_cast<unsigned long>(flags) | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// Groups and gid have to change before the uid, since a process that has given up root may no
// longer change them.
int set_no_groups() { return static_cast<int>(::syscall(SYS_setgroups, 0, nullptr)); }
int set_gid(gid_t g) { return static_cast<int>(::syscall(SYS_setresgid, g, g, g)); }
int set_uid(uid_t u) { return static_cast<int>(::syscall(SYS_setresuid, u, u, u)); }

char* decimal(unsigned long long v, char* out) {
  char digits[20];
  int k = 0;
  // Digits come out lowest first: 305 is stored as 5, 0, 3, then copied in reverse.
  do digits[k++] = static_cast<char>('0' + v % 10), v /= 10;
  while (v > 0);
  while (k > 0) *out++ = digits[--k];
  *out = '\0';
  return out;
}

char* append(char* out, const char* text) {
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n + 1);
  return out + n;
}

int close_all_but(int* keep, std::size_t n) {
  std::sort(keep, keep + n);
  unsigned from = 0;
  for (std::size_t i = 0; i < n; i++) {
    auto fd = static_cast<unsigned>(keep[i]);
    // Keeping 5 and 2 closes 0 to 1, then 3 to 4, and the last call 6 upwards. A repeated or
    // adjacent descriptor leaves no gap to close.
    if (fd > from && ::close_range(from, fd - 1, 0) != 0) return -1;
    from = fd + 1;
  }
  return ::close_range(from, ~0u, 0);
}

int default_signals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; s++) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    // The C library keeps a few real-time signals for itself and refuses
    // them; every other signal must take the default.
    if (::sigaction(s, &sa, nullptr) != 0 && errno != EINVAL) return -1;
  }
  return 0;
}

int mask_signals(const sigset_t& set) { return ::sigprocmask(SIG_SETMASK, &set, nullptr); }

void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace grador::sandbox
