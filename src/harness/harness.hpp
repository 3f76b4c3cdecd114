// Grades one program on a suite: runs each test in the sandbox and GRADOR on
// its output, and gives the results in test order. It can be called for many
// programs in turn.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/result.hpp"
#include "sandbox/claim.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/slot.hpp"
#include "tests-file/suite.hpp"

namespace grador::harness {

// Holds what every test of one grading shares.
struct Context {
  sandbox::Program program;
  sandbox::Limits limits;
  std::vector<std::string> binds;   // more host files and folders each run sees, read-only
  std::vector<std::string> hidden;  // host files and folders no run may see (RunOptions::hidden)
  sandbox::Containment containment = sandbox::Containment::namespaces;
  bool grade_failed = false;  // grade the output of runs that failed, too
  std::string grador;
  std::string stampel;     // the STAMPEL that writes each stamp; empty: the harness's own clock
  std::string keep;        // DIR for N.in, N.out and N.err, or empty
  std::string scratch;     // a private folder for the working folders without a mount namespace
  std::vector<int> cores;  // the core of each job slot; empty: no pinning
  int jobs = 1;
  int interrupt_fd = -1;  // readable once the harness is interrupted
};

// Says how a run that did not end normally is reported: its verdict (empty when
// the run is graded) and its status. A run stopped at the wall-clock limit or
// over the CPU limit is never graded; with grade_failed, the others are. A
// failed run (a non-zero exit, a signal) whose peak came within a quarter of
// the memory limit ran out of memory: under an address-space limit an
// allocation fails, and the program dies of it.
struct Ending {
  std::string verdict;  // empty: grade the output
  std::string status;
};
Ending ending_of(const sandbox::Run& run, const sandbox::Limits& limits, bool grade_failed);

// Names a signal: "SIGSEGV" for 11, "signal 99" for a number without a name.
std::string signal_name(int signal);

// Words what an output that is not numeric held, as TestResult::printed says
// it: its first token (as GRADOR reads it: after white space, up to the next)
// quoted and cut to token_columns, or, without one, that standard output was
// empty or only white space, and how many bytes went to standard error.
inline constexpr std::size_t token_columns = 24;
std::string printed_text(std::string_view output, long long error_bytes);

// Parses GRADOR's verdict line into the score, the time field and the verdict;
// returns false when it is no verdict line.
bool parse_verdict(const std::string& line, TestResult* r);

// Holds the outcome of one test, or why the harness could not grade it.
struct TestOutcome {
  enum class Kind { graded, cannot_start, failed, interrupted };
  Kind kind = Kind::graded;
  TestResult result;
  std::string error;     // for cannot_start (the program) and failed (the harness)
  unsigned missing = 0;  // protections the kernel refused for this run
  // Graded as a "Judge error: ..." row, scoring 0: the sandbox failed this
  // run (its init gone without a report, a step of its setup refused), a
  // failure of the judge's own that costs this run alone.
  bool judge_error = false;
};

// Holds what a job slot keeps from one of its tests to the next: its namespaces
// and its runs made ready ahead (the sandbox's Slot), whose setup overlaps the
// runs and GRADOR before them, and the core the slot stays claimed on. A run is
// made ready ahead only while enough tests are left for the slot to take it
// (tests and slots: the grading's), so that few are discarded unused.
struct SlotState {
  // The slot of program's runs, with ahead of them made ready at most: two
  // where the slots leave half the cores or more idle for the setup to run
  // on; none where they do not (there the setup would only compete with the
  // runs for the cores, and took longer).
  SlotState(const sandbox::Program& program, std::size_t ahead) : slot(program, ahead) {}
  sandbox::Slot slot;
  sandbox::CoreClaim core;
  std::size_t tests = 0;
  int slots = 1;
  int followed = -1;  // the core the slot's worker was moved onto, or -1: any
};

// Runs test number (from 1) of the suite in job slot (from 0). With state
// (the slot's own, one test at a time), the run comes from state's prepared
// one when there is one, and the slot's next run is made ready before the
// output is graded.
TestOutcome grade_test(const Context& context, const suite::Test& test, int number, int slot,
                       SlotState* state = nullptr);

// Grades every test that tests hands out, up to context.jobs at once, and
// hands each result to on_row in test order as soon as it and those before it
// are known. Stops at the first outcome that is not graded, at a fault of
// tests (failed, with its error), or when on_row returns false. It holds no
// result after on_row has it: what it holds at once is bounded whatever the
// suite's length (the tests running, and those done while one before them
// runs, pending_budget bytes of them at most).
struct ProgramOutcome {
  std::size_t rows = 0;                                // the results handed to on_row
  TestOutcome::Kind kind = TestOutcome::Kind::graded;  // graded: every test
  std::string error;
  unsigned missing = 0;          // every protection refused in any run
  std::size_t judge_errors = 0;  // results that are judge errors
};
ProgramOutcome grade_program(const Context& context, suite::Source& tests,
                             const std::function<bool(const TestResult&)>& on_row);

// Schedules grade_program's tests over any runner of one test: up to jobs
// runners run at once, each with a slot 0..jobs-1 that no other running one
// has. A runner takes the next test only while the results done out of order
// hold less than pending_budget bytes.
inline constexpr std::size_t pending_budget = 16 << 20;
using TestRunner = std::function<TestOutcome(const suite::Test& test, int number, int slot)>;
ProgramOutcome run_tests(suite::Source& tests, int jobs, const TestRunner& run,
                         const std::function<bool(const TestResult&)>& on_row);

}  // namespace grador::harness
