// Sets up what a grading needs around its runs: the signals that stop it, the
// cores to run on and the fallback's private folder.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "harness/harness.hpp"

namespace grador::suite_run {

// Catches the stopping signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM) from install() on: the first one is kept, and a
// pipe becomes readable (never read, so that every run's wait sees it).
class Interrupts {
 public:
  // Returns false, with errno, when the pipe cannot be made.
  bool install();
  int fd() const;      // the pipe's read end, for Context::interrupt_fd
  int caught() const;  // the first signal caught, or 0
};

// Lists the cores this process may run on, by number.
std::vector<int> usable_cores();

// Words the warning that runs are contained by the fallback only: chosen
// (--no-namespaces), or the kernel's refusal why.
std::string refused_text(const std::string& why, bool chosen);

// Holds the private folder for the working folders of runs without a mount
// namespace, below TMPDIR (or /tmp), and removes it when it goes (a signal only
// raises a flag; the run then unwinds to its owner). As root, whose runs have
// uids of their own that must pass through it, it is below /tmp when a folder
// on the way to TMPDIR is closed to others (pam_tmpdir's /tmp/user/0, a folder
// under /root).
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  // Returns false, with errno, when it cannot be made.
  bool make();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace grador::suite_run
