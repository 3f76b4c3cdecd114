#include "suite-run/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "harness/report.hpp"
#include "harness/text.hpp"
#include "locate/locate.hpp"
#include "programs/programs.hpp"
#include "sandbox/claim.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"
#include "suite-run/progress.hpp"
#include "suite-run/setup.hpp"
#include "tests-file/suite.hpp"

namespace grador::suite_run {

namespace {

// Lists what grade-suite reads and writes besides the programs, which no run may
// see: the TESTS file, the --keep folder, the --html page, the --languages
// table, and its standard output and error where they are files.
std::vector<std::string> harness_files(const harness::Options& o) {
  std::vector<std::string> files;
  auto add = [&](const std::string& file) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(file, ec);
    files.push_back(ec ? file : real.string());
  };
  for (const std::string* f : {&o.tests, &o.keep, &o.html, &o.languages_file})
    if (!f->empty() && *f != "-") add(*f);
  for (const char* stream : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
    struct stat st {};
    std::error_code ec;
    std::filesystem::path file = std::filesystem::read_symlink(stream, ec);
    if (!ec && ::stat(stream, &st) == 0 && S_ISREG(st.st_mode)) add(file.string());
  }
  return files;
}

// Says once what a run's uid may read of the harness's files: without a mount
// namespace nothing can be covered. As root the runs' uids own nothing, so only
// what any user may read (a file still to be made, such as the kept files, is
// made so); as an ordinary user, the runs have the caller's uid, and read all
// of it.
void say_what_runs_see(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    struct stat st {};
    if (::geteuid() == 0 && ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IROTH) == 0) continue;
    std::cerr << "grade-suite: without namespaces, the runs can read " << file
              << (::geteuid() == 0 ? " (anyone may read it)" : " (they run with your uid)") << "\n";
  }
}

int fail(const std::string& why, int status = exit_failure) {
  std::cerr << "grade-suite: " << why << '\n';
  return status;
}

int cannot_write_results() { return fail(std::string("cannot write the results: ") + std::strerror(errno)); }

int missing(const std::string& name, const std::string& given) {
  if (!given.empty()) return fail("cannot run " + name + " at " + given);
  return fail("cannot find " + name + ": looked beside grade-suite, in build/release and on PATH");
}

void tell_missing(unsigned missing) {
  if (std::string m = sandbox::describe_missing(missing); !m.empty())
    std::cerr << "grade-suite: the runs lacked part of the sandbox:\n" << m;
}

// Gives the status of a grading that went to its end: whether every run was
// judged, said on standard error when not.
int judged(std::size_t judge_errors) {
  if (judge_errors == 0) return 0;
  std::cerr << "grade-suite: the sandbox failed " << harness::count_of(judge_errors, "run")
            << " (each row marked Judge error); the other results stand\n";
  return exit_judge_error;
}

int stopped(int signal) {
  std::cerr << "grade-suite: stopped by " << harness::signal_name(signal) << '\n';
  return 128 + signal;
}

int write_page(const std::string& path, const standings::Page& page) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    standings::write_html(out, page);
    out.close();
  }
  if (!out) return fail("cannot write the report " + path + ": " + std::strerror(errno));
  return 0;
}

// Holds the suite, checked whole: its file, read again for each program's
// grading, and what the table and the page need of its tests (never the tests
// themselves, but for the page's ranges).
struct Suite {
  suite::TestsFile tests;
  std::size_t range_width = 0;               // the widest range of the table
  std::vector<standings::TestRange> ranges;  // every test's, for the report's page only
  std::string title;                         // the report's: the TESTS file's name
};

// Holds what one grading shares: the options, the suite, the harness's context,
// the programs to run and how their sources are compiled.
struct Grading {
  const harness::Options& o;
  Suite& suite;
  harness::Context c;
  const Interrupts& interrupts;
  std::string date;  // when it began, for the report
  const programs::Lineup& lineup;
  programs::CompileSettings compile;
};

// Hands each test's result for a source that did not compile to each in a pass
// over tests: score 0, the verdict with the compiler's first error line, its
// message as the errors. Returns false when tests cannot be read again.
bool not_compiled(suite::TestsFile& tests, const programs::Ready& b,
                  const std::function<void(const harness::TestResult&)>& each) {
  if (!tests.rewind()) return false;
  harness::TestResult r;
  r.verdict = "Compilation error";
  if (std::string line = harness::printable(b.line); !line.empty())
    r.verdict += ": " + harness::fit(line, harness::error_columns);
  r.status = harness::compile_status;
  r.errors =
      b.message.size() <= sandbox::errors_kept ? b.message : b.message.substr(b.message.size() - sandbox::errors_kept);
  int number = 0;
  for (suite::Test t; tests.next(&t);) {
    r.number = ++number;
    r.start = t.start;
    r.end = t.end;
    each(r);
  }
  return tests.error().empty();
}

standings::Page page_of(const Grading& run, const std::string& title, std::vector<standings::Entry> entries,
                        bool standings) {
  standings::Page page{title, run.suite.ranges, std::move(entries), standings};
  page.limits = harness::limits_text(run.o.limits);
  page.date = run.date;
  return page;
}

// Makes --keep's folder with its parents when missing; returns empty, or why
// not.
std::string make_keep_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return "--keep " + path + ": cannot make the folder: " + ec.message();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "--keep " + path + ": not a folder";
  if (::access(path.c_str(), W_OK | X_OK) != 0)
    return "--keep " + path + ": cannot write in the folder: " + std::strerror(errno);
  return {};
}

// Holds what the standings gather as the programs are graded in turn.
struct Tally {
  std::vector<standings::Entry> entries;
  unsigned missing = 0;  // the parts of the sandbox the runs lacked
  std::size_t judge_errors = 0;
};

// Says how a contestant's turn ended: the next may go; the grading was stopped
// (its entry left out); or the harness failed, said on standard error.
enum class Turn { next, stopped, failed };

Turn failed_turn(Progress& progress, const std::string& why) {
  progress.clear();
  fail(why);
  return Turn::failed;
}

// Grades the i-th contestant, made ready, on every test and adds its entry
// unless the grading was stopped meanwhile. A contestant that cannot be started
// gets its row with the reason.
Turn graded(Grading& run, std::size_t i, programs::Ready ready, Tally& tally, Progress& progress, JobsHint& hint) {
  const std::size_t tests = run.suite.tests.size(), programs = run.lineup.size();
  const std::string& name = run.lineup.name(i);
  // The page shows every test's outcome; the standings need only a score
  // a test and the note.
  const bool keep = !run.o.html.empty();
  standings::Entry entry{name, ""};
  run.c.program = std::move(ready.program);
  if (!run.suite.tests.rewind()) return failed_turn(progress, run.suite.tests.error());
  std::size_t done = 0;
  // The estimate counts a program that cannot start as run.
  std::size_t ran = i * tests;  // tests that ended, of every program so far
  progress.show(i + 1, programs, name, 1, tests, ran);
  harness::ProgramOutcome out = harness::grade_program(run.c, run.suite.tests, [&](const harness::TestResult& r) {
    record(entry, r, keep);
    ++ran;
    hint.check(progress, ran);
    if (++done < tests) progress.show(i + 1, programs, name, done + 1, tests, ran);
    return true;
  });
  tally.missing |= out.missing;
  tally.judge_errors += out.judge_errors;
  if (run.interrupts.caught() != 0) return Turn::stopped;
  switch (out.kind) {
    case harness::TestOutcome::Kind::cannot_start: {
      // The harness says "cannot run ARGV0: REASON"; the row names the program.
      const std::string lead = "cannot run " + run.c.program.argv[0] + ": ";
      entry = standings::Entry{name, out.error.rfind(lead, 0) == 0 ? out.error.substr(lead.size()) : out.error};
      break;
    }
    case harness::TestOutcome::Kind::failed:
      return failed_turn(progress, out.error);
    case harness::TestOutcome::Kind::interrupted:
    case harness::TestOutcome::Kind::graded:
      break;
  }
  tally.entries.push_back(std::move(entry));
  return Turn::next;
}

// Takes the i-th contestant's turn: makes its --keep folder, makes the program
// ready (compiling a source), then grades it; one that cannot run, or a source
// that did not compile, gets its row without a run.
Turn turn(Grading& run, std::size_t i, Tally& tally, Progress& progress, JobsHint& hint) {
  const std::string& name = run.lineup.name(i);
  // With --keep, keeps each program's files in a folder of its own.
  if (!run.o.keep.empty()) {
    run.c.keep = run.o.keep + "/" + programs::keep_name(name);
    if (std::string why = make_keep_folder(run.c.keep); !why.empty()) return failed_turn(progress, why);
  }
  programs::Ready ready = run.lineup.ready(i, run.compile, run.c.keep);
  standings::Entry entry{name, ""};
  switch (ready.kind) {
    case programs::Ready::Kind::ready:
      return graded(run, i, std::move(ready), tally, progress, hint);
    case programs::Ready::Kind::interrupted:
      return Turn::stopped;
    case programs::Ready::Kind::failed:
      return failed_turn(progress, ready.message);
    case programs::Ready::Kind::judge_error:
      tally.judge_errors++;
      [[fallthrough]];
    case programs::Ready::Kind::cannot_run:
      entry.failure = ready.note;
      break;
    case programs::Ready::Kind::compile_error:
      if (!not_compiled(run.suite.tests, ready,
                        [&](const harness::TestResult& r) { record(entry, r, !run.o.html.empty()); }))
        return failed_turn(progress, run.suite.tests.error());
      break;
  }
  tally.entries.push_back(std::move(entry));
  return Turn::next;
}

// Writes the standings of the programs graded (marked as partial when the
// grading was stopped), and the report.
int publish_standings(Grading& run, Tally& tally) {
  const std::size_t tests = run.suite.tests.size();
  if (run.o.tsv)
    standings::print_standings_tsv(std::cout, tally.entries, tests);
  else
    standings::print_standings(std::cout, tally.entries, tests);
  // When stopped, writes the standings of the programs graded whole, marked as
  // partial.
  const int caught = run.interrupts.caught();
  const std::string partial = caught == 0 ? ""
                                          : "Partial: " + std::to_string(tally.entries.size()) + " of " +
                                                harness::count_of(run.lineup.size(), "program");
  if (caught != 0) std::cout << (run.o.tsv ? "# " : "") << partial << '\n';
  std::cout.flush();
  if (caught == 0 && !std::cout) return cannot_write_results();
  int written = 0;
  if (!run.o.html.empty())
    written =
        write_page(run.o.html, page_of(run, caught == 0 ? run.suite.title : run.suite.title + " (" + partial + ")",
                                       std::move(tally.entries), true));
  if (caught != 0) return stopped(caught);
  return written != 0 ? written : judged(tally.judge_errors);
}

// Grades every contestant in turn with the same sandbox and limits, then writes
// the standings (and the report). A failure of the harness itself ends the run.
int standings(Grading& run) {
  Tally tally;
  Progress progress(run.lineup.size() * run.suite.tests.size());
  JobsHint hint(run.o.jobs_given, run.c.cores);
  for (std::size_t i = 0; i < run.lineup.size() && run.interrupts.caught() == 0; i++) {
    Turn t = turn(run, i, tally, progress, hint);
    if (t == Turn::failed) return exit_failure;
    if (t == Turn::stopped) break;
  }
  progress.clear();
  tell_missing(tally.missing);
  return publish_standings(run, tally);
}

// Writes the table of a source that did not compile, a row a test as known
// without a run, then the total and the report.
int table_of(Grading& run, const programs::Ready& b) {
  harness::Report report(std::cout, run.o.tsv, run.suite.tests.size(), run.suite.range_width);
  standings::Entry entry{run.o.program[0], ""};
  bool written = report.header();
  std::vector<harness::TestResult> results;  // the page's
  if (!not_compiled(run.suite.tests, b, [&](const harness::TestResult& r) {
        if (!run.o.html.empty()) {
          record(entry, r);
          results.push_back(r);
        }
        written = written && report.row(r);
      }))
    return fail(run.suite.tests.error());
  if (!written || !report.total(false)) return cannot_write_results();
  if (!run.o.html.empty()) {
    standings::Page page = page_of(run, run.suite.title, {std::move(entry)}, false);
    page.results = std::move(results);
    return write_page(run.o.html, page);
  }
  return 0;
}

// Writes one program's rows as its tests end, and keeps what its page needs:
// the header comes with the first row, so that a program that cannot be started
// leaves standard output empty; the progress line, taken away for each row, is
// shown again below it.
class Rows {
 public:
  explicit Rows(const Grading& run)
      : run_(run),
        report_(std::cout, run.o.tsv, run.suite.tests.size(), run.suite.range_width),
        entry_{run.o.program[0], ""} {}

  bool add(const harness::TestResult& r, Progress& progress, JobsHint& hint) {
    if (!run_.o.html.empty()) {
      record(entry_, r);
      results_.push_back(r);
    }
    progress.clear();
    if (!head() || !(written_ = report_.row(r))) return false;
    const std::size_t tests = run_.suite.tests.size(), number = static_cast<std::size_t>(r.number);
    hint.check(progress, number);
    if (number < tests) progress.show(1, 1, run_.o.program[0], number + 1, tests, number);
    return true;
  }
  bool head() {
    if (!headed_) written_ = report_.header();
    headed_ = true;
    return written_;
  }
  bool written() const { return written_; }
  harness::Report& report() { return report_; }
  // Writes the page of the tests that ended, in full.
  standings::Page page(const std::string& title) const {
    standings::Page p = page_of(run_, title, {entry_}, false);
    p.results = results_;
    return p;
  }

 private:
  const Grading& run_;
  harness::Report report_;
  standings::Entry entry_;                    // the page's: the table needs none kept
  std::vector<harness::TestResult> results_;  // the page's
  bool written_ = true, headed_ = false;
};

// Ends one program's table: when stopped, with the rows so far and a page of
// them titled as partial; else with the total, the notes and the report.
int finish_table(Grading& run, Rows& rows, const harness::ProgramOutcome& out) {
  if (int caught = run.interrupts.caught(); caught != 0) {
    if (rows.written() && rows.head() && rows.report().total(true)) rows.report().notes(run.o.limits);
    if (!run.o.html.empty())
      write_page(run.o.html, rows.page(run.suite.title + " (Partial: " + std::to_string(out.rows) + " of " +
                                       harness::count_of(run.suite.tests.size(), "test") + ")"));
    return stopped(caught);
  }
  if (!rows.written()) return cannot_write_results();
  switch (out.kind) {
    case harness::TestOutcome::Kind::cannot_start:
      return fail(out.error, exit_usage);
    case harness::TestOutcome::Kind::failed:
      return fail(out.error);
    case harness::TestOutcome::Kind::interrupted:
    case harness::TestOutcome::Kind::graded:
      break;
  }
  if (!rows.report().total(false) || !rows.report().notes(run.o.limits)) return cannot_write_results();
  if (!run.o.html.empty()) {
    if (int status = write_page(run.o.html, rows.page(run.suite.title)); status != 0) return status;
  }
  return judged(out.judge_errors);
}

// Grades the one program made ready: writes a row a test as it ends, then the
// total (and the report).
int table(Grading& run, programs::Ready ready) {
  if (!ready.notice.empty()) std::cerr << "grade-suite: " << ready.notice << "\n";
  run.c.program = std::move(ready.program);
  Rows rows(run);
  Progress progress(run.suite.tests.size());
  JobsHint hint(run.o.jobs_given, run.c.cores);
  progress.show(1, 1, run.o.program[0], 1, run.suite.tests.size(), 0);
  harness::ProgramOutcome out = harness::grade_program(
      run.c, run.suite.tests, [&](const harness::TestResult& r) { return rows.add(r, progress, hint); });
  progress.clear();
  tell_missing(out.missing);
  return finish_table(run, rows, out);
}

// Writes one program's table, compiling a source first: what cannot run is a
// usage error, and a compile the sandbox failed is that program's judge error.
int one_program(Grading& run) {
  programs::Ready ready = run.lineup.ready(0, run.compile, run.c.keep);
  switch (ready.kind) {
    case programs::Ready::Kind::ready:
      return table(run, std::move(ready));
    case programs::Ready::Kind::interrupted:
      return stopped(run.interrupts.caught());
    case programs::Ready::Kind::failed:
      return fail(ready.message);
    case programs::Ready::Kind::judge_error:
      std::cerr << "grade-suite: " << run.o.program[0] << ": " << ready.message << "\n";
      return judged(1);
    case programs::Ready::Kind::cannot_run:
      return fail(ready.message, exit_usage);
    case programs::Ready::Kind::compile_error:
      return table_of(run, ready);
  }
  return fail(ready.message);
}

// Reads the suite whole and checks it; returns false, with tests' error, when
// it is not a suite.
bool open_suite(const harness::Options& o, Suite* s) {
  s->title = o.tests == "-" ? "standard input" : o.tests;
  s->tests.open(o.tests, [&](const suite::Test& t) {
    s->range_width = std::max(s->range_width, harness::Report::range_width(t));
    if (!o.html.empty()) s->ranges.push_back({t.start, t.end});
  });
  return s->tests.error().empty();
}

// Makes the harness's context from the options: the limits, the files no run
// may see, GRADOR and STAMPEL found.
int context_of(const harness::Options& o, harness::Context* c) {
  c->limits = o.limits;
  c->binds = o.binds;
  c->grade_failed = o.grade_failed;
  c->jobs = o.jobs;
  c->keep = o.keep;
  c->hidden = harness_files(o);
  c->grador = locate_program(o.grador, "GRADOR");
  if (c->grador.empty()) return missing("GRADOR", o.grador);
  // STAMPEL runs only when given: by default the harness takes the count.
  if (!o.stampel.empty()) {
    c->stampel = locate_program(o.stampel, "STAMPEL");
    if (c->stampel.empty()) return missing("STAMPEL", o.stampel);
  }
  return 0;
}

// Chooses namespaces, unless they are chosen off or refused by the kernel: then
// the fallback, which can cover none of the harness's files (what the runs may
// read of them is said once). Returns why namespaces are not used, or empty.
std::string choose_containment(const harness::Options& o, harness::Context* c) {
  std::string refused = o.no_namespaces ? std::string("chosen") : sandbox::namespaces_refused();
  c->containment = refused.empty() ? sandbox::Containment::namespaces : sandbox::Containment::fallback;
  if (!refused.empty()) say_what_runs_see(c->hidden);
  return refused;
}

programs::Named named_of(const harness::Options& o) {
  return {o.program, o.each, o.each_command, o.language, o.languages_file, !o.keep.empty()};
}

// Makes (or empties) the report's file now, so that one that cannot be written
// fails before any test runs; and makes --keep's folder.
int make_outputs(const harness::Options& o) {
  if (!o.html.empty()) {
    std::ofstream html(o.html, std::ios::binary | std::ios::trunc);
    if (!html) return fail("cannot write the report " + o.html + ": " + std::strerror(errno));
  }
  if (!o.keep.empty()) {
    if (std::string why = make_keep_folder(o.keep); !why.empty()) return fail(why, exit_usage);
  }
  return 0;
}

// Chooses the cores the runs may use, enough for --jobs: each run claims one of
// them for itself while it runs, whatever the jobs; as root, with the uid that
// goes with it.
int claim_cores(const harness::Options& o, harness::Context* c) {
  std::vector<int> cores = usable_cores();
  if (o.jobs > 1 && static_cast<std::size_t>(o.jobs) > cores.size())
    return fail("--jobs " + std::to_string(o.jobs) + ": only " + std::to_string(cores.size()) +
                    " cores are available to run on",
                exit_usage);
  c->cores = cores;
  if (::geteuid() == 0) {
    if (std::string taken = sandbox::run_uids_taken(cores); !taken.empty())
      return fail("the runs' uids are reserved for grade-suite, but " + taken);
  }
  return 0;
}

// Without namespaces, warns and makes the private folder for the runs' working
// folders.
int fallback_folder(const harness::Options& o, const std::string& refused, Scratch* scratch, harness::Context* c) {
  if (c->containment != sandbox::Containment::fallback) return 0;
  std::cerr << refused_text(refused, o.no_namespaces);
  if (!scratch->make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  c->scratch = scratch->path();
  return 0;
}

// Compiles sources with limits of their own, on the runs' cores; those not
// cached go into a private folder of their own (builds).
int compile_settings(const harness::Options& o, const harness::Context& c, Scratch* builds,
                     programs::CompileSettings* cs) {
  cs->limits = programs::compile_limits(o.compile_seconds, o.compile_memory_bytes);
  cs->binds = c.binds;
  cs->memlim_mib = std::max<long long>(1, o.limits.memory_bytes >> 20);
  cs->containment = c.containment;
  cs->cores = c.cores;
  cs->interrupt_fd = c.interrupt_fd;
  cs->cache = o.no_cache ? std::string() : programs::cache_folder();
  if (!cs->cache.empty()) programs::sweep_cache(cs->cache);
  if (!builds->make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  cs->scratch = builds->path();
  return 0;
}

}  // namespace

int grade_suite(const harness::Options& o) {
  Suite suite;
  if (!open_suite(o, &suite)) return fail(suite.tests.error(), exit_usage);
  harness::Context c;
  if (int status = context_of(o, &c); status != 0) return status;
  const std::string refused = choose_containment(o, &c);
  const programs::Lineup lineup(named_of(o), c.containment);
  if (!lineup.refused().empty()) return fail(lineup.refused(), lineup.usage() ? exit_usage : exit_failure);
  if (!lineup.notice().empty()) std::cerr << "grade-suite: " << lineup.notice() << "\n";
  if (int status = make_outputs(o); status != 0) return status;
  if (int status = claim_cores(o, &c); status != 0) return status;
  Interrupts interrupts;
  if (!interrupts.install()) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  c.interrupt_fd = interrupts.fd();
  Scratch scratch, builds;
  if (int status = fallback_folder(o, refused, &scratch, &c); status != 0) return status;
  Grading run{o, suite, c, interrupts, harness::date_now(), lineup, {}};
  if (lineup.compiles()) {
    if (int status = compile_settings(o, c, &builds, &run.compile); status != 0) return status;
  }
  return o.each.empty() ? one_program(run) : standings(run);
}

}  // namespace grador::suite_run
