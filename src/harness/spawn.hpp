// Running the project's own programs (STAMPEL, GRADOR) for the harness:
// trusted, so not contained, but still with every descriptor of the harness
// closed and stopped at a time limit or an interrupt. Started with
// posix_spawn, which copies none of the harness's memory (a fork of a
// harness with several threads costs page-table copies and TLB shootdowns).
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// Runs path with argv (argv[0] first), standard input from stdin_fd (or
// /dev/null for -1), descriptor 3 from fd3 when not -1, standard output
// captured, standard error discarded. Stops it after seconds, or when
// interrupt_fd becomes readable. meanwhile, when given, is called once it
// has started, before its output is read (its output must fit a pipe's
// buffer meanwhile: a verdict line does).
Trusted run_trusted(const std::string& path, const std::vector<std::string>& argv, int stdin_fd, int fd3,
                    double seconds, int interrupt_fd, const std::function<void()>& meanwhile = {});

}  // namespace grador::harness
