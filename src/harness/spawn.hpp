// Runs the project's own programs (STAMPEL, GRADOR) for the harness. They are
// trusted, so not contained, but they still start with every descriptor of the
// harness closed and stop at a time limit or an interrupt. They start with
// posix_spawn, which copies none of the harness's memory (a fork of a harness
// with several threads costs page-table copies and TLB shootdowns).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox/fd.hpp"

namespace grador::harness {

struct Trusted {
  bool started = false;
  bool timed_out = false;
  bool interrupted = false;
  int status = -1;  // exit status, when it exited
  int signal = 0;   // the signal that ended it, or 0
  std::string output;
  std::string error;  // why it could not be started
};

// Holds a trusted program started by start_trusted and not yet waited for: its
// process and the read end of its standard output. finish_trusted reads the
// output and reaps it; one that goes unfinished is killed and reaped.
class TrustedProcess {
 public:
  TrustedProcess() = default;
  TrustedProcess(TrustedProcess&& other) noexcept;
  TrustedProcess& operator=(TrustedProcess&& other) noexcept;
  TrustedProcess(const TrustedProcess&) = delete;
  TrustedProcess& operator=(const TrustedProcess&) = delete;
  ~TrustedProcess();

 private:
  friend TrustedProcess start_trusted(const std::string&, const std::vector<std::string>&, int, int);
  friend Trusted finish_trusted(TrustedProcess&, double, int);
  pid_t pid_ = -1;  // -1: not started, or reaped
  sandbox::Fd output_;
  Trusted result_;  // started, or the reason it is not
};

// Starts path with argv (argv[0] first), standard input from stdin_fd (or
// /dev/null for -1), descriptor 3 from fd3 when not -1, standard output on
// a pipe to the harness, standard error discarded. Until finish_trusted
// reads it, its output must fit a pipe's buffer (a verdict line does).
TrustedProcess start_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3);

// Finishes a started program: reads its output until it closes, stops the
// program seconds after this call or when interrupt_fd becomes readable,
// then reaps it. For one that could not start, it tells why not.
Trusted finish_trusted(TrustedProcess& process, double seconds, int interrupt_fd);

// Returns finish_trusted(start_trusted(path, argv, stdin_fd, fd3), seconds,
// interrupt_fd).
Trusted run_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3,
                    double seconds, int interrupt_fd);

}  // namespace grador::harness
