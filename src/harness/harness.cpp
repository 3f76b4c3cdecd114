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
#include <mutex>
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
#include "sandbox/filesystem.hpp"
#include "sandbox/namespaces.hpp"
#include "verdict/verdict.hpp"

namespace grador::harness {

namespace {

namespace fs = std::filesystem;

// The search's memo is shared: one in-process grading at a time.
std::mutex judge_mutex;

// A file in memory holding data, read from its start; never a name the
// program could reach.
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

// Whether some core of cores is free at this moment (each one found free is
// let go at once).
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
void follow_run(int core) {
  static int followed = -1;  // the worker's core, or -1: any
  if (core == followed) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (::sched_setaffinity(0, sizeof set, &set) == 0) followed = core;
}

}  // namespace

TestOutcome grade_test(const Context& c, const suite::Test& test, int number, int slot, SlotState* state) {
  TestOutcome o;
  TestResult& r = o.result;
  r.number = number;
  r.start = test.start;
  r.end = test.end;
  auto failed = [&](std::string why) {
    o.kind = TestOutcome::Kind::failed;
    o.error = std::move(why);
    return o;
  };
  auto interrupted = [&] {
    o.kind = TestOutcome::Kind::interrupted;
    return o;
  };
  const std::string input = test.start + " " + test.end + "\n";

  sandbox::RunOptions ro;
  sandbox::CoreClaim core;
  sandbox::PreparedRun prepared;
  const bool prefetch = state != nullptr && c.containment == sandbox::Containment::namespaces;
  if (prefetch && !state->next.empty() && state->next.front().ready()) {
    prepared = std::move(state->next.front());
    state->next.pop_front();
    ro = prepared.options();
    core = std::move(state->core);
  } else {
    if (state != nullptr) {
      state->next.clear();
      state->core.release();
    }
    ro.limits = c.limits;
    ro.binds = c.binds;
    ro.hidden = c.hidden;
    ro.containment = c.containment;
    ro.interrupt_fd = c.interrupt_fd;
    // A core for the run alone, claimed against every grade-suite of the
    // machine (this one's other jobs included), and its uid with it.
    if (!c.cores.empty()) {
      core = sandbox::claim_one(c.cores, static_cast<std::size_t>(slot), c.interrupt_fd);
      if (!core.held()) return interrupted();
      ro.cpu = core.core();
      // Not where runs are made ready ahead: their setup overlaps GRADOR on
      // other cores, which a worker held on one would forgo.
      if (state != nullptr && state->depth == 0) follow_run(ro.cpu);
    }
    ro.network_fd = c.networks.empty() ? -1 : c.networks[static_cast<std::size_t>(slot) % c.networks.size()];
    if (state != nullptr && state->network) ro.network_fd = state->network->get();
    if (state != nullptr && c.containment == sandbox::Containment::namespaces) {
      auto [made, first] = state->made.try_emplace(ro.cpu);
      if (first) {
        made->second.root = sandbox::make_root(c.program, ro);
        if (state->depth == 0) made->second.users = sandbox::make_users(ro);
      }
      ro.root_fd = made->second.root.get();
      ro.users_fd = made->second.users.get();
    }
    if (c.containment == sandbox::Containment::fallback) {
      ro.fallback_dir = c.scratch + "/" + std::to_string(number);
      if (::mkdir(ro.fallback_dir.c_str(), 0700) != 0)
        return failed("cannot make " + ro.fallback_dir + ": " + std::strerror(errno));
    }
    prepared = sandbox::prepare_run(c.program, ro);
  }

  // The tick count into a stamp file only GRADOR is given, then the
  // program: its time runs from the stamp. The count and its line are
  // STAMPEL's own code; the STAMPEL given, when one is, runs instead.
  sandbox::Fd stamp;
  if (c.stampel.empty()) {
    StampLine now = stamp_line(stampel());
    stamp = memory_file("stamp", std::string(now.text, now.size));
  } else {
    Trusted s = run_trusted(c.stampel, {c.stampel}, -1, -1, 10, c.interrupt_fd);
    if (s.interrupted) return interrupted();
    if (!s.started || s.timed_out || s.status != 0 || s.signal != 0)
      return failed("STAMPEL failed (" + trusted_status(s) + ")");
    stamp = memory_file("stamp", s.output);
  }
  if (!stamp) return failed(std::string("cannot hold the stamp: ") + std::strerror(errno));

  sandbox::Run run = sandbox::start_run(prepared, input);
  // A network that may hold what the run left (sockets that keep one another
  // alive, bound to a name) is never entered again: the runs made ready in
  // it go, and the slot's next ones get a new namespace.
  if (run.network_left && ro.network_fd >= 0 && state != nullptr) {
    state->next.clear();
    state->network = sandbox::make_network();
    ro.network_fd = state->network->get();
  }
  if (!ro.fallback_dir.empty()) {
    std::error_code ec;
    fs::remove_all(ro.fallback_dir, ec);
  }
  // The slot's next runs made ready on the same core while this one is
  // graded (while GRADOR runs, or on the way out where it does not); those
  // the slot's work ends before are discarded with the slot.
  bool ready_made = !prefetch || run.end == sandbox::Run::End::interrupted;
  auto make_ready = [&] {
    if (ready_made) return;
    ready_made = true;
    // Ahead by as many runs as the tests left after this one can use: a
    // slot takes about one test in every `slots`.
    const auto left =
        state->tests > static_cast<std::size_t>(number) ? state->tests - static_cast<std::size_t>(number) : 0;
    const std::size_t ahead = std::min(state->depth, left / static_cast<std::size_t>(std::max(1, state->slots)));
    // The core is kept only while another is free: where none is, runs of
    // this or another grade-suite wait for one, and the slot gives its own
    // back between tests, as it would without runs made ready.
    if (ahead > 0 && (c.cores.empty() || some_core_free(c.cores))) {
      while (state->next.size() < ahead) state->next.push_back(sandbox::prepare_run(c.program, ro));
      state->core = std::move(core);
    } else {
      state->next.clear();
    }
  };
  struct AtExit {
    decltype(make_ready)& f;
    ~AtExit() { f(); }
  } at_exit{make_ready};
  o.missing = run.missing;
  if (run.end == sandbox::Run::End::not_started && run.exec_errno == 0) {
    // The sandbox failed this run, not the program: its row says so, and the
    // grading goes on.
    o.judge_error = true;
    r.errors = run.errors;
    r.wall_ms = run.wall_ms;
    r.verdict = "Judge error: " + run.error;
    r.status = "judge error";
    return o;
  }
  if (run.end == sandbox::Run::End::not_started) {
    o.kind = TestOutcome::Kind::cannot_start;
    o.error = "cannot run " + c.program.argv[0] + ": " + std::strerror(run.exec_errno);
    return o;
  }
  if (run.end == sandbox::Run::End::interrupted) return interrupted();
  if (!c.keep.empty()) {
    std::string base = c.keep + "/" + std::to_string(number);
    std::string why;
    if (!frontend::write_file(base + ".in", input, &why) || !frontend::write_file(base + ".out", run.output, &why) ||
        !frontend::write_file(base + ".err", run.errors, &why))
      return failed(why);
  }
  r.errors = run.errors;
  r.wall_ms = run.wall_ms;
  r.cpu_ms = run.cpu_ms;
  r.peak_kib = run.peak_kib;
  Ending e = ending_of(run, c.limits, c.grade_failed);
  r.status = e.status;
  if (!e.verdict.empty()) {
    r.verdict = e.verdict;
    return o;
  }

  // GRADOR on the output, its verdict line back on a pipe.
  sandbox::Fd answer = memory_file("answer", run.output);
  if (!answer) return failed(std::string("cannot hold the output: ") + std::strerror(errno));
  Trusted g = run_trusted(c.grador, {c.grador, test.start, test.end, "/dev/fd/3"}, answer.get(), stamp.get(), 120,
                          c.interrupt_fd, make_ready);
  if (g.interrupted) return interrupted();
  if (!g.started || g.timed_out || g.status != 0 || !parse_verdict(g.output, &r))
    return failed("GRADOR gave no verdict for test " + std::to_string(number) + " (" + trusted_status(g) +
                  "): " + g.output.substr(0, 200));

  // The step lengths compared, from the grading core.
  std::optional<Range> range = range_of(test.start, test.end);
  if (!range) return failed("test " + std::to_string(number) + " is no range");
  Verdict v;
  {
    std::lock_guard<std::mutex> lock(judge_mutex);
    v = judge(*range, answer_of(run.output));
  }
  if (v.score != r.score || std::string(verdict_text(v)) != r.verdict)
    return failed("GRADOR's verdict for test " + std::to_string(number) +
                  " differs from the grading core's: " + g.output.substr(0, 200));
  if (v.kind == Verdict::Kind::graded) {
    r.length = v.answer_len;
    r.best = v.found_len;
  }
  if (v.kind == Verdict::Kind::not_numeric) r.printed = printed_text(run.output, run.error_bytes);
  return o;
}

ProgramOutcome grade_program(const Context& c, suite::Source& tests,
                             const std::function<bool(const TestResult&)>& on_row) {
  // A network namespace a job slot, made for this program alone: the runs
  // of a slot enter it in turn, and the next program's runs get new ones.
  // Where the kernel refuses (no privilege), each run makes its own.
  Context slots = c;
  std::vector<sandbox::Fd> networks;
  if (c.containment == sandbox::Containment::namespaces && c.networks.empty()) {
    for (int slot = 0; slot < std::max(1, c.jobs); slot++) {
      sandbox::Fd n = sandbox::make_network();
      if (!n) {
        networks.clear();
        break;
      }
      networks.push_back(std::move(n));
    }
    for (const sandbox::Fd& n : networks) slots.networks.push_back(n.get());
  }
  // A worker process a slot grades its tests (workers.hpp says why).
  Workers workers;
  const std::size_t count = tests.size();
  const int n =
      std::max(1, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, slots.jobs)), count)));
  // Each worker's copy of it is its slot's own.
  SlotState state;
  state.tests = count;
  state.slots = n;
  const std::size_t cores =
      !slots.cores.empty() ? slots.cores.size() : std::max(1u, std::thread::hardware_concurrency());
  state.depth = 2 * static_cast<std::size_t>(state.slots) <= cores ? 2 : 0;
  auto grade = [&](const suite::Test& test, int number, int slot) {
    return grade_test(slots, test, number, slot, &state);
  };
  std::string why;
  if (count > 0 && !workers.start(n, grade, &why)) {
    ProgramOutcome out;
    out.kind = TestOutcome::Kind::failed;
    out.error = why;
    return out;
  }
  return run_tests(
      tests, slots.jobs,
      [&workers](const suite::Test& test, int number, int slot) { return workers.grade(slot, test, number); }, on_row);
}

namespace {

// What an outcome held in memory takes, its strings' buffers counted.
std::size_t size_of(const TestOutcome& o) {
  const TestResult& r = o.result;
  return sizeof o + o.error.capacity() + r.start.capacity() + r.end.capacity() + r.time.capacity() +
         r.verdict.capacity() + r.status.capacity() + r.errors.capacity();
}

}  // namespace

ProgramOutcome run_tests(suite::Source& tests, int jobs_asked, const TestRunner& run,
                         const std::function<bool(const TestResult&)>& on_row) {
  ProgramOutcome out;
  std::mutex m;
  std::condition_variable changed;
  // Under m: the outcomes done and not yet handed to on_row, by index, and
  // the bytes they take; how many tests were taken; whether tests has
  // handed out its last one (or failed: its error).
  std::map<std::size_t, TestOutcome> done;
  std::size_t pending = 0, taken = 0;
  bool ended = false, stop = false;
  std::string fault;
  auto work = [&](int slot) {
    for (;;) {
      suite::Test test;
      std::size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(m);
        // The test the rows wait for is running (it was taken before any
        // done out of order), so waiting here never holds the rows up.
        changed.wait(lock, [&] { return stop || ended || pending < pending_budget; });
        if (stop || ended) return;
        if (!tests.next(&test)) {
          ended = true;
          fault = tests.error();
          changed.notify_all();
          return;
        }
        k = taken++;
      }
      TestOutcome t = run(test, static_cast<int>(k) + 1, slot);
      std::lock_guard<std::mutex> lock(m);
      pending += size_of(t);
      done.emplace(k, std::move(t));
      changed.notify_all();
    }
  };
  const int jobs = std::max(1, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs_asked)),
                                                                      std::max<std::size_t>(1, tests.size()))));
  std::vector<std::thread> workers;
  for (int slot = 0; slot < jobs; slot++) workers.emplace_back(work, slot);
  for (std::size_t k = 0;; k++) {
    TestOutcome t;
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return done.count(k) != 0 || (ended && taken == k); });
      auto it = done.find(k);
      if (it == done.end()) break;
      t = std::move(it->second);
      pending -= size_of(t);
      done.erase(it);
      changed.notify_all();
    }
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
  {
    std::lock_guard<std::mutex> lock(m);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& w : workers) w.join();
  if (out.kind == TestOutcome::Kind::graded && !fault.empty()) {
    out.kind = TestOutcome::Kind::failed;
    out.error = fault;
  }
  return out;
}

}  // namespace grador::harness
