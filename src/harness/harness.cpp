#include "harness/harness.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "clock/clock.hpp"
#include "frontend/io.hpp"
#include "grading/chars.hpp"
#include "grading/judge.hpp"
#include "harness/spawn.hpp"
#include "harness/text.hpp"
#include "harness/workers.hpp"
#include "sandbox/claim.hpp"
#include "sandbox/fd.hpp"
#include "verdict/verdict.hpp"

namespace grador::harness {

namespace {

namespace fs = std::filesystem;

// The search's memo is shared: one in-process grading at a time.
std::mutex judge_mutex;

// Makes a file in memory holding data, read from its start; never a name
// the program could reach.
sandbox::Fd memory_file(const char* name, const std::string& data) {
  sandbox::Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (int error = 0; !fd || !frontend::write_all(fd.get(), data, &error) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
    return sandbox::Fd();
  return fd;
}

std::string trusted_status(const Trusted& t) {
  if (!t.started) return "not started: " + t.error;
  if (t.timed_out) return "time limit";
  if (t.signal != 0) return "signal " + std::to_string(t.signal);
  return "exit " + std::to_string(t.status);
}

}  // namespace

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  if (abbrev == nullptr) return "signal " + std::to_string(signal);
  return std::string("SIG") + abbrev;
}

Ending ending_of(const sandbox::Run& run, const sandbox::Limits& limits, bool grade_failed) {
  auto failed = [&](const char* verdict, std::string status) {
    return Ending{grade_failed ? std::string() : std::string(verdict), std::move(status)};
  };
  bool signaled = run.end == sandbox::Run::End::signaled;
  if (run.end == sandbox::Run::End::wall_limit) return {"Time limit exceeded", "time limit"};
  if (run.end == sandbox::Run::End::cpu_limit || static_cast<double>(run.cpu_ms) > limits.cpu_seconds * 1000 ||
      (signaled && run.signal == SIGXCPU))
    return {"Time limit exceeded", "cpu limit"};
  if (run.end == sandbox::Run::End::output_limit || (signaled && run.signal == SIGXFSZ))
    return failed("Output limit exceeded", "output limit");
  if (run.end == sandbox::Run::End::memory_limit) return failed("Memory limit exceeded", "memory limit");
  bool exited = run.end == sandbox::Run::End::exited;
  if (exited && run.status == 0) return {"", "0"};
  // A failure after one allocation of more than the memory limit, or near
  // the limit, is taken for a failed allocation: at three quarters of the
  // memory limit, or with an address-space limit at half of it (a doubling
  // container's last request fails with half of it in use).
  const long long peak = run.sum_peak_kib * 1024;
  if (run.largest_request > 0 || peak >= limits.memory_bytes / 4 * 3 ||
      (limits.address_space_bytes > 0 && peak >= limits.address_space_bytes / 2))
    return failed("Memory limit exceeded", "memory limit");
  if (exited) {
    std::string n = std::to_string(run.status);
    return failed(("Runtime error (exit " + n + ")").c_str(), "exit " + n);
  }
  std::string n = std::to_string(run.signal);
  return failed(("Runtime error (signal " + n + ", " + signal_name(run.signal) + ")").c_str(), "signal " + n);
}

std::string printed_text(std::string_view output, long long error_bytes) {
  std::size_t from = 0;
  while (from < output.size() && whitespace(output[from])) from++;
  if (from < output.size()) {
    std::size_t to = from;
    while (to < output.size() && !whitespace(output[to])) to++;
    return "read " + quoted(output.substr(from, to - from), token_columns);
  }
  std::string errors = error_bytes == 0
                           ? std::string("nothing on standard error")
                           : count_of(static_cast<std::size_t>(error_bytes), "byte") + " on standard error";
  if (output.empty()) return "standard output empty, " + errors;
  return "standard output only white space (" + count_of(output.size(), "byte") + "), " + errors;
}

bool parse_verdict(const std::string& line, TestResult* r) {
  std::optional<ParsedLine> p = parse_line(line);
  // The verdict is one field of the tab-separated rows.
  if (!p || p->verdict.find('\t') != std::string_view::npos) return false;
  r->score = p->score;
  r->time = std::string(p->time);
  r->verdict = std::string(p->verdict);
  return true;
}

namespace {

// Tells whether some core of cores is free at this moment; it lets each one it
// finds free go at once.
bool some_core_free(const std::vector<int>& cores) {
  for (int core : cores)
    if (sandbox::CoreClaim::try_claim(core).held()) return true;
  return false;
}

// Moves the calling worker onto core, where its run will be. Where the slots
// keep most cores busy, a slot's worker, its runs' inits and its GRADORs on
// the run's core wake one another there, with their caches warm, instead of
// across cores (what that saves: the README's performance section). Best
// effort: a worker the kernel keeps where it is grades as well, and the run
// is pinned by its init all the same.
// *followed is the core the worker was moved onto last, or -1.
void follow_run(int core, int* followed) {
  if (core == *followed) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (::sched_setaffinity(0, sizeof set, &set) == 0) *followed = core;
}

// Holds one test's grading as grade_test's steps go: each step reads what the
// steps before it left here and adds its own. A step that returns false has
// left the test's final outcome in `outcome` (reuse_prepared_run excepted: its
// false only says there was no run to reuse).
struct TestGrading {
  TestGrading(const Context& context, const suite::Test& of, int test_number, int job_slot, SlotState* slot_state)
      : c(context),
        test(of),
        number(test_number),
        slot(job_slot),
        state(slot_state),
        prefetch(slot_state != nullptr && context.containment == sandbox::Containment::namespaces),
        input(of.start + " " + of.end + "\n") {
    outcome.result.number = number;
    outcome.result.start = test.start;
    outcome.result.end = test.end;
  }
  bool failed(std::string why) {
    outcome.kind = TestOutcome::Kind::failed;
    outcome.error = std::move(why);
    return false;
  }
  bool interrupted() {
    outcome.kind = TestOutcome::Kind::interrupted;
    return false;
  }

  const Context& c;
  const suite::Test& test;
  const int number, slot;
  SlotState* const state;   // the slot's, one test at a time; or null
  const bool prefetch;      // the slot makes its runs ready ahead
  const std::string input;  // the run's standard input
  TestOutcome outcome;
  sandbox::RunOptions options;
  sandbox::CoreClaim core;  // the run's, held until it ends or the slot keeps it
  sandbox::PreparedRun prepared;
  sandbox::Fd stamp;  // the tick count at the start, for GRADOR alone
  sandbox::Run run;
  sandbox::Fd answer;  // the run's output, for GRADOR
  TrustedProcess grador;
  Trusted verdict;  // GRADOR's end, its verdict line
};

// Takes the slot's next run when one was made ready ahead, with the core it
// was made for: false when there is none ready (none taken).
bool reuse_prepared_run(TestGrading& g) {
  if (!g.prefetch) return false;
  g.prepared = g.state->slot.take_ahead();
  if (!g.prepared.ready()) return false;
  g.options = g.prepared.options();
  g.core = std::move(g.state->core);
  return true;
}

// The slot's runs made ready ahead are dropped and its core let go: this
// test's run is made anew.
void drop_runs_made_ahead(TestGrading& g) {
  if (g.state == nullptr) return;
  g.state->slot.drop_ahead();
  g.state->core.release();
}

void set_run_options(TestGrading& g) {
  g.options.limits = g.c.limits;
  g.options.binds = g.c.binds;
  g.options.hidden = g.c.hidden;
  g.options.containment = g.c.containment;
  g.options.interrupt_fd = g.c.interrupt_fd;
}

// Claims a core for the run alone, against every grade-suite of the machine
// (this one's other jobs included), and its uid with it; it claims none without
// cores to pin to. Returns false when interrupted while waiting for one.
bool claim_core(TestGrading& g) {
  if (g.c.cores.empty()) return true;
  g.core = sandbox::claim_one(g.c.cores, static_cast<std::size_t>(g.slot), g.c.interrupt_fd);
  if (!g.core.held()) return g.interrupted();
  g.options.cpu = g.core.core();
  // Moves the worker onto the core only where no runs are made ready ahead:
  // their setup overlaps GRADOR on other cores, which a worker held on one
  // would forgo.
  if (g.state != nullptr && g.state->slot.ahead() == 0) follow_run(g.options.cpu, &g.state->followed);
  return true;
}

// Makes the run's working folder in the scratch folder, where it has no mount
// namespace.
bool make_fallback_folder(TestGrading& g) {
  if (g.c.containment != sandbox::Containment::fallback) return true;
  g.options.fallback_dir = g.c.scratch + "/" + std::to_string(g.number);
  if (::mkdir(g.options.fallback_dir.c_str(), 0700) != 0)
    return g.failed("cannot make " + g.options.fallback_dir + ": " + std::strerror(errno));
  return true;
}

// Makes this test's run anew, where none of the slot's was ready.
bool make_run(TestGrading& g) {
  drop_runs_made_ahead(g);
  set_run_options(g);
  if (!claim_core(g) || !make_fallback_folder(g)) return false;
  // Prepares the run in the slot's namespaces (slot.hpp) where the test has a
  // slot.
  g.prepared = g.state != nullptr ? g.state->slot.prepare(g.options) : sandbox::prepare_run(g.c.program, g.options);
  return true;
}

// Writes the tick count into a stamp file only GRADOR is given, just before the
// program starts, so that its time runs from the stamp. The count and its line
// are STAMPEL's own code; the STAMPEL given, when one is, runs instead.
bool write_stamp(TestGrading& g) {
  const Context& c = g.c;
  if (c.stampel.empty()) {
    StampLine now = stamp_line(stampel());
    g.stamp = memory_file("stamp", std::string(now.text, now.size));
  } else {
    Trusted s = run_trusted(c.stampel, {c.stampel}, -1, -1, 10, c.interrupt_fd);
    if (s.interrupted) return g.interrupted();
    if (!s.started || s.timed_out || s.status != 0 || s.signal != 0)
      return g.failed("STAMPEL failed (" + trusted_status(s) + ")");
    g.stamp = memory_file("stamp", s.output);
  }
  if (!g.stamp) return g.failed(std::string("cannot hold the stamp: ") + std::strerror(errno));
  return true;
}

void start_the_run(TestGrading& g) {
  g.run = g.state != nullptr ? g.state->slot.start(g.prepared, g.input) : sandbox::start_run(g.prepared, g.input);
  g.outcome.missing = g.run.missing;
}

void remove_fallback_folder(TestGrading& g) {
  if (g.options.fallback_dir.empty()) return;
  std::error_code ec;
  fs::remove_all(g.options.fallback_dir, ec);
}

// Returns false with the outcome where the program did not run: the sandbox
// failed the run (a judge error: its row says so, and the grading goes on), the
// program could not be started, or the run was interrupted.
bool program_ran(TestGrading& g) {
  const sandbox::Run& run = g.run;
  TestResult& r = g.outcome.result;
  if (run.end == sandbox::Run::End::not_started && run.exec_errno == 0) {
    g.outcome.judge_error = true;
    r.errors = run.errors;
    r.wall_ms = run.wall_ms;
    r.verdict = "Judge error: " + run.error;
    r.status = "judge error";
    return false;
  }
  if (run.end == sandbox::Run::End::not_started) {
    g.outcome.kind = TestOutcome::Kind::cannot_start;
    g.outcome.error = "cannot run " + g.c.program.argv[0] + ": " + std::strerror(run.exec_errno);
    return false;
  }
  if (run.end == sandbox::Run::End::interrupted) return g.interrupted();
  return true;
}

// Writes N.in, N.out and N.err into the folder to keep them in, when there is
// one.
bool keep_files(TestGrading& g) {
  if (g.c.keep.empty()) return true;
  std::string base = g.c.keep + "/" + std::to_string(g.number);
  std::string why;
  if (!frontend::write_file(base + ".in", g.input, &why) || !frontend::write_file(base + ".out", g.run.output, &why) ||
      !frontend::write_file(base + ".err", g.run.errors, &why))
    return g.failed(why);
  return true;
}

// Takes what the run measured and how it ended into the row; returns false,
// with the row's verdict, for a run whose output is not graded (ending_of).
bool take_ending(TestGrading& g) {
  TestResult& r = g.outcome.result;
  r.errors = g.run.errors;
  r.wall_ms = g.run.wall_ms;
  r.cpu_ms = g.run.cpu_ms;
  r.peak_kib = g.run.peak_kib;
  Ending e = ending_of(g.run, g.c.limits, g.c.grade_failed);
  r.status = e.status;
  if (e.verdict.empty()) return true;
  r.verdict = e.verdict;
  return false;
}

bool hold_output(TestGrading& g) {
  g.answer = memory_file("answer", g.run.output);
  if (!g.answer) return g.failed(std::string("cannot hold the output: ") + std::strerror(errno));
  return true;
}

// Starts GRADOR on the output and the stamp; its verdict line comes back on a
// pipe (read_verdict).
void start_grador(TestGrading& g) {
  const Context& c = g.c;
  g.grador = start_trusted(c.grador, {c.grador, g.test.start, g.test.end, "/dev/fd/3"}, g.answer.get(), g.stamp.get());
}

// Makes the slot's next runs ready on the same core while this one is graded
// (while GRADOR runs, or on the way out where it does not); those the slot's
// work ends before are discarded with the slot. It makes none where the slot
// makes no runs ahead or this run was interrupted.
void prepare_next_runs(TestGrading& g) {
  if (!g.prefetch || g.run.end == sandbox::Run::End::interrupted) return;
  SlotState* state = g.state;
  // Makes as many runs ahead as the tests left after this one can use: a slot
  // takes about one test in every `slots`.
  const auto number = static_cast<std::size_t>(g.number);
  const std::size_t left = state->tests > number ? state->tests - number : 0;
  const std::size_t ahead = std::min(state->slot.ahead(), left / static_cast<std::size_t>(std::max(1, state->slots)));
  // The core is kept only while another is free: where none is, runs of
  // this or another grade-suite wait for one, and the slot gives its own
  // back between tests, as it would without runs made ready.
  if (ahead > 0 && (g.c.cores.empty() || some_core_free(g.c.cores))) {
    state->slot.make_ahead(g.options, ahead);
    state->core = std::move(g.core);
  } else {
    state->slot.drop_ahead();
  }
}

// Reads GRADOR's verdict line into the row.
bool read_verdict(TestGrading& g) {
  g.verdict = finish_trusted(g.grador, 120, g.c.interrupt_fd);
  const Trusted& t = g.verdict;
  if (t.interrupted) return g.interrupted();
  if (!t.started || t.timed_out || t.status != 0 || !parse_verdict(t.output, &g.outcome.result))
    return g.failed("GRADOR gave no verdict for test " + std::to_string(g.number) + " (" + trusted_status(t) +
                    "): " + t.output.substr(0, 200));
  return true;
}

// GRADOR's verdict is the grading core's, in-process, and the row gets the
// step lengths compared from it.
bool cross_check(TestGrading& g) {
  TestResult& r = g.outcome.result;
  std::optional<Range> range = range_of(g.test.start, g.test.end);
  if (!range) return g.failed("test " + std::to_string(g.number) + " is no range");
  Verdict v;
  {
    std::lock_guard<std::mutex> lock(judge_mutex);
    v = judge(*range, answer_of(g.run.output));
  }
  if (v.score != r.score || std::string(verdict_text(v)) != r.verdict)
    return g.failed("GRADOR's verdict for test " + std::to_string(g.number) +
                    " differs from the grading core's: " + g.verdict.output.substr(0, 200));
  if (v.kind == Verdict::Kind::graded) {
    r.length = v.answer_len;
    r.best = v.found_len;
  }
  if (v.kind == Verdict::Kind::not_numeric) r.printed = printed_text(g.run.output, g.run.error_bytes);
  return true;
}

}  // namespace

TestOutcome grade_test(const Context& c, const suite::Test& test, int number, int slot, SlotState* state) {
  TestGrading g(c, test, number, slot, state);
  if (!(reuse_prepared_run(g) || make_run(g)) || !write_stamp(g)) return std::move(g.outcome);
  start_the_run(g);
  remove_fallback_folder(g);
  if (!program_ran(g) || !keep_files(g) || !take_ending(g) || !hold_output(g)) {
    prepare_next_runs(g);
    return std::move(g.outcome);
  }
  start_grador(g);
  prepare_next_runs(g);  // while GRADOR grades
  if (read_verdict(g)) cross_check(g);
  return std::move(g.outcome);
}

ProgramOutcome grade_program(const Context& c, suite::Source& tests,
                             const std::function<bool(const TestResult&)>& on_row) {
  // Grades each slot's tests in a worker process of its own (workers.hpp says
  // why).
  Workers workers;
  const std::size_t count = tests.size();
  const int n =
      std::max(1, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, c.jobs)), count)));
  const std::size_t cores = !c.cores.empty() ? c.cores.size() : std::max(1u, std::thread::hardware_concurrency());
  // Each worker's copy of it is its slot's own: its namespaces are made in
  // the worker, for this program alone, and the next program's runs get new
  // ones.
  SlotState state(c.program, 2 * static_cast<std::size_t>(n) <= cores ? 2 : 0);
  state.tests = count;
  state.slots = n;
  auto grade = [&](const suite::Test& test, int number, int slot) { return grade_test(c, test, number, slot, &state); };
  std::string why;
  if (count > 0 && !workers.start(n, grade, &why)) {
    ProgramOutcome out;
    out.kind = TestOutcome::Kind::failed;
    out.error = why;
    return out;
  }
  return run_tests(
      tests, c.jobs,
      [&workers](const suite::Test& test, int number, int slot) { return workers.grade(slot, test, number); }, on_row);
}

namespace {

// Measures what an outcome held in memory takes, its strings' buffers counted.
std::size_t size_of(const TestOutcome& o) {
  const TestResult& r = o.result;
  return sizeof o + o.error.capacity() + r.start.capacity() + r.end.capacity() + r.time.capacity() +
         r.verdict.capacity() + r.status.capacity() + r.errors.capacity();
}

// Holds what run_tests' runners and the hand-out of its rows share. Under m it
// holds the outcomes done and not yet handed to on_row, by index, and the bytes
// they take; how many tests were taken; whether tests has handed out its last
// one (or failed: fault, its error); whether the runners are to stop.
struct Schedule {
  Schedule(suite::Source& source, const TestRunner& runner) : tests(source), run(runner) {}
  suite::Source& tests;
  const TestRunner& run;
  std::mutex m;
  std::condition_variable changed;
  std::map<std::size_t, TestOutcome> done;
  std::size_t pending = 0, taken = 0;
  bool ended = false, stop = false;
  std::string fault;
};

// Serves as a runner in slot: takes the next test and runs it, until tests end
// or the runners are stopped, waiting while the outcomes done out of order take
// pending_budget bytes or more.
void serve_tests(Schedule& s, int slot) {
  for (;;) {
    suite::Test test;
    std::size_t k = 0;
    {
      std::unique_lock<std::mutex> lock(s.m);
      // The test the rows wait for is running (it was taken before any
      // done out of order), so waiting here never holds the rows up.
      s.changed.wait(lock, [&] { return s.stop || s.ended || s.pending < pending_budget; });
      if (s.stop || s.ended) return;
      if (!s.tests.next(&test)) {
        s.ended = true;
        s.fault = s.tests.error();
        s.changed.notify_all();
        return;
      }
      k = s.taken++;
    }
    TestOutcome t = s.run(test, static_cast<int>(k) + 1, slot);
    std::lock_guard<std::mutex> lock(s.m);
    s.pending += size_of(t);
    s.done.emplace(k, std::move(t));
    s.changed.notify_all();
  }
}

// Takes outcome k (from 0) out of the schedule once it is done; returns false
// when tests ended before k was taken.
bool take_outcome(Schedule& s, std::size_t k, TestOutcome* t) {
  std::unique_lock<std::mutex> lock(s.m);
  s.changed.wait(lock, [&] { return s.done.count(k) != 0 || (s.ended && s.taken == k); });
  auto it = s.done.find(k);
  if (it == s.done.end()) return false;
  *t = std::move(it->second);
  s.pending -= size_of(*t);
  s.done.erase(it);
  s.changed.notify_all();
  return true;
}

// Hands the outcomes to on_row in test order, up to the first that is not
// graded or the first row on_row refuses.
ProgramOutcome hand_out_rows(Schedule& s, const std::function<bool(const TestResult&)>& on_row) {
  ProgramOutcome out;
  for (std::size_t k = 0;; k++) {
    TestOutcome t;
    if (!take_outcome(s, k, &t)) break;
    out.missing |= t.missing;
    if (t.judge_error) out.judge_errors++;
    if (t.kind != TestOutcome::Kind::graded) {
      out.kind = t.kind;
      out.error = t.error;
      break;
    }
    out.rows++;
    if (!on_row(t.result)) {
      out.kind = TestOutcome::Kind::failed;
      break;
    }
  }
  return out;
}

void stop_runners(Schedule& s) {
  std::lock_guard<std::mutex> lock(s.m);
  s.stop = true;
  s.changed.notify_all();
}

}  // namespace

ProgramOutcome run_tests(suite::Source& tests, int jobs_asked, const TestRunner& run,
                         const std::function<bool(const TestResult&)>& on_row) {
  Schedule s(tests, run);
  const int jobs = std::max(1, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs_asked)),
                                                                      std::max<std::size_t>(1, tests.size()))));
  std::vector<std::thread> runners;
  for (int slot = 0; slot < jobs; slot++) runners.emplace_back(serve_tests, std::ref(s), slot);
  ProgramOutcome out = hand_out_rows(s, on_row);
  stop_runners(s);
  for (std::thread& r : runners) r.join();
  if (out.kind == TestOutcome::Kind::graded && !s.fault.empty()) {
    out.kind = TestOutcome::Kind::failed;
    out.error = s.fault;
  }
  return out;
}

}  // namespace grador::harness
