#include "suite-run/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "harness/prepare.hpp"
#include "harness/report.hpp"
#include "harness/text.hpp"
#include "locate/locate.hpp"
#include "sandbox/claim.hpp"
#include "standings/contestants.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"
#include "suite-run/progress.hpp"
#include "suite-run/setup.hpp"
#include "tests-file/suite.hpp"

namespace grador::suite {

namespace {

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
  if (std::string m = describe_missing(missing); !m.empty())
    std::cerr << "grade-suite: the kernel refused part of the sandbox:\n" << m;
}

int stopped(int signal) {
  std::cerr << "grade-suite: stopped by " << signal_name(signal) << '\n';
  return 128 + signal;
}

Page page_of(const std::vector<Test>& tests, const std::string& title, std::vector<Entry> entries, bool standings) {
  Page page{title, {}, std::move(entries), standings};
  for (const Test& t : tests) page.tests.push_back({t.start, t.end});
  return page;
}

int write_page(const std::string& path, const Page& page) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    write_html(out, page);
    out.close();
  }
  if (!out) return fail("cannot write the report " + path + ": " + std::strerror(errno));
  return 0;
}

// What one grading shares: the options, the suite, the harness's context.
struct Grading {
  const Options& o;
  const std::vector<Test>& tests;
  std::string title;  // the report's: the TESTS file's name
  Context c;
  const Interrupts& interrupts;
  std::string date;  // when it began, for the report
};

Page page_of(const Grading& run, const std::string& title, std::vector<Entry> entries, bool standings) {
  Page page = page_of(run.tests, title, std::move(entries), standings);
  page.limits = limits_text(run.o.limits);
  page.date = run.date;
  return page;
}

// --keep's folder, made with its parents when missing: empty, or why not.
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

// Every contestant graded in turn with the same sandbox and limits, then the
// standings (and the report). A contestant that cannot be started gets its
// row with the reason; a failure of the harness itself ends the run.
int standings(Grading& run, const std::vector<Contestant>& list) {
  const std::vector<Test>& tests = run.tests;
  std::vector<Entry> entries;
  unsigned missing = 0;
  Progress progress(list.size() * tests.size());
  JobsHint hint(run.o.jobs_given, run.c.cores);
  std::size_t ran = 0;  // tests that ended, of every program so far
  for (std::size_t i = 0; i < list.size() && run.interrupts.caught() == 0; i++) {
    const Contestant& who = list[i];
    Entry entry{who.name, "", {}};
    std::vector<std::string> solution;
    if (!run.o.each_command.empty()) {
      std::error_code ec;
      std::filesystem::path file = std::filesystem::canonical(who.path, ec);
      solution.push_back(ec ? who.path : file.string());
    }
    Unready u = prepare_program(who.argv, solution, &run.c.program);
    if (!u.reason.empty()) {
      entry.failure = u.note();
      entries.push_back(std::move(entry));
      continue;
    }
    // Its own folder, or a fresh one where other programs lie beside it (or
    // where its own is closed to the run's uid).
    bool closed = false;
    run.c.program.workdir = run.c.containment == Containment::namespaces ? who.workdir : std::string();
    if (!run.c.program.workdir.empty() && (workdir_unready(who.workdir, {}, &closed), closed))
      run.c.program.workdir.clear();
    std::size_t done = 0;
    // The estimate counts a program that cannot start as run.
    ran = i * tests.size();
    progress.show(i + 1, list.size(), who.name, 1, tests.size(), ran);
    ProgramOutcome out = grade_program(run.c, tests, [&](const TestResult&) {
      ++ran;
      hint.check(progress, ran);
      if (++done < tests.size()) progress.show(i + 1, list.size(), who.name, done + 1, tests.size(), ran);
      return true;
    });
    missing |= out.missing;
    if (run.interrupts.caught() != 0) break;
    switch (out.kind) {
      case TestOutcome::Kind::cannot_start: {
        // The harness says "cannot run ARGV0: REASON"; the row names the program.
        const std::string lead = "cannot run " + who.argv[0] + ": ";
        entry.failure = out.error.rfind(lead, 0) == 0 ? out.error.substr(lead.size()) : out.error;
        break;
      }
      case TestOutcome::Kind::failed:
        progress.clear();
        return fail(out.error);
      case TestOutcome::Kind::interrupted:
      case TestOutcome::Kind::graded:
        for (const TestResult& r : out.results) entry.outcomes.push_back(outcome_of(r));
        break;
    }
    entries.push_back(std::move(entry));
  }
  progress.clear();
  tell_missing(missing);
  if (run.o.tsv)
    print_standings_tsv(std::cout, entries, tests.size());
  else
    print_standings(std::cout, entries, tests.size());
  // Stopped: the standings of the programs graded whole, marked as partial.
  const int caught = run.interrupts.caught();
  const std::string partial =
      caught == 0 ? "" : "Partial: " + std::to_string(entries.size()) + " of " + count_of(list.size(), "program");
  if (caught != 0) std::cout << (run.o.tsv ? "# " : "") << partial << '\n';
  std::cout.flush();
  if (caught == 0 && !std::cout) return cannot_write_results();
  int written = 0;
  if (!run.o.html.empty())
    written = write_page(
        run.o.html, page_of(run, caught == 0 ? run.title : run.title + " (" + partial + ")", std::move(entries), true));
  if (caught != 0) return stopped(caught);
  return written;
}

// One program's table, a row a test as it ends, then the total (and the
// report).
int one_program(Grading& run) {
  Report report(std::cout, run.o.tsv, run.tests);
  // The header comes with the first row, so that a program that cannot be
  // started leaves standard output empty.
  bool written = true, headed = false;
  auto head = [&] {
    if (!headed) written = report.header();
    headed = true;
    return written;
  };
  Progress progress(run.tests.size());
  JobsHint hint(run.o.jobs_given, run.c.cores);
  const std::size_t tests = run.tests.size();
  progress.show(1, 1, run.o.program[0], 1, tests, 0);
  ProgramOutcome out = grade_program(run.c, run.tests, [&](const TestResult& r) {
    // The line taken away for the row, and shown again below it.
    progress.clear();
    if (!head() || !(written = report.row(r))) return false;
    hint.check(progress, static_cast<std::size_t>(r.number));
    if (static_cast<std::size_t>(r.number) < tests)
      progress.show(1, 1, run.o.program[0], static_cast<std::size_t>(r.number) + 1, tests,
                    static_cast<std::size_t>(r.number));
    return true;
  });
  progress.clear();
  tell_missing(out.missing);
  auto entry = [&] {
    Entry e{run.o.program[0], "", {}};
    for (const TestResult& r : out.results) e.outcomes.push_back(outcome_of(r));
    return e;
  };
  // Stopped: the rows so far, and a page of them titled as partial.
  if (int caught = run.interrupts.caught(); caught != 0) {
    if (written && head() && report.total(out.results, true)) report.notes(out.results, run.o.limits);
    if (!run.o.html.empty())
      write_page(run.o.html, page_of(run,
                                     run.title + " (Partial: " + std::to_string(out.results.size()) + " of " +
                                         count_of(tests, "test") + ")",
                                     {entry()}, false));
    return stopped(caught);
  }
  if (!written) return cannot_write_results();
  switch (out.kind) {
    case TestOutcome::Kind::cannot_start:
      return fail(out.error, exit_usage);
    case TestOutcome::Kind::failed:
      return fail(out.error);
    case TestOutcome::Kind::interrupted:
    case TestOutcome::Kind::graded:
      break;
  }
  if (!report.total(out.results, false) || !report.notes(out.results, run.o.limits)) return cannot_write_results();
  if (!run.o.html.empty()) return write_page(run.o.html, page_of(run, run.title, {entry()}, false));
  return 0;
}

}  // namespace

int grade_suite(const Options& o) {
  Parsed parsed = read(o.tests);
  if (!parsed.error.empty()) return fail(parsed.error, exit_usage);

  Context c;
  c.limits = o.limits;
  c.binds = o.binds;
  c.grade_failed = o.grade_failed;
  c.jobs = o.jobs;
  c.keep = o.keep;
  c.grador = locate_program(o.grador, "GRADOR");
  if (c.grador.empty()) return missing("GRADOR", o.grador);
  // STAMPEL runs only when given: by default the harness takes the count.
  if (!o.stampel.empty()) {
    c.stampel = locate_program(o.stampel, "STAMPEL");
    if (c.stampel.empty()) return missing("STAMPEL", o.stampel);
  }
  // Only a mount namespace shows a host folder read-only: the fallback runs
  // each program in a fresh private folder.
  std::string refused = o.no_namespaces ? std::string("chosen") : namespaces_refused();
  c.containment = refused.empty() ? Containment::namespaces : Containment::fallback;
  const bool shown = c.containment == Containment::namespaces;
  Contestants contestants;
  if (o.each.empty()) {
    // It runs in the folder grade-suite was started in, as in a shell.
    std::error_code ec;
    if (shown) c.program.workdir = std::filesystem::current_path(ec).string();
    if (ec) return fail("cannot tell the current folder: " + ec.message());
    Unready u = prepare_program(o.program, {}, &c.program);
    bool closed = false;
    if (u.reason.empty() && shown) u = workdir_unready(c.program.workdir, o.program, &closed);
    if (!u.reason.empty()) return fail(u.text(o.program[0]), exit_usage);
    // A folder closed to the run's uid, which no argument needs: an empty one
    // instead, said once.
    if (closed) {
      std::cerr << "grade-suite: the current folder " << c.program.workdir << " is closed to " << run_identity().text()
                << ": the program runs in an empty folder instead (chmod o+rx " << c.program.workdir
                << " to show it the folder)\n";
      c.program.workdir.clear();
    }
  } else {
    contestants = suite::contestants(o.each, o.each_command);
    if (!contestants.error.empty()) return fail(contestants.error, exit_usage);
  }
  // The report's file, made (or emptied) now: one that cannot be written
  // fails before any test runs.
  if (!o.html.empty()) {
    std::ofstream html(o.html, std::ios::binary | std::ios::trunc);
    if (!html) return fail("cannot write the report " + o.html + ": " + std::strerror(errno));
  }
  if (!c.keep.empty()) {
    if (std::string why = make_keep_folder(c.keep); !why.empty()) return fail(why, exit_usage);
  }
  std::vector<int> cores = usable_cores();
  if (o.jobs > 1 && static_cast<std::size_t>(o.jobs) > cores.size())
    return fail("--jobs " + std::to_string(o.jobs) + ": only " + std::to_string(cores.size()) +
                    " cores are available to run on",
                exit_usage);
  // Each run claims one of them for itself while it runs, whatever the
  // jobs; as root, with the uid that goes with it.
  c.cores = cores;
  if (::geteuid() == 0) {
    if (std::string taken = run_uids_taken(cores); !taken.empty())
      return fail("the runs' uids are reserved for grade-suite, but " + taken);
  }

  Interrupts interrupts;
  if (!interrupts.install()) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  c.interrupt_fd = interrupts.fd();

  Scratch scratch;
  if (c.containment == Containment::fallback) {
    std::cerr << refused_text(refused, o.no_namespaces);
    if (!scratch.make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    c.scratch = scratch.path();
  }

  Grading run{o, parsed.tests, o.tests == "-" ? "standard input" : o.tests, c, interrupts, date_now()};
  return o.each.empty() ? one_program(run) : standings(run, contestants.list);
}

}  // namespace grador::suite
