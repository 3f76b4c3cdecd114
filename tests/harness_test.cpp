// grade-suite's core without a process: the command line, the tests file,
// how a run's end becomes a verdict, and the report's rows.
#include "harness/harness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "harness/options.hpp"
#include "harness/report.hpp"
#include "harness/spawn.hpp"
#include "tests-file/suite.hpp"

namespace {

namespace suite = grador::suite;
namespace harness = grador::harness;
namespace sandbox = grador::sandbox;

using sandbox::Limits;
using Run = sandbox::Run;

// A file of this test's own below TMPDIR (or /tmp).
std::string scratch_file(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps two runs of this test program from writing each other's files, and name
  // keeps the tests within one run apart.
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/grador-harness-test-" +
         std::to_string(::getpid()) + "-" + name;
}

// Truncates the file in place, so a second call with the same path changes what a TestsFile
// already opened there will read next. It returns void because ASSERT_TRUE needs that. A failed
// assertion leaves only this helper, and the calling test goes on.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream may hold the text in its buffer until the close, so a full disk can show only here.
  // Checking the stream before closing would miss it.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

// The calling process's resident memory in KiB: field is "VmRSS" (now) or
// "VmHWM" (the peak since the last reset_peak()).
long resident_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  // A matching line looks like "VmRSS:     3480 kB". The search is pinned to position 0, so the
  // field must open the line, and stol skips the blanks and stops at the unit, giving 3480.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  // Reached when the file cannot be read or has no such field. Callers have to tell -1 from a real
  // size, as the assertion on before does in the million-test case.
  return -1;
}

// The peak set back to the resident memory now.
bool reset_peak() {
  // Linux sets VmHWM back to the present resident size when 5 is written here. The close pushes
  // the buffered digit to the kernel, so a refusal shows in the stream's state only afterwards.
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.close();
  return static_cast<bool>(refs);
}

TEST(Options, CommandLines) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string error;  // empty: parsed
  };
  // Each message is compared whole, so a change of wording in the option parser has to be repeated
  // here. The limits are tested in pairs around their least value, such as 1024K accepted and
  // 1023K refused for memory.
  const Row rows[] = {
      {"the default output limit itself", {"--output-limit", "67108864K", "t", "--", "p"}, ""},
      {"an output limit of half a MiB",
       {"--output-limit", "0.5", "t", "--", "p"},
       "--output-limit takes a size: a whole number of MiB, or with K, M or G (KiB, MiB, GiB), not '0.5': not a "
       "whole number"},
      {"the least memory limit", {"--memory-limit", "1", "t", "--", "p"}, ""},
      {"the least memory limit in KiB", {"--memory-limit", "1024K", "t", "--", "p"}, ""},
      {"a memory limit a KiB below the least",
       {"--memory-limit", "1023K", "t", "--", "p"},
       "--memory-limit is 1023K, below 1 MiB: too little for a run: its three pipes alone count 192 KiB, and a small "
       "program's start as much again"},
      {"the least address-space limit", {"--address-space-limit", "4M", "t", "--", "p"}, ""},
      {"an address-space limit below the least",
       {"--address-space-limit", "4095k", "t", "--", "p"},
       "--address-space-limit is 4095k, below 4 MiB: too little for a dynamically linked program to map its "
       "libraries"},
      {"the least stack limit", {"--stack-limit", "16KiB", "t", "--", "p"}, ""},
      {"a stack limit below the least",
       {"--stack-limit", "15K", "t", "--", "p"},
       "--stack-limit is 15K, below 16 KiB: too little for a dynamically linked program to start"},
      {"the least output limit", {"--output-limit", "1K", "t", "--", "p"}, ""},
      {"a zero time limit",
       {"--time-limit=0", "t", "--", "p"},
       "--time-limit takes a positive number of seconds, not '0': not positive"},
      {"a time limit that is no number",
       {"--time-limit", "soon", "t", "--", "p"},
       "--time-limit takes a positive number of seconds, not 'soon': not a number"},
      {"an infinite CPU limit",
       {"--cpu-limit", "inf", "t", "--", "p"},
       "--cpu-limit takes a positive number of seconds, not 'inf': not a number"},
      {"a fractional process limit",
       {"--process-limit", "2.5", "t", "--", "p"},
       "--process-limit takes a whole positive number, not '2.5': not a whole number"},
      {"no jobs", {"--jobs=0", "t", "--", "p"}, "--jobs takes a whole positive number, not '0': not positive"},
      {"a value missing at the end", {"t", "--", "p", "--jobs"}, ""},  // after --, the program's own argument
      {"a value missing", {"--jobs"}, "--jobs needs a value"},
      {"a flag with a value", {"--tsv=1", "t", "--", "p"}, "--tsv takes no value"},
      {"an unknown option", {"--time", "1", "t", "--", "p"}, "unknown option --time"},
      {"no tests file", {"--", "p"}, "no TESTS file"},
      {"no program", {"t", "--"}, "no PROGRAM after --"},
      {"two tests files", {"t", "u", "--", "p"}, "one TESTS file, then -- and the program, or --each and the programs"},
      {"standard input as the tests file", {"-", "--", "p"}, ""},
      {"standings", {"--html", "r.html", "t", "--each", "p", "q"}, ""},
      {"no program after --each", {"t", "--each"}, "no PROGRAM after --each"},
      {"--each with a value", {"t", "--each=p"}, "--each takes no value"},
      {"--keep with --each: a folder a program", {"--keep", "k", "t", "--each", "p"}, ""},
      {"--keep with --each-command",
       {"--keep", "k", "t", "--each-command", "python3 {}", "p"},
       "--keep keeps the files of one program, not of --each-command"},
      {"an empty report path", {"--html=", "t", "--", "p"}, "--html needs a path, not an empty one"},
      {"a bind of nothing", {"--bind=", "t", "--", "p"}, "--bind needs a path, not an empty one"},
      {"a bind of a missing path",
       {"--bind", "/nonexistent/folder", "t", "--", "p"},
       "--bind '/nonexistent/folder': no such file or folder"},
      {"a stack limit of no bytes",
       {"--stack-limit", "0", "t", "--", "p"},
       "--stack-limit takes a size: a whole number of MiB, or with K, M or G (KiB, MiB, GiB), not '0': not positive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(harness::parse_options(row.args).error, row.error);
  }

  // One call mixes both spellings, --name=value and --name value. The second --tsv stands after --
  // and must reach the program's arguments instead of being read as an option.
  harness::Options o =
      harness::parse_options({"--time-limit=2.5", "--memory-limit", "256", "--output-limit=1K", "--process-limit", "8",
                              "--jobs", "3", "--keep=k", "--grade-failed", "--tsv", "-", "--", "p", "--tsv"})
          .options;
  EXPECT_EQ(o.limits.wall_seconds, 2.5);
  EXPECT_EQ(o.limits.cpu_seconds, 2.5) << "the CPU limit defaults to the time limit";
  EXPECT_EQ(o.limits.memory_bytes, 256ll << 20) << "a bare number is MiB";
  EXPECT_EQ(o.limits.output_bytes, 1024);
  EXPECT_EQ(o.limits.processes, 8);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.keep, "k");
  EXPECT_TRUE(o.grade_failed && o.tsv);
  EXPECT_EQ(o.tests, "-");
  EXPECT_EQ(o.program, (std::vector<std::string>{"p", "--tsv"}));
  EXPECT_TRUE(o.each.empty());
  // After --each every argument is a program, options included.
  harness::Options e = harness::parse_options({"--html=r.html", "t", "--each", "p", "--tsv", "dir"}).options;
  EXPECT_EQ(e.html, "r.html");
  EXPECT_EQ(e.each, (std::vector<std::string>{"p", "--tsv", "dir"}));
  EXPECT_TRUE(e.program.empty());
  EXPECT_FALSE(e.tsv);
  // The CPU limit is given before the time limit on purpose: the later 5 seconds must not
  // overwrite the explicit 1. The CPU limit takes the time limit's value only when it is not given
  // at all.
  harness::Options d = harness::parse_options({"--cpu-limit", "1", "--time-limit", "5", "t", "--", "p"}).options;
  EXPECT_EQ(d.limits.cpu_seconds, 1);
  EXPECT_EQ(d.limits.memory_bytes, 1ll << 30);
  EXPECT_EQ(d.limits.output_bytes, 64ll << 20);
  EXPECT_EQ(d.limits.processes, 64);
  EXPECT_EQ(d.limits.stack_bytes, 0) << "no stack limit but the memory limit";
  EXPECT_TRUE(d.binds.empty());
  // --bind is repeatable, each path made absolute.
  harness::Options b =
      harness::parse_options({"--bind", "/usr/share", "--bind=/etc/../etc", "--stack-limit", "8M", "t", "--", "p"})
          .options;
  // /etc/../etc must come out as /etc, so the dots are resolved as well as the path made absolute.
  // Both folders have to exist on the test machine, since a bind of a missing path is an error.
  EXPECT_EQ(b.binds, (std::vector<std::string>{"/usr/share", "/etc"}));
  EXPECT_EQ(b.limits.stack_bytes, 8ll << 20);
}

TEST(TestsFile, Faults) {
  struct Row {
    std::string name, text, error;
    std::size_t tests;
  };
  const std::string longest(4096 - 4, ' ');  // after "1 10": 4096 bytes
  // The byte-order mark has a string literal to itself because a hex escape takes in every hex
  // digit that follows: joined to the text, \xBF and the 1 of "1 10" would be read as one escape,
  // \xBF1.
  const Row rows[] = {
      {"comments, blanks and a carriage return", "# c\n\n  # d\n1 10\r\n3 10", "", 2},
      {"a line of 4096 bytes", "1 10" + longest + "\n", "", 1},
      {"a line of 4097 bytes", "\n1 10" + longest + " \n", "line 2: longer than 4096 bytes", 0},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "1 10\n",
       "line 1: starts with a UTF-8 byte-order mark; save the file without it", 0},
      {"Start above End", "1 10\n11 10\n", "line 2: Start is above End", 0},
      {"Start equal to End", "10 10\n", "", 1},
      {"Start above End, both long", "1000000000000000000000000000000000000000000001 1\n",
       "line 1: Start and End must be numbers of at most 45 digits, Start at least 1", 0},
      {"only comments", "# nothing\n\n", "no tests", 0},
      {"empty", "", "no tests", 0},
      {"one number", "1 10\n5\n", "line 2: expected two numbers, Start and End", 0},
  };
  const std::string path = scratch_file("faults");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.text);
    suite::Parsed p = suite::parse(in);
    EXPECT_EQ(p.error, row.error);
    // A fault leaves no tests at all, not those before it: "1 10\n11 10\n" has a good first line
    // and still counts 0.
    EXPECT_EQ(p.tests.size(), row.tests);
    // The file read a test at a time finds the same.
    write_text(path, row.text);
    suite::TestsFile f;
    f.open(path);
    // The file's error is the parser's with the path in front, while a file without fault keeps an
    // empty error, with no path.
    EXPECT_EQ(f.error(), row.error.empty() ? "" : path + ": " + row.error);
    EXPECT_EQ(f.size(), row.tests);
  }
  ::unlink(path.c_str());
}

// Every test of source from where it stands, as "line:start-end".
std::vector<std::string> pass(suite::Source& source) {
  std::vector<std::string> got;
  // Uses the source up: another pass needs rewind() first. The loop ends alike at the last test
  // and at a fault, so callers look at error() afterwards to tell the two apart. Line numbers are
  // those of the file, comments and blank lines counted, which is why a test after one comment
  // reads "2:1-10".
  for (suite::Test t; source.next(&t);) got.push_back(std::to_string(t.line) + ":" + t.start + "-" + t.end);
  return got;
}

TEST(TestsFile, EachPassReadsTheFileAgainAndFindsItChanged) {
  const std::string path = scratch_file("passes");
  write_text(path, "# three\n1 10\n\n  2 20  \r\n3 30");
  const std::vector<std::string> three{"2:1-10", "4:2-20", "5:3-30"};
  suite::TestsFile f;
  std::vector<std::string> checked;
  f.open(path, [&](const suite::Test& t) { checked.push_back(std::to_string(t.line) + ":" + t.start + "-" + t.end); });
  ASSERT_EQ(f.error(), "");
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(checked, three) << "each test handed over as the file is checked";
  // No rewind is needed after open: checking the whole file leaves the source standing at its
  // first test.
  EXPECT_EQ(pass(f), three);
  EXPECT_FALSE(f.next(nullptr)) << "a pass ends for good";
  ASSERT_TRUE(f.rewind());
  EXPECT_EQ(pass(f), three);
  EXPECT_EQ(f.error(), "");
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> tests;
    std::string error;
  } rows[] = {
      {"a test more", "1 10\n2 20\n3 30\n4 40\n", {"1:1-10", "2:2-20", "3:3-30"}, "more than 3 tests"},
      {"a test less", "1 10\n2 20\n", {"1:1-10", "2:2-20"}, "2 tests, not 3"},
      {"a fault", "1 10\n20 2\n3 30\n", {"1:1-10"}, "line 2: Start is above End"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    suite::TestsFile g;
    // The object checks and counts three good tests at open, and only then is the text replaced
    // under it. The rewind itself still succeeds; the change comes to light as the pass reads.
    write_text(path, "1 10\n2 20\n3 30\n");
    g.open(path);
    ASSERT_EQ(g.error(), "");
    write_text(path, row.text);
    ASSERT_TRUE(g.rewind());
    EXPECT_EQ(pass(g), row.tests);
    EXPECT_EQ(g.error(), path + " changed while it was graded: " + row.error);
  }
  ::unlink(path.c_str());
}

// Standard input from a pipe, which cannot be read twice, is read twice all
// the same: kept meanwhile in a file of its own, never in memory.
TEST(TestsFile, StandardInputFromAPipeReadsInEveryPass) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string text = "5 6\n# x\n7 10\n";
  // The 13 bytes fit in the pipe's buffer, so the write does not wait for a reader. The write end
  // is closed next, because a reader sees the end of the input only once no writer is left;
  // otherwise open would wait forever.
  ASSERT_EQ(::write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(p[1]);
  // Descriptor 0 belongs to the whole process, so it is kept aside and put back right after open,
  // before any assertion on the result can leave the test early.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  ::close(p[0]);
  suite::TestsFile f;
  f.open("-");
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_EQ(f.error(), "");
  EXPECT_EQ(f.size(), 2u);
  // By now the pipe's read end is closed and the old standard input is back, so both rounds can
  // only be reading what open put aside.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    EXPECT_EQ(pass(f), (std::vector<std::string>{"1:5-6", "3:7-10"}));
    ASSERT_TRUE(f.rewind());
  }
}

// Builds a run by hand for the verdict table. The number goes to signal for a signaled end and to
// status for any other, and both peaks get the same value. The defaults, 1000 KiB and 5 ms, lie
// far below the table's limits, so a row names only what it is about.
Run ended(Run::End end, int status_or_signal, long long peak_kib = 1000, long long cpu_ms = 5) {
  Run r;
  r.end = end;
  (end == Run::End::signaled ? r.signal : r.status) = status_or_signal;
  r.peak_kib = peak_kib;
  r.sum_peak_kib = peak_kib;
  r.cpu_ms = cpu_ms;
  return r;
}

// A run whose largest process's high-water mark (reported) lies above the
// sum the meter measured.
Run ended_high(Run::End end, int status_or_signal, long long sum_kib, long long high_water_kib) {
  Run r = ended(end, status_or_signal, high_water_kib);
  // Must follow the call to ended(), which has set both peaks to the high-water mark.
  r.sum_peak_kib = sum_kib;
  return r;
}

TEST(Verdicts, HowARunEnded) {
  Limits lim;
  // That is 2000 ms against the runs' cpu_ms: 2000 is still within the limit and 2001 is over it.
  lim.cpu_seconds = 2;
  lim.memory_bytes = 64ll << 20;  // 65536 KiB; three quarters: 49152 KiB
  struct Row {
    std::string name;
    sandbox::Run run;
    std::string verdict, status;        // without --grade-failed
    std::string verdict_graded_anyway;  // with it
  };
  // Memory use turns only a failed run into a memory verdict: a clean exit at the full 65536 KiB
  // stays clean, while exit 1 at 60000 KiB, above the 49152 mark, does not. SIGXCPU counts as the
  // CPU limit even at 1990 ms measured, since the signal decides there and not the time.
  const Row rows[] = {
      {"a clean exit", ended(Run::End::exited, 0), "", "0", ""},
      {"a clean exit at the memory limit", ended(Run::End::exited, 0, 65536), "", "0", ""},
      {"a failing exit", ended(Run::End::exited, 3), "Runtime error (exit 3)", "exit 3", ""},
      {"a segmentation fault", ended(Run::End::signaled, SIGSEGV), "Runtime error (signal 11, SIGSEGV)", "signal 11",
       ""},
      {"an abort just below three quarters of the memory", ended(Run::End::signaled, SIGABRT, 49151),
       "Runtime error (signal 6, SIGABRT)", "signal 6", ""},
      {"an abort at three quarters of the memory", ended(Run::End::signaled, SIGABRT, 49152), "Memory limit exceeded",
       "memory limit", ""},
      {"a failing exit near the memory limit", ended(Run::End::exited, 1, 60000), "Memory limit exceeded",
       "memory limit", ""},
      // Libraries and program text count in a process's high-water mark, and
      // not in the limit: only the sum measured tells a failed allocation.
      {"a failing exit whose high-water mark alone is near the memory limit",
       ended_high(Run::End::exited, 1, 1000, 60000), "Runtime error (exit 1)", "exit 1", ""},
      {"an abort whose sum measured is at three quarters of the memory",
       ended_high(Run::End::signaled, SIGABRT, 49152, 50000), "Memory limit exceeded", "memory limit", ""},
      {"the wall-clock limit", ended(Run::End::wall_limit, 0), "Time limit exceeded", "time limit",
       "Time limit exceeded"},
      {"over the CPU limit, then a clean exit", ended(Run::End::exited, 0, 1000, 2001), "Time limit exceeded",
       "cpu limit", "Time limit exceeded"},
      {"at the CPU limit exactly", ended(Run::End::exited, 0, 1000, 2000), "", "0", ""},
      {"killed by the CPU rlimit's soft signal", ended(Run::End::signaled, SIGXCPU, 1000, 1990), "Time limit exceeded",
       "cpu limit", "Time limit exceeded"},
      {"the output limit", ended(Run::End::output_limit, 0), "Output limit exceeded", "output limit", ""},
      {"a file past the size limit", ended(Run::End::signaled, SIGXFSZ), "Output limit exceeded", "output limit", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    harness::Ending e = harness::ending_of(row.run, lim, false);
    EXPECT_EQ(e.verdict, row.verdict);
    EXPECT_EQ(e.status, row.status);
    // With grading of failed runs on, the table keeps a verdict only for the wall-clock and CPU
    // limits; crashes, memory and output endings leave it empty. The status is the same either
    // way, so the report can still say how the run ended.
    harness::Ending g = harness::ending_of(row.run, lim, true);
    EXPECT_EQ(g.verdict, row.verdict_graded_anyway);
    EXPECT_EQ(g.status, row.status);
  }
  EXPECT_EQ(harness::signal_name(SIGKILL), "SIGKILL");
  // A number without a known name falls back to the number itself instead of an empty string.
  EXPECT_EQ(harness::signal_name(200), "signal 200");
}

TEST(Verdicts, GradorLines) {
  struct Row {
    std::string line;
    bool ok;
    int score;
    std::string time, verdict;
  };
  // An accepted line is a score of exactly two characters, padded with a blank, then a tab, the
  // time, a tab, the verdict and a line feed. The time may be empty but both tabs must be there,
  // and a third tab is refused.
  const Row rows[] = {
      {"10\t1.1 s.\tOK\n", true, 10, "1.1 s.", "OK"},
      {" 7\t\tOK\n", true, 7, "", "OK"},
      {" 0\t\tOutput not numeric\n", true, 0, "", "Output not numeric"},
      {" 0\t\tOK", false, 0, "", ""},    // no line feed
      {"11\t\tOK\n", false, 0, "", ""},  // no such score
      {"7\t\tOK\n", false, 0, "", ""},   // score not two characters
      {" 7\tOK\n", false, 0, "", ""},    // one tab
      {" 7\t\tOK\textra\n", false, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    harness::TestResult r;
    EXPECT_EQ(harness::parse_verdict(row.line, &r), row.ok);
    // The result is looked at only for accepted lines; what a refused line leaves in it is not
    // part of the contract.
    if (row.ok) {
      EXPECT_EQ(r.score, row.score);
      EXPECT_EQ(r.time, row.time);
      EXPECT_EQ(r.verdict, row.verdict);
    }
  }
}

TEST(Report, TableAndTsvRows) {
  // The second pair has 45 digits and differs by 1000000. The table shortens it to the first and
  // last six digits of Start and the distance to End, "314159...716939 +1000000", while the
  // tab-separated rows carry both numbers in full.
  std::vector<suite::Test> tests{
      {1, "1", "10"},
      {2, "314159265358979323846264338327950288419716939", "314159265358979323846264338327950288420716939"}};
  harness::TestResult a;
  a.number = 1;
  a.start = "1";
  a.end = "10";
  a.score = 10;
  a.length = 4;
  a.best = 4;
  a.wall_ms = 12;
  a.cpu_ms = 3;
  a.peak_kib = 3480;
  a.time = "1.1 s.";
  a.verdict = "OK";
  a.status = "exit 3";
  // Score, length, best, CPU time and peak stay at their defaults. Missing lengths must show as
  // "-" in the table and as empty fields in the tab-separated row, whereas the plain numbers show
  // as 0.
  harness::TestResult b;
  b.number = 2;
  b.start = tests[1].start;
  b.end = tests[1].end;
  b.wall_ms = 10001;
  b.verdict = "Time limit exceeded";
  b.status = "time limit";
  std::ostringstream table, tsv;
  // The tab-separated report is cut short, after two tests of three.
  std::vector<suite::Test> three = tests;
  three.push_back({3, "5", "7"});
  harness::Report t(table, false, tests), s(tsv, true, three);
  for (harness::Report* r : {&t, &s}) {
    EXPECT_TRUE(r->header());
    EXPECT_TRUE(r->row(a));
    EXPECT_TRUE(r->row(b));
  }
  EXPECT_TRUE(t.total(false));
  // The maximum counts the rows written, 10 points each, and not the tests planned: two rows of
  // three give 20, with the shortfall named in the partial note.
  EXPECT_TRUE(s.total(true));
  EXPECT_EQ(
      table.str(),
      "Test  Range                     Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
      "   1  1..10                        10       4      4       12       3      3480  1.1 s.    OK (exit 3)\n"
      "   2  314159...716939 +1000000      0       -      -    10001       0         0  -         Time limit exceeded\n"
      "Total: 10 / 20\n");
  EXPECT_EQ(tsv.str(),
            "test\tstart\tend\tscore\tlength\tfound\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\tstderr\n"
            "1\t1\t10\t10\t4\t4\t12\t3\t3480\t1.1\tOK\texit 3\t\n"
            "2\t" +
                tests[1].start + "\t" + tests[1].end +
                "\t0\t\t\t10001\t0\t0\t\tTime limit exceeded\ttime limit\t\n"
                "# Total: 10 / 20 (partial: 2 of 3 tests)\n");
}

// Twelve tests; each runner takes longer the earlier its test, so that run
// at once the later tests end first.
struct Schedule {
  std::vector<suite::Test> tests;
  std::atomic<int> running{0}, most{0};
  std::mutex m;
  std::set<int> slots_in_use;
  // Once set it stays set, so a single clash at any moment of the run is still seen at the end.
  bool slot_shared = false;
  int fail_at = 0;  // the test whose runner reports a harness failure, or 0
  Schedule() {
    for (int i = 1; i <= 12; i++) tests.push_back({i, std::to_string(i), "20"});
  }
  harness::TestOutcome operator()(const suite::Test& t, int number, int slot) {
    {
      std::lock_guard<std::mutex> lock(m);
      // insert reports false when the slot is already in the set, which means that another runner
      // still holds it. The slot is taken out again just before the runner returns.
      slot_shared |= !slots_in_use.insert(slot).second;
    }
    int now = ++running;
    // Raises most to now without a lock. If another thread changes most in between, the exchange
    // fails and loads the newer value into seen; the loop then tries again, or stops if that value
    // is already as high.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Test 1 sleeps 24 ms and test 12 only 2 ms, so with several jobs the results come in out of
    // order and the scheduler has to put them right.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (13 - number)));
    harness::TestOutcome o;
    o.result.number = number;
    o.result.start = t.start;
    if (number == fail_at) {
      o.kind = harness::TestOutcome::Kind::failed;
      o.error = "test " + std::to_string(number) + " failed";
    }
    --running;
    std::lock_guard<std::mutex> lock(m);
    slots_in_use.erase(slot);
    return o;
  }
};

TEST(Scheduling, RowsInTestOrderWithUpToJobsAtOnce) {
  // One job forces a strict sequence, 4 is fewer than the 12 tests, and 20 is more, where the
  // number of tests becomes the bound.
  for (int jobs : {1, 4, 20}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Schedule s;
    std::vector<int> rows;
    suite::List list(s.tests);
    // The schedule goes in by reference: its mutex and atomics cannot be copied, and the counts
    // read below must be those the runners changed.
    harness::ProgramOutcome out = harness::run_tests(list, jobs, std::ref(s), [&](const harness::TestResult& r) {
      // A plain vector without a lock, which relies on the row callback never running twice at
      // once.
      rows.push_back(r.number);
      return true;
    });
    EXPECT_EQ(out.kind, harness::TestOutcome::Kind::graded);
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(out.rows, 12u);
    EXPECT_LE(s.most, std::min(jobs, 12));
    if (jobs > 1) {
      // Only some overlap is asked for, not the full number of jobs, because how many threads
      // really run together depends on the machine's load.
      EXPECT_GE(s.most, 2) << "the runs overlapped";
    }
    EXPECT_FALSE(s.slot_shared) << "two runs at once in one slot (on one core)";
  }
}

TEST(Scheduling, StopsAtAFailureOrARowThatCannotBeWritten) {
  Schedule failing;
  // Test 5 sleeps 16 ms and later ones less, so some of those may be done before the failure is
  // dealt with. Their results must be dropped: the rows end at 4, and the failed test gets none
  // itself.
  failing.fail_at = 5;
  std::vector<int> rows;
  suite::List failing_list(failing.tests);
  harness::ProgramOutcome out =
      harness::run_tests(failing_list, 4, std::ref(failing), [&](const harness::TestResult& r) {
        rows.push_back(r.number);
        return true;
      });
  EXPECT_EQ(out.kind, harness::TestOutcome::Kind::failed);
  EXPECT_EQ(out.error, "test 5 failed");
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(out.rows, 4u);

  Schedule unwritten;
  rows.clear();
  suite::List unwritten_list(unwritten.tests);
  out = harness::run_tests(unwritten_list, 3, std::ref(unwritten), [&](const harness::TestResult& r) {
    rows.push_back(r.number);
    // The row is recorded before the callback answers, so test 3, whose row is refused, is still
    // in the list; nothing may be offered after it.
    return r.number < 3;
  });
  EXPECT_EQ(out.kind, harness::TestOutcome::Kind::failed);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3}));
}

// While one test runs, the others run ahead of the rows only as far as
// pending_budget: results of 1 MiB each, and test 1 held until no other can
// start; then every row comes, in order.
TEST(Scheduling, ResultsAheadOfTheRowsAreBoundedInBytes) {
  const int jobs = 4;
  // Counted in whole results, as each carries 1 MiB of error text. The 100 tests have to outnumber
  // what the budget and the jobs let start, or the upper bound below would hold without testing
  // anything.
  const std::size_t mib = 1 << 20, most = harness::pending_budget / mib;
  std::vector<suite::Test> tests;
  for (int i = 1; i <= 100; i++) tests.push_back({i, std::to_string(i), "20"});
  std::atomic<int> started{0};
  // Written by the one runner that has test 1 and read after run_tests has returned. If test 1
  // never ran, -1 would fail the lower bound.
  int ahead = -1;
  auto runner = [&](const suite::Test&, int number, int) {
    started++;
    if (number == 1) {
      // Until the others stop starting.
      for (int seen = -1; seen != started;) {
        seen = started;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      // Less one for test 1 itself, which is running and not ahead of the rows.
      ahead = started - 1;
    }
    harness::TestOutcome o;
    o.result.number = number;
    o.result.errors.assign(mib, 'e');
    return o;
  };
  suite::List list(tests);
  std::vector<int> rows;
  harness::ProgramOutcome out = harness::run_tests(list, jobs, runner, [&](const harness::TestResult& r) {
    rows.push_back(r.number);
    return true;
  });
  EXPECT_EQ(out.kind, harness::TestOutcome::Kind::graded);
  EXPECT_EQ(out.rows, 100u);
  std::vector<int> all(100);
  for (int i = 0; i < 100; i++) all[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(rows, all);
  // A result counts slightly more than its 1 MiB of text, so one fewer than the budget's whole MiB
  // may fit. Upwards, the other jobs - 1 runners may already be under way when the budget fills.
  // With a budget of 16 MiB and 4 jobs, from 15 to 19 would pass.
  EXPECT_GE(ahead, static_cast<int>(most) - 1) << "held back before the budget was spent";
  EXPECT_LE(ahead, static_cast<int>(most) + jobs - 1) << "ran ahead past the budget";
}

// A fault of the tests' source mid-way ends the grading as the harness's
// failure, after the rows before it.
TEST(Scheduling, AFaultOfTheTestsEndsTheGrading) {
  const std::string path = scratch_file("fault");
  write_text(path, "1 10\n2 10\n3 10\n");
  suite::TestsFile f;
  f.open(path);
  ASSERT_EQ(f.error(), "");
  // All three lines were good when open counted them; the third loses its End only now, so the
  // fault first appears while the runs are being scheduled.
  write_text(path, "1 10\n2 10\n3\n");
  ASSERT_TRUE(f.rewind());
  std::vector<int> rows;
  harness::ProgramOutcome out = harness::run_tests(
      f, 2,
      [](const suite::Test&, int number, int) {
        harness::TestOutcome o;
        o.result.number = number;
        return o;
      },
      [&](const harness::TestResult& r) {
        rows.push_back(r.number);
        return true;
      });
  EXPECT_EQ(out.kind, harness::TestOutcome::Kind::failed);
  // The source's own message comes through unchanged, so the user learns which line of which file
  // was at fault.
  EXPECT_EQ(out.error, path + " changed while it was graded: line 3: expected two numbers, Start and End");
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  ::unlink(path.c_str());
}

// A million tests read from their file, scheduled and handed over as rows
// take the harness no more memory than the results it may hold ahead of the
// rows (pending_budget, which runners this quick fill) and a few more:
// keeping every result would take sizeof(TestResult) (248 bytes) a test,
// 236 MiB. The budget counts the results' bytes; malloc rounds and heads
// each block and keeps an arena a thread, so the pages that hold them may
// come to half as much again.
TEST(Scheduling, AMillionTestsTakeNoMoreMemoryThanAFew) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory back (its quarantine)";
#endif
  const std::string path = scratch_file("million");
  {
    std::ofstream out(path);
    for (int i = 0; i < 1000000; i++) out << "7 10\n";
  }
  // Has to come before the runs: the peak covers the whole life of the process, and without a
  // reset the memory of earlier tests, such as the one with 1 MiB results, would be counted here.
  ASSERT_TRUE(reset_peak());
  // Taken before the tests file is opened, so whatever open itself keeps for each test counts
  // against the allowance too.
  const long before = resident_kib("VmRSS");
  suite::TestsFile f;
  long long sum = 0;
  f.open(path);
  ASSERT_EQ(f.error(), "");
  harness::ProgramOutcome out = harness::run_tests(
      f, 4,
      [](const suite::Test& t, int number, int) {
        harness::TestOutcome o;
        o.result.number = number;
        o.result.start = t.start;
        o.result.end = t.end;
        o.result.score = 10;
        o.result.verdict = "OK";
        return o;
      },
      [&](const harness::TestResult& r) {
        sum += r.score;
        return true;
      });
  const long peak = resident_kib("VmHWM");
  ::unlink(path.c_str());
  EXPECT_EQ(out.kind, harness::TestOutcome::Kind::graded) << out.error;
  EXPECT_EQ(out.rows, 1000000u);
  // Each of the million rows adds its score of 10, so a lost or repeated row would change the sum
  // even if the count of rows came out right.
  EXPECT_EQ(sum, 10000000);
  ASSERT_GT(before, 0);
  // Everything here is in KiB: one and a half times the budget, shifted down from bytes, plus 8
  // MiB for the few other things. A budget of 16 MiB would allow 24576 + 8192 = 32768 KiB.
  EXPECT_LT(peak - before, static_cast<long>((harness::pending_budget + harness::pending_budget / 2) >> 10) + 8 * 1024)
      << "KiB above the " << before << " KiB resident before";
}

}  // namespace

namespace {

// A graded or failed row as the table shows its verdict.
// A trusted program started, then finished: its output and exit status
// whatever the caller did between the two calls, stopped at the time limit
// counted from the finish, why one could not start; one left unfinished is
// killed and reaped, leaving no child behind.
TEST(Trusted, StartedThenFinishedOrLeftUnfinished) {
  using clock = std::chrono::steady_clock;
  harness::TrustedProcess p = harness::start_trusted("/bin/sh", {"sh", "-c", "echo one; exit 3"}, -1, -1);
  // Time enough for the shell to print and exit before anyone asks. Its output must wait in the
  // pipe and its exit status must stay collectable until the finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  harness::Trusted t = harness::finish_trusted(p, 10, -1);
  EXPECT_TRUE(t.started);
  EXPECT_FALSE(t.timed_out);
  EXPECT_EQ(t.status, 3);
  EXPECT_EQ(t.output, "one\n");

  // exec puts sleep in the shell's place, so the kill hits the process that holds the output open.
  // Run as the shell's child, sleep could outlive it and keep the pipe from ending.
  harness::TrustedProcess slow = harness::start_trusted("/bin/sh", {"sh", "-c", "echo two; exec sleep 100"}, -1, -1);
  // Makes the two ways of counting differ: a limit of 1.5 s counted from the start would end only
  // 1.2 s after from, and the check for 1500 ms would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto from = clock::now();
  t = harness::finish_trusted(slow, 1.5, -1);
  EXPECT_GE(clock::now() - from, std::chrono::milliseconds(1500)) << "the limit runs from the finish";
  EXPECT_TRUE(t.timed_out);
  EXPECT_EQ(t.signal, SIGKILL);
  EXPECT_EQ(t.output, "two\n");

  t = harness::run_trusted("/nonexistent/program", {"program"}, -1, -1, 10, -1);
  EXPECT_FALSE(t.started);
  EXPECT_EQ(t.error, std::strerror(ENOENT));

  const auto left_at = clock::now();
  { harness::TrustedProcess left = harness::start_trusted("/bin/sleep", {"sleep", "100"}, -1, -1); }
  // The process goes out of scope unfinished at the end of the block above. Ten seconds is
  // generous for a kill on a busy machine and still far from the 100 the sleep would take.
  EXPECT_LT(clock::now() - left_at, std::chrono::seconds(10)) << "killed, not waited for";
  errno = 0;
  // For any child, WNOHANG gives 0 if one is still running and its process id if one has ended
  // unreaped. Only -1 with ECHILD means none is left, so this also depends on the earlier
  // processes of this test having been reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child left behind";
}

TEST(Report, TheVerdictSaysByHowMuchAndWhyARunFailed) {
  // The shown text is put together in a fixed order: the verdict, the exit status in brackets if a
  // failed run was graded all the same, the distance from the best found, then the last line of
  // error output. "OK (exit 3), 3 shorter than the best found: bye" has all four.
  struct Row {
    const char* name;
    int score;
    // Both are empty when nothing was graded, and then no distance is shown. Otherwise best less
    // length gives it: 194 - 183 is 11 shorter, and 38 - 40 turns into 2 longer.
    std::optional<unsigned> length, best;
    std::string verdict, status, errors, shown;
  } rows[] = {
      {"the best found", 10, 4, 4, "OK", "0", "", "OK"},
      {"short of it, scoring nothing", 0, 183, 194, "OK", "0", "",
       "OK, 11 shorter than the best found: 10 or more short scores 0"},
      {"ten short, the first to score nothing", 0, 24, 34, "OK", "0", "",
       "OK, 10 shorter than the best found: 10 or more short scores 0"},
      {"nine short, the last to score", 1, 25, 34, "OK", "0", "", "OK, 9 shorter than the best found"},
      {"one short", 9, 33, 34, "OK", "0", "", "OK, 1 shorter than the best found"},
      {"beyond the search", 10, 40, 38, "OK", "0", "", "OK, 2 longer than the best found"},
      {"a success's error output is not shown", 10, 4, 4, "OK", "0", "debug: 17\n", "OK"},
      {"a failure's last line", 0, std::nullopt, std::nullopt, "Runtime error (exit 1)", "exit 1",
       "Traceback (most recent call last):\n  File \"sol.py\", line 2, in <module>\n"
       "EOFError: EOF when reading a line\n",
       "Runtime error (exit 1): EOFError: EOF when reading a line"},
      {"a failure without error output", 0, std::nullopt, std::nullopt, "Runtime error (signal 11, SIGSEGV)",
       "signal 11", "", "Runtime error (signal 11, SIGSEGV)"},
      {"a time limit's last line", 0, std::nullopt, std::nullopt, "Time limit exceeded", "time limit", "still at 7\n",
       "Time limit exceeded: still at 7"},
      {"graded anyway, short, with its line", 7, 1, 4, "OK", "exit 3", "bye\n",
       "OK (exit 3), 3 shorter than the best found: bye"},
      {"a long line cut to fit", 0, std::nullopt, std::nullopt, "Runtime error (exit 1)", "exit 1",
       "java.lang.ArrayIndexOutOfBoundsException: Index 5 out of bounds for length 5 in the loop\n",
       "Runtime error (exit 1): java.lang.ArrayIndexOutOfBoundsException: Index 5 out of ..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    harness::TestResult r;
    r.score = row.score;
    r.length = row.length;
    r.best = row.best;
    r.verdict = row.verdict;
    r.status = row.status;
    r.errors = row.errors;
    EXPECT_EQ(harness::verdict_shown(r), row.shown);
  }
}

TEST(Report, TsvRowEndsWithTheLastErrorLineOfAFailedRun) {
  std::vector<suite::Test> tests{{1, "7", "10"}, {2, "7", "10"}};
  harness::TestResult failed;
  failed.number = 1;
  failed.start = "7";
  failed.end = "10";
  failed.verdict = "Runtime error (exit 1)";
  failed.status = "exit 1";
  // The blank last line is passed over for the one before it, the tab inside becomes a space and
  // the trailing blank and carriage return go. A tab left in would split the field and give the
  // row more than its 13 columns.
  failed.errors = "first\nValueError: bad\tinput \r\n\n";
  // The copy keeps the error output, so the empty last column of the second row shows that a
  // successful run's errors are left out, not that there were none.
  harness::TestResult fine = failed;
  fine.number = 2;
  fine.verdict = "OK";
  fine.status = "0";
  fine.score = 10;
  fine.length = fine.best = 4;
  std::ostringstream tsv;
  harness::Report s(tsv, true, tests);
  EXPECT_TRUE(s.row(failed));
  EXPECT_TRUE(s.row(fine));
  EXPECT_EQ(tsv.str(),
            "1\t7\t10\t0\t\t\t0\t0\t0\t\tRuntime error (exit 1)\texit 1\tValueError: bad input\n"
            "2\t7\t10\t10\t4\t4\t0\t0\t0\t\tOK\t0\t\n");
}

TEST(Report, LimitsInWords) {
  Limits l;
  // A fresh Limits already holds the defaults, the same memory, output and process limits that the
  // command line gives when no option sets them.
  EXPECT_EQ(harness::limits_text(l), "time 10 s, CPU 10 s, memory 1 GiB, output 64 MiB, 64 processes");
  l.wall_seconds = 2.5;
  l.cpu_seconds = 2;
  l.memory_bytes = 256ll << 20;
  // Not a whole number of KiB, so it has to be given in bytes instead of being rounded to a larger
  // unit.
  l.output_bytes = 1000;
  l.processes = 1;
  EXPECT_EQ(harness::limits_text(l), "time 2.5 s, CPU 2 s, memory 256 MiB, output 1000 bytes, 1 process");
}

}  // namespace
