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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/io.hpp"
#include "harness/harness.hpp"
#include "harness/report.hpp"
#include "harness/text.hpp"
#include "locate/locate.hpp"
#include "programs/contestants.hpp"
#include "programs/prepare.hpp"
#include "programs/source.hpp"
#include "sandbox/claim.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"
#include "suite-run/progress.hpp"
#include "suite-run/setup.hpp"
#include "tests-file/suite.hpp"

namespace grador::suite_run {

namespace {

// What grade-suite reads and writes besides the programs, which no run may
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

// Without a mount namespace nothing can be covered: what a run's uid may
// read of the harness's files, said once. As root the runs' uids own
// nothing, so only what any user may read (a file still to be made, such as
// the kept files, is made so); as an ordinary user, the runs have the
// caller's uid, and read all of it.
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

// The status of a grading that went to its end: whether every run was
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

// What one grading shares: the options, the suite, the harness's context,
// the languages and how their sources are compiled.
struct Grading {
  const harness::Options& o;
  suite::TestsFile& tests;
  std::size_t range_width;                    // the widest range of the table
  std::vector<standings::TestRange>& ranges;  // every test's, for the report's page only
  std::string title;                          // the report's: the TESTS file's name
  harness::Context c;
  const Interrupts& interrupts;
  std::string date;  // when it began, for the report
  const languages::Table& table;
  programs::CompileSettings compile;
};

// Each test's result for a source that did not compile, handed to each in
// a pass over tests: score 0, the verdict with the compiler's first error
// line, its message as the errors. False when tests cannot be read again.
bool not_compiled(suite::TestsFile& tests, const programs::Built& b,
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

// The source at path compiled, its message kept as keep/compile.err when
// keep is given: empty, or why it could not be kept.
programs::Built compiled(const Grading& run, const std::string& language, const std::string& path,
                         const std::string& keep, std::string* why) {
  programs::Built b = programs::build_source(*run.table.find(language), path, run.compile);
  if (!keep.empty() && (b.kind == programs::Built::Kind::ready || b.kind == programs::Built::Kind::compile_error))
    frontend::write_file(keep + "/compile.err", b.message, why);
  return b;
}

standings::Page page_of(const Grading& run, const std::string& title, std::vector<standings::Entry> entries,
                        bool standings) {
  standings::Page page{title, run.ranges, std::move(entries), standings};
  page.limits = harness::limits_text(run.o.limits);
  page.date = run.date;
  return page;
}

// The folder below --keep's of a program named so in the standings: the
// name with each '/' as '_' (a program named by its path), so that it lies
// in --keep's folder itself.
std::string keep_name(std::string name) {
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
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
int standings(Grading& run, const std::vector<programs::Contestant>& list) {
  const std::size_t tests = run.tests.size();
  // The page shows every test's outcome; the standings need only a score
  // a test and the note.
  const bool keep = !run.o.html.empty();
  std::vector<standings::Entry> entries;
  unsigned missing = 0;
  std::size_t judge_errors = 0;
  Progress progress(list.size() * tests);
  JobsHint hint(run.o.jobs_given, run.c.cores);
  std::size_t ran = 0;  // tests that ended, of every program so far
  for (std::size_t i = 0; i < list.size() && run.interrupts.caught() == 0; i++) {
    const programs::Contestant& who = list[i];
    standings::Entry entry{who.name, ""};
    std::vector<std::string> solution;
    if (!run.o.each_command.empty()) {
      std::error_code ec;
      std::filesystem::path file = std::filesystem::canonical(who.path, ec);
      solution.push_back(ec ? who.path : file.string());
    }
    // With --keep, each program's files in a folder of its own.
    if (!run.o.keep.empty()) {
      run.c.keep = run.o.keep + "/" + keep_name(who.name);
      if (std::string why = make_keep_folder(run.c.keep); !why.empty()) {
        progress.clear();
        return fail(why);
      }
    }
    std::vector<std::string> argv = who.argv;
    std::string folder;  // a compiled source's
    if (!who.language.empty()) {
      std::string why;
      programs::Built b = compiled(run, who.language, who.path, run.c.keep, &why);
      if (!why.empty()) {
        progress.clear();
        return fail(why);
      }
      if (b.kind == programs::Built::Kind::interrupted) break;
      if (b.kind == programs::Built::Kind::failed) {
        progress.clear();
        return fail(b.message);
      }
      if (b.kind == programs::Built::Kind::unready || b.kind == programs::Built::Kind::judge_error) {
        entry.failure = b.kind == programs::Built::Kind::judge_error ? "Judge error: " + b.message : b.message;
        if (b.kind == programs::Built::Kind::judge_error) judge_errors++;
        entries.push_back(std::move(entry));
        continue;
      }
      if (b.kind == programs::Built::Kind::compile_error) {
        if (!not_compiled(run.tests, b, [&](const harness::TestResult& r) { record(entry, r, keep); })) {
          progress.clear();
          return fail(run.tests.error());
        }
        entries.push_back(std::move(entry));
        continue;
      }
      argv = b.argv;
      folder = b.folder;
    }
    programs::Unready u = programs::prepare_program(argv, solution, &run.c.program);
    if (!u.reason.empty()) {
      entry.failure = u.note();
      entries.push_back(std::move(entry));
      continue;
    }
    if (!folder.empty()) run.c.program.keep.push_back(folder);
    // Its own folder, or a fresh one where other programs lie beside it (or
    // where its own is closed to the run's uid).
    bool closed = false;
    run.c.program.workdir = run.c.containment == sandbox::Containment::namespaces ? who.workdir : std::string();
    if (!run.c.program.workdir.empty() && (programs::workdir_unready(who.workdir, {}, &closed), closed))
      run.c.program.workdir.clear();
    if (!run.tests.rewind()) {
      progress.clear();
      return fail(run.tests.error());
    }
    std::size_t done = 0;
    // The estimate counts a program that cannot start as run.
    ran = i * tests;
    progress.show(i + 1, list.size(), who.name, 1, tests, ran);
    harness::ProgramOutcome out = harness::grade_program(run.c, run.tests, [&](const harness::TestResult& r) {
      record(entry, r, keep);
      ++ran;
      hint.check(progress, ran);
      if (++done < tests) progress.show(i + 1, list.size(), who.name, done + 1, tests, ran);
      return true;
    });
    missing |= out.missing;
    judge_errors += out.judge_errors;
    if (run.interrupts.caught() != 0) break;
    switch (out.kind) {
      case harness::TestOutcome::Kind::cannot_start: {
        // The harness says "cannot run ARGV0: REASON"; the row names the program.
        const std::string lead = "cannot run " + argv[0] + ": ";
        entry = standings::Entry{who.name, out.error.rfind(lead, 0) == 0 ? out.error.substr(lead.size()) : out.error};
        break;
      }
      case harness::TestOutcome::Kind::failed:
        progress.clear();
        return fail(out.error);
      case harness::TestOutcome::Kind::interrupted:
      case harness::TestOutcome::Kind::graded:
        break;
    }
    entries.push_back(std::move(entry));
  }
  progress.clear();
  tell_missing(missing);
  if (run.o.tsv)
    standings::print_standings_tsv(std::cout, entries, tests);
  else
    standings::print_standings(std::cout, entries, tests);
  // Stopped: the standings of the programs graded whole, marked as partial.
  const int caught = run.interrupts.caught();
  const std::string partial =
      caught == 0 ? ""
                  : "Partial: " + std::to_string(entries.size()) + " of " + harness::count_of(list.size(), "program");
  if (caught != 0) std::cout << (run.o.tsv ? "# " : "") << partial << '\n';
  std::cout.flush();
  if (caught == 0 && !std::cout) return cannot_write_results();
  int written = 0;
  if (!run.o.html.empty())
    written = write_page(
        run.o.html, page_of(run, caught == 0 ? run.title : run.title + " (" + partial + ")", std::move(entries), true));
  if (caught != 0) return stopped(caught);
  return written != 0 ? written : judged(judge_errors);
}

// The one program made ready to run in the folder grade-suite was started
// in (c.program.workdir, when shown): exit_usage, with the reason said, when
// it cannot be. folder: a compiled source's, which the runs see too.
int prepare_one(harness::Context& c, const std::vector<std::string>& argv, const std::string& folder) {
  const bool shown = !c.program.workdir.empty();
  // A working folder the run has of its own (/tmp) is not shown to it: the
  // files the arguments name there are, at their paths.
  std::vector<std::string> named;
  if (shown && sandbox::run_owns_folder(c.program.workdir))
    for (const programs::NamedFile& f : programs::files_named_in(c.program.workdir, argv)) named.push_back(f.path);
  programs::Unready u = programs::prepare_program(argv, named, &c.program);
  bool closed = false;
  if (u.reason.empty() && shown) u = programs::workdir_unready(c.program.workdir, argv, &closed);
  if (!u.reason.empty()) return fail(u.text(argv[0]), exit_usage);
  if (!folder.empty()) c.program.keep.push_back(folder);
  // A folder closed to the run's uid, which no argument needs: an empty one
  // instead, said once.
  if (closed) {
    std::cerr << "grade-suite: the current folder " << c.program.workdir << " is closed to "
              << programs::run_identity().text() << ": the program runs in an empty folder instead (chmod o+rx "
              << c.program.workdir << " to show it the folder)\n";
    c.program.workdir.clear();
  }
  return 0;
}

// The table of a source that did not compile, a row a test as known
// without a run, then the total and the report.
int table_of(Grading& run, const programs::Built& b) {
  harness::Report report(std::cout, run.o.tsv, run.tests.size(), run.range_width);
  standings::Entry entry{run.o.program[0], ""};
  bool written = report.header();
  std::vector<harness::TestResult> results;  // the page's
  if (!not_compiled(run.tests, b, [&](const harness::TestResult& r) {
        if (!run.o.html.empty()) {
          record(entry, r);
          results.push_back(r);
        }
        written = written && report.row(r);
      }))
    return fail(run.tests.error());
  if (!written || !report.total(false)) return cannot_write_results();
  if (!run.o.html.empty()) {
    standings::Page page = page_of(run, run.title, {std::move(entry)}, false);
    page.results = std::move(results);
    return write_page(run.o.html, page);
  }
  return 0;
}

// One program's table, a row a test as it ends, then the total (and the
// report). A source is compiled first.
int one_program(Grading& run, const std::string& language) {
  if (!language.empty()) {
    std::string why;
    programs::Built b = compiled(run, language, run.o.program[0], run.c.keep, &why);
    if (!why.empty()) return fail(why);
    switch (b.kind) {
      case programs::Built::Kind::interrupted:
        return stopped(run.interrupts.caught());
      case programs::Built::Kind::failed:
        return fail(b.message);
      case programs::Built::Kind::judge_error:
        std::cerr << "grade-suite: " << run.o.program[0] << ": " << b.message << "\n";
        return judged(1);
      case programs::Built::Kind::unready:
        return fail(b.message, exit_usage);
      case programs::Built::Kind::compile_error:
        return table_of(run, b);
      case programs::Built::Kind::ready:
        break;
    }
    std::vector<std::string> argv = b.argv;
    argv.insert(argv.end(), run.o.program.begin() + 1, run.o.program.end());
    if (int status = prepare_one(run.c, argv, b.folder); status != 0) return status;
  }
  harness::Report report(std::cout, run.o.tsv, run.tests.size(), run.range_width);
  // The page shows every test's result; the table needs none kept.
  standings::Entry entry{run.o.program[0], ""};
  std::vector<harness::TestResult> results;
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
  harness::ProgramOutcome out = harness::grade_program(run.c, run.tests, [&](const harness::TestResult& r) {
    if (!run.o.html.empty()) {
      record(entry, r);
      results.push_back(r);
    }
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
  // The page of the tests that ended, in full.
  auto page = [&](const std::string& title) {
    standings::Page p = page_of(run, title, {entry}, false);
    p.results = results;
    return p;
  };
  // Stopped: the rows so far, and a page of them titled as partial.
  if (int caught = run.interrupts.caught(); caught != 0) {
    if (written && head() && report.total(true)) report.notes(run.o.limits);
    if (!run.o.html.empty())
      write_page(run.o.html, page(run.title + " (Partial: " + std::to_string(out.rows) + " of " +
                                  harness::count_of(tests, "test") + ")"));
    return stopped(caught);
  }
  if (!written) return cannot_write_results();
  switch (out.kind) {
    case harness::TestOutcome::Kind::cannot_start:
      return fail(out.error, exit_usage);
    case harness::TestOutcome::Kind::failed:
      return fail(out.error);
    case harness::TestOutcome::Kind::interrupted:
    case harness::TestOutcome::Kind::graded:
      break;
  }
  if (!report.total(false) || !report.notes(run.o.limits)) return cannot_write_results();
  if (!run.o.html.empty()) {
    if (int status = write_page(run.o.html, page(run.title)); status != 0) return status;
  }
  return judged(out.judge_errors);
}

}  // namespace

int grade_suite(const harness::Options& o) {
  // The suite checked whole before any test runs, then read again for each
  // program's grading: its tests are never held, but for the page's ranges.
  suite::TestsFile tests;
  std::size_t range_width = 0;
  std::vector<standings::TestRange> ranges;
  tests.open(o.tests, [&](const suite::Test& t) {
    range_width = std::max(range_width, harness::Report::range_width(t));
    if (!o.html.empty()) ranges.push_back({t.start, t.end});
  });
  if (!tests.error().empty()) return fail(tests.error(), exit_usage);

  harness::Context c;
  c.limits = o.limits;
  c.binds = o.binds;
  c.grade_failed = o.grade_failed;
  c.jobs = o.jobs;
  c.keep = o.keep;
  c.hidden = harness_files(o);
  c.grador = locate_program(o.grador, "GRADOR");
  if (c.grador.empty()) return missing("GRADOR", o.grador);
  // STAMPEL runs only when given: by default the harness takes the count.
  if (!o.stampel.empty()) {
    c.stampel = locate_program(o.stampel, "STAMPEL");
    if (c.stampel.empty()) return missing("STAMPEL", o.stampel);
  }
  // Only a mount namespace shows a host folder read-only: the fallback runs
  // each program in a fresh private folder.
  std::string refused = o.no_namespaces ? std::string("chosen") : sandbox::namespaces_refused();
  c.containment = refused.empty() ? sandbox::Containment::namespaces : sandbox::Containment::fallback;
  const bool shown = c.containment == sandbox::Containment::namespaces;
  if (!shown) say_what_runs_see(c.hidden);
  // The languages: the built-in table, and the organizer's file over it.
  languages::Table table = languages::Table::built_in();
  if (!o.languages_file.empty()) {
    std::ifstream in(o.languages_file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad())
      return fail("--languages " + o.languages_file + ": " + std::strerror(errno ? errno : EIO), exit_usage);
    if (std::string why = table.add_yaml(text.str(), o.languages_file); !why.empty())
      return fail("--languages " + why, exit_usage);
  }
  programs::Contestants contestants;
  std::string language;  // the one program's, when it is a source
  if (o.each.empty()) {
    // It runs in the folder grade-suite was started in, as in a shell.
    std::error_code ec;
    if (shown) c.program.workdir = std::filesystem::current_path(ec).string();
    if (ec) return fail("cannot tell the current folder: " + ec.message());
    // A source: a file the table knows by its name, or any with --language.
    const std::string& first = o.program[0];
    std::string why;
    language = programs::source_language(table, first, true, o.language, true, &why);
    if (!why.empty()) return fail(why, exit_usage);
    if (!language.empty()) {
      if (why = programs::missing_tool(*table.find(language), first); !why.empty()) return fail(why, exit_usage);
    } else if (int status = prepare_one(c, o.program, ""); status != 0) {
      return status;
    }
  } else {
    contestants = programs::contestants(o.each, o.each_command, &table, o.language);
    if (!contestants.error.empty()) return fail(contestants.error, exit_usage);
    std::map<std::string, int> named;
    for (const programs::Contestant& who : contestants.list) {
      if (!who.language.empty()) {
        if (std::string why = programs::missing_tool(*table.find(who.language), who.path); !why.empty())
          return fail(why, exit_usage);
      }
      if (!o.keep.empty() && named[keep_name(who.name)]++ == 1)
        return fail("--keep keeps each program's files in a folder of its name, but two are called " + who.name,
                    exit_usage);
    }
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
    if (std::string taken = sandbox::run_uids_taken(cores); !taken.empty())
      return fail("the runs' uids are reserved for grade-suite, but " + taken);
  }

  Interrupts interrupts;
  if (!interrupts.install()) return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  c.interrupt_fd = interrupts.fd();

  Scratch scratch;
  if (c.containment == sandbox::Containment::fallback) {
    std::cerr << refused_text(refused, o.no_namespaces);
    if (!scratch.make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    c.scratch = scratch.path();
  }

  Grading run{o, tests,      range_width,         ranges, o.tests == "-" ? "standard input" : o.tests,
              c, interrupts, harness::date_now(), table,  programs::CompileSettings{}};
  // Sources compiled with limits of their own, on the runs' cores; those
  // not cached into a private folder of their own.
  Scratch builds;
  const bool sources =
      !language.empty() || std::any_of(contestants.list.begin(), contestants.list.end(),
                                       [](const programs::Contestant& who) { return !who.language.empty(); });
  if (sources) {
    programs::CompileSettings& cs = run.compile;
    cs.limits = programs::compile_limits(o.compile_seconds, o.compile_memory_bytes);
    cs.binds = c.binds;
    cs.memlim_mib = std::max<long long>(1, o.limits.memory_bytes >> 20);
    cs.containment = c.containment;
    cs.cores = c.cores;
    cs.interrupt_fd = c.interrupt_fd;
    cs.cache = o.no_cache ? std::string() : programs::cache_folder();
    if (!cs.cache.empty()) programs::sweep_cache(cs.cache);
    if (!builds.make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    cs.scratch = builds.path();
  }
  return o.each.empty() ? one_program(run, language) : standings(run, contestants.list);
}

}  // namespace grador::suite_run
