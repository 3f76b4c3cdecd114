// grade-suite [options] TESTS -- PROGRAM [ARGS...]: grades a program on every
// test of a suite as a judge would, each run contained, and sums the scores.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "harness/harness.hpp"
#include "harness/options.hpp"
#include "harness/report.hpp"
#include "harness/spawn.hpp"
#include "locate/locate.hpp"
#include "standings/contestants.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"
#include "tests-file/suite.hpp"

namespace fs = std::filesystem;

namespace grador {
namespace {

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

int fail(const std::string& why, int status = exit_failure) {
  std::cerr << "grade-suite: " << why << '\n';
  return status;
}

int missing(const std::string& name, const std::string& given) {
  if (!given.empty()) return fail("cannot run " + name + " at " + given);
  return fail("cannot find " + name + ": looked beside grade-suite, in build/release and on PATH");
}

// The first signal that stops the harness, and a pipe that becomes readable
// then (never read, so every run's wait sees it).
volatile std::sig_atomic_t caught = 0;
int interrupt_write = -1;

void on_signal(int s) {
  if (caught == 0) caught = s;
  int saved = errno;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(interrupt_write, &c, 1);
  errno = saved;
}

// The private folder for the working folders of runs without a mount
// namespace, removed when it goes (a signal only raises a flag; the run
// then unwinds to here).
class Scratch {
 public:
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/grade-suite-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return false;
    path_ = tmpl;
    // The program's uid passes through to its own folder, and sees no other.
    return ::chmod(tmpl.c_str(), 0711) == 0;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<int> usable_cores() {
  std::vector<int> cores;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

std::string refused_text(const std::string& why, bool chosen) {
  std::string s = "grade-suite: ";
  s += chosen ? "without namespaces (--no-namespaces)" : "the kernel refused namespaces (" + why + ")";
  s += ": each run is contained by a subreaper and rlimits only, so the program sees the host's processes, network "
       "and files (writing where its uid may), and what it starts outlives a harness killed with SIGKILL";
  if (::geteuid() != 0) s += "; it runs with your uid, and without a process limit";
  return s + "\n";
}

// The program to run for argv (argv[0] found as execvp would), by its full
// path: it runs in a folder of its own. False, with *why, when there is no
// such executable file.
bool prepare(const std::vector<std::string>& argv, suite::Program* p, std::string* why) {
  std::string exe = find_program(argv[0]);
  if (exe.empty()) {
    struct stat st {};
    *why = argv[0].find('/') == std::string::npos ? "not found on PATH"
           : ::stat(argv[0].c_str(), &st) != 0    ? std::strerror(errno)
                                                  : "not an executable file";
    return false;
  }
  std::error_code ec;
  fs::path full = fs::canonical(exe, ec);
  p->path = ec ? exe : full.string();
  p->argv = argv;
  p->keep = suite::program_files(p->path);
  p->script = suite::is_script(p->path);
  return true;
}

suite::Page page_of(const std::vector<suite::Test>& tests, const std::string& title, std::vector<suite::Entry> entries,
                    bool standings) {
  suite::Page page{title, {}, std::move(entries), standings};
  for (const suite::Test& t : tests) page.tests.push_back({t.start, t.end});
  return page;
}

int write_page(const std::string& path, const suite::Page& page) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    suite::write_html(out, page);
    out.close();
  }
  if (!out) return fail("cannot write the report " + path + ": " + std::strerror(errno));
  return 0;
}

// Which program and test run now, on standard error when it is a terminal,
// one line rewritten in place.
class Progress {
 public:
  Progress() : on_(::isatty(STDERR_FILENO) != 0) {}
  void show(std::size_t program, std::size_t programs, const std::string& name, std::size_t test, std::size_t tests) {
    if (!on_) return;
    std::string shown = name;
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    std::cerr << "\r\033[K[" << program << "/" << programs << "] " << shown << ": test " << test << " of " << tests
              << std::flush;
  }
  void clear() {
    if (on_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  bool on_;
};

// Every contestant graded in turn with the same sandbox and limits, then the
// standings (and the report). A contestant that cannot be started gets its
// row with the reason; a failure of the harness itself ends the run.
int standings(const suite::Options& o, suite::Context c, const std::vector<suite::Test>& tests,
              const std::string& title, const std::vector<suite::Contestant>& list) {
  std::vector<suite::Entry> entries;
  unsigned missing = 0;
  Progress progress;
  for (std::size_t i = 0; i < list.size() && caught == 0; i++) {
    const suite::Contestant& who = list[i];
    suite::Entry entry{who.name, "", {}};
    std::string why;
    if (!prepare({who.path}, &c.program, &why)) {
      entry.failure = why;
      entries.push_back(std::move(entry));
      continue;
    }
    std::size_t done = 0;
    progress.show(i + 1, list.size(), who.name, 1, tests.size());
    suite::ProgramOutcome out = suite::grade_program(c, tests, [&](const suite::TestResult&) {
      if (++done < tests.size()) progress.show(i + 1, list.size(), who.name, done + 1, tests.size());
      return true;
    });
    missing |= out.missing;
    if (caught != 0) break;
    switch (out.kind) {
      case suite::TestOutcome::Kind::cannot_start: {
        // The harness says "cannot run ARGV0: REASON"; the row names the program.
        const std::string lead = "cannot run " + who.path + ": ";
        entry.failure = out.error.rfind(lead, 0) == 0 ? out.error.substr(lead.size()) : out.error;
        break;
      }
      case suite::TestOutcome::Kind::failed:
        progress.clear();
        return fail(out.error);
      case suite::TestOutcome::Kind::interrupted:
      case suite::TestOutcome::Kind::graded:
        for (const suite::TestResult& r : out.results) entry.outcomes.push_back(suite::outcome_of(r));
        break;
    }
    entries.push_back(std::move(entry));
  }
  progress.clear();
  if (std::string m = suite::describe_missing(missing); !m.empty())
    std::cerr << "grade-suite: the kernel refused part of the sandbox:\n" << m;
  if (o.tsv)
    suite::print_standings_tsv(std::cout, entries, tests.size());
  else
    suite::print_standings(std::cout, entries, tests.size());
  // Stopped: the standings of the programs graded whole, marked as partial.
  const std::string partial =
      caught == 0 ? ""
                  : "Partial: " + std::to_string(entries.size()) + " of " + std::to_string(list.size()) + " programs";
  if (caught != 0) std::cout << (o.tsv ? "# " : "") << partial << '\n';
  std::cout.flush();
  if (caught == 0 && !std::cout) return fail(std::string("cannot write the results: ") + std::strerror(errno));
  int written = 0;
  if (!o.html.empty())
    written = write_page(o.html,
                         page_of(tests, caught == 0 ? title : title + " (" + partial + ")", std::move(entries), true));
  if (caught != 0) {
    std::cerr << "grade-suite: stopped by " << suite::signal_name(caught) << '\n';
    return 128 + caught;
  }
  return written;
}

int grade(const suite::Options& o) {
  suite::Parsed parsed = suite::read(o.tests);
  if (!parsed.error.empty()) return fail(parsed.error, exit_usage);
  const std::string name = o.tests == "-" ? "standard input" : o.tests;  // for the report's title

  suite::Context c;
  c.limits = o.limits;
  c.grade_failed = o.grade_failed;
  c.jobs = o.jobs;
  c.keep = o.keep;
  c.grador = locate_program(o.grador, "GRADOR");
  c.stampel = locate_program(o.stampel, "STAMPEL");
  if (c.grador.empty()) return missing("GRADOR", o.grador);
  if (c.stampel.empty()) return missing("STAMPEL", o.stampel);
  suite::Contestants contestants;
  if (o.each.empty()) {
    std::string why;
    if (!prepare(o.program, &c.program, &why)) return fail("cannot run " + o.program[0] + ": " + why, exit_usage);
  } else {
    contestants = suite::contestants(o.each);
    if (!contestants.error.empty()) return fail(contestants.error, exit_usage);
  }
  // The report's file, made (or emptied) now: one that cannot be written
  // fails before any test runs.
  if (!o.html.empty()) {
    std::ofstream html(o.html, std::ios::binary | std::ios::trunc);
    if (!html) return fail("cannot write the report " + o.html + ": " + std::strerror(errno));
  }
  if (!c.keep.empty()) {
    struct stat st {};
    if (::stat(c.keep.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail("--keep " + c.keep + ": not a folder", exit_usage);
  }
  std::vector<int> cores = usable_cores();
  if (o.jobs > 1) {
    if (static_cast<std::size_t>(o.jobs) > cores.size())
      return fail("--jobs " + std::to_string(o.jobs) + ": only " + std::to_string(cores.size()) +
                      " cores are available to run on",
                  exit_usage);
    c.cores.assign(cores.begin(), cores.begin() + o.jobs);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  interrupt_write = pipe_fds[1];
  c.interrupt_fd = pipe_fds[0];
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) ::sigaction(s, &sa, nullptr);

  std::string refused = o.no_namespaces ? std::string("chosen") : suite::namespaces_refused();
  c.containment = refused.empty() ? suite::Containment::namespaces : suite::Containment::fallback;
  Scratch scratch;
  if (c.containment == suite::Containment::fallback) {
    std::cerr << refused_text(refused, o.no_namespaces);
    if (!scratch.make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    c.scratch = scratch.path();
  }

  if (!o.each.empty()) return standings(o, c, parsed.tests, name, contestants.list);

  suite::Report report(std::cout, o.tsv, parsed.tests);
  // The header comes with the first row, so that a program that cannot be
  // started leaves standard output empty.
  bool written = true, headed = false;
  auto head = [&] {
    if (!headed) written = report.header();
    headed = true;
    return written;
  };
  suite::ProgramOutcome out = suite::grade_program(
      c, parsed.tests, [&](const suite::TestResult& r) { return head() && (written = report.row(r)); });
  if (std::string m = suite::describe_missing(out.missing); !m.empty())
    std::cerr << "grade-suite: the kernel refused part of the sandbox:\n" << m;
  if (caught != 0) {
    if (written && head()) report.total(out.results, true);
    std::cerr << "grade-suite: stopped by " << suite::signal_name(caught) << '\n';
    return 128 + caught;
  }
  if (!written) return fail(std::string("cannot write the results: ") + std::strerror(errno));
  switch (out.kind) {
    case suite::TestOutcome::Kind::cannot_start:
      return fail(out.error, exit_usage);
    case suite::TestOutcome::Kind::failed:
      return fail(out.error);
    case suite::TestOutcome::Kind::interrupted:
    case suite::TestOutcome::Kind::graded:
      break;
  }
  if (!report.total(out.results, false)) return fail(std::string("cannot write the results: ") + std::strerror(errno));
  if (!o.html.empty()) {
    suite::Entry entry{o.program[0], "", {}};
    for (const suite::TestResult& r : out.results) entry.outcomes.push_back(suite::outcome_of(r));
    return write_page(o.html, page_of(parsed.tests, name, {entry}, false));
  }
  return 0;
}

}  // namespace
}  // namespace grador

int main(int argc, char** argv) {
  using namespace grador;
  suite::ParsedOptions p = suite::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!p.error.empty()) return cli::usage_error("grade-suite", p.error);
  if (p.options.help) return cli::print("grade-suite", suite::usage_text(), "the usage");
  if (p.options.version) return cli::print("grade-suite", cli::version_text("grade-suite"), "the version");
  return grade(p.options);
}
