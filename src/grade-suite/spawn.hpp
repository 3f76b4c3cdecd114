// Running the programs of one grading: each in a process group of its own,
// with its standard streams on files, stopped with its children at a time
// limit or when the harness is interrupted.
#pragma once

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

namespace grador::suite {

struct Exit {
  bool started = false;    // false when the program could not be started
  bool timed_out = false;  // ran past the limit and was stopped
  bool interrupted = false;
  int status = 0;  // exit status, when it exited
  int signal = 0;  // the signal that ended it, or 0
  double seconds = 0;
};

struct Job {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  std::string in;                 // the files for the standard streams
  std::string out;
  std::string err = "/dev/null";
  double time_limit = 0;       // seconds; 0 for none
  long long output_limit = 0;  // bytes the program may write to a file; 0 for none
};

// Set by the harness's signal handler: every wait stops its program then.
extern volatile std::sig_atomic_t interrupted;

Exit run(const Job& job);

// The path that execvp would run for name, or empty when there is none.
std::string find_program(const std::string& name);

}  // namespace grador::suite
