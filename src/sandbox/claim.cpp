#include "sandbox/claim.hpp"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace grador::sandbox {

CoreClaim CoreClaim::try_claim(int core) {
  assert(core >= 0);
  CoreClaim c;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return c;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The name is abstract: a leading NUL, then the name, not NUL-terminated.
  std::string name = "grador/core/" + std::to_string(core);
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  // In an abstract address every counted byte belongs to the name, trailing zeros too, so passing
  // sizeof a would bind a different name.
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) return c;
  c.socket_ = std::move(s);
  c.core_ = core;
  return c;
}

CoreClaim claim_one(const std::vector<int>& cores, std::size_t start, int interrupt_fd) {
  assert(!cores.empty());
  for (;;) {
    for (std::size_t i = 0; i < cores.size(); i++) {
      // With 4 cores and start 6, the indexes tried are 2, 3, 0, 1.
      CoreClaim c = CoreClaim::try_claim(cores[(start + i) % cores.size()]);
      if (c.held()) return c;
    }
    // Every core is taken (by this harness's other runs or another
    // grade-suite): look again shortly.
    pollfd p{interrupt_fd, POLLIN, 0};
    // Without an interrupt_fd this is a plain 5 ms sleep; a poll that fails, as on a signal, just
    // leads to another round.
    if (::poll(&p, interrupt_fd >= 0 ? 1 : 0, 5) > 0) return {};
  }
}

uid_t run_uid(int core) {
  assert(core >= 0 && core < run_uid_count);
  return first_run_uid + static_cast<uid_t>(core);
}

namespace {

// Names the first account or group of the system's databases that has the id
// of a run on one of cores, or what keeps the ids from being checked.
std::string accounts_among(const std::vector<int>& cores) {
  for (int core : cores) {
    if (core >= run_uid_count) return "core " + std::to_string(core) + " has no run uid";
    uid_t id = run_uid(core);
    if (passwd* pw = ::getpwuid(id)) return "uid " + std::to_string(id) + " is the account " + pw->pw_name;
    if (group* gr = ::getgrgid(id)) return "gid " + std::to_string(id) + " is the group " + gr->gr_name;
  }
  return {};
}

}  // namespace

// The lookup runs in a child process: the C library loads the modules of the
// system's databases (nsswitch.conf) into the process that asks and never
// unloads them, and every run's init is a copy of a process forked from the
// harness, which the kernel copies mapping by mapping. A child that cannot be
// made, or does not end with the whole answer, leaves the lookup to the
// caller itself: the same answer, at the cost of those mappings.
std::string run_uids_taken(const std::vector<int>& cores) {
  Fd read_end, write_end;
  if (!make_pipe(read_end, write_end).ok()) return accounts_among(cores);
  pid_t child = ::fork();
  if (child < 0) return accounts_among(cores);
  if (child == 0) {
    read_end.reset();
    ::_exit(write_whole(write_end.get(), accounts_among(cores)) ? 0 : 1);
  }
  write_end.reset();
  std::string answer;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(child, &status, 0);
  while (reaped < 0 && errno == EINTR);
  if (n != 0 || reaped != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return accounts_among(cores);
  return answer;
}

}  // namespace grador::sandbox
