// Holds one test's result as grade-suite reports it: what a caller that grades
// many programs keeps of each test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sandbox/sandbox.hpp"  // errors_kept

namespace grador::harness {

// Names the status of every test of a program whose source did not compile: its
// verdict is "Compilation error" with the compiler's first error line, its
// errors the compiler's message.
inline constexpr const char* compile_status = "compile error";

struct TestResult {
  int number = 0;  // 1, 2, ... in the order of the tests file
  std::string start, end;
  int score = 0;
  // The answer's step length and the longest the grader's search found (which
  // measures only the numbers that can be longest, and so may be beaten), for
  // a graded answer (one inside the range); empty otherwise.
  std::optional<unsigned> length, best;
  long long wall_ms = 0;   // the program's wall time, as the harness measured it
  long long cpu_ms = 0;    // user + system time of its whole process tree
  long long peak_kib = 0;  // the run's peak memory (Run::peak_kib)
  std::string time;        // GRADOR's time field ("1.1 s."), possibly empty
  std::string verdict;     // GRADOR's verdict, or how the run failed ("Time limit exceeded", ...)
  // For an output GRADOR found not numeric, what it held: its first token
  // quoted ("read \"Answer:\"", cut short and escaped), or that it held
  // none, with how much went to standard error ("standard output empty, 14
  // bytes on standard error"). Empty otherwise.
  std::string printed;
  // How the program ended: "0", "exit 3", "signal 11", or the limit that
  // stopped it: "time limit", "cpu limit", "output limit", "memory limit";
  // "judge error" for a run the sandbox failed.
  std::string status;
  // The end of its standard error, as the sandbox keeps it (its last 64
  // KiB), for a failed run and a successful one alike.
  std::string errors;
  // True for a run that did not end normally: a status other than "0" (a source that
  // did not compile: compile_status on every test).
  bool failed() const { return !status.empty() && status != "0"; }
};

}  // namespace grador::harness
