// grade-suite run as a process on fixture suites and programs.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "suite_run.hpp"

namespace grador {
namespace {

using namespace grador::suite_run;
namespace proc = grador::proc;

// Path of the test program, set by a macro at build time. Its first argument picks what it does;
// the tests below use sleep, spin, delay and pinned.
const std::string hostile = HOSTILE_EXE;
// Thirteen tab-separated columns, so in a split row score is field 3, time field 9 and verdict
// field 10, counted from 0. The expected rows below write * for wall_ms, cpu_ms and peak_kib,
// which differ from run to run.
const std::string head =
    "test\tstart\tend\tscore\tlength\tfound\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\tstderr\n";

// The scores by the step lengths: 1..10 holds 7 (4 steps, the first of the
// longest); 1 has 0 steps, 3 one, so 1 scores 6, 3 scores 7, 7 scores 10;
// 1..200000 holds 196609 (34 steps), so 1 scores 0.
const char* const small_suite =
    "# a small suite\n"
    "1 10\n"
    "\n"
    "3 10\n"
    "   # indented comment\n"
    "7 10\r\n"
    "1 200000\n";

// Four tests come out of a file that also holds comments, a blank line and a CR LF ending, so
// skipped lines take no test number and the CR is not part of End. A score is 10 less the steps
// missing against the best found, and not below 0: 4 short gives 6, 3 short gives 7, 34 short
// gives 0. The sum is 6 + 7 + 10 + 0 = 23 of 40.
TEST(GradeSuite, TableAndTotal) {
  proc::TempDir dir;
  proc::spit(dir / "tests", small_suite);
  proc::Outcome r = proc::run(suite_exe, args({(dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  // Standard error is compared as a whole, so one extra line from the harness fails the test.
  EXPECT_EQ(r.err, unfiltered);
  // The measured columns are masked before the comparison, since times and memory cannot be
  // foretold; the rest, spacing included, must match to the byte.
  EXPECT_EQ(
      masked_table(r.out),
      "Test  Range      Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
      "   1  1..10          6       0      4  .........................  -         OK, 4 shorter than the best found\n"
      "   2  3..10          7       1      4  .........................  -         OK, 3 shorter than the best found\n"
      "   3  7..10         10       4      4  .........................  -         OK\n"
      "   4  1..200000      0       0     34  .........................  -         OK, 34 shorter than the best found: "
      "10 or more short scores 0\n"
      "Total: 23 / 40\n" +
          default_summary + time_note);
}

// The same suite in the tab-separated form. The verdict field holds a bare OK without the note on
// how much shorter the answer is, a time that is not known is an empty field where the table shows
// "-", and the total line starts with "# ".
TEST(GradeSuite, Tsv) {
  proc::TempDir dir;
  proc::spit(dir / "tests", small_suite);
  proc::Outcome r = proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(masked_tsv(r.out), head +
                                   "1\t1\t10\t6\t0\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "2\t3\t10\t7\t1\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "3\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "4\t1\t200000\t0\t0\t34\t*\t*\t*\t\tOK\t0\t\n"
                                   "# Total: 23 / 40\n");
}

// With "-" in the place of the tests file, the suite is read from standard input, which the third
// argument of proc::run supplies from a file.
TEST(GradeSuite, TestsFromStandardInput) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  proc::Outcome r = proc::run(suite_exe, args({"--tsv", "-", "--", naive.string()}), dir / "tests");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked_tsv(r.out), head + "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 10 / 10\n");
}

TEST(GradeSuite, LongRangesAreShortened) {
  proc::TempDir dir;
  proc::spit(dir / "tests",
             "1 999999999999999999999999999999999999999999999\n"
             "314159265358979323846264338327950288419716939 314159265358979323846264338327950288420716939\n");
  proc::Outcome r = proc::run(suite_exe, args({(dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  // 3 * 2^147 + 1 (296 steps) lies in the first range; the second's Start
  // takes 183 steps (the plain step process, run by hand), and the best
  // there, 194 steps, is the search's.
  EXPECT_EQ(masked_table(r.out),
            "Test  Range                     Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
            "   1  1..999999...999999            0       0    296  .........................  -         OK, 296 "
            "shorter than the best found: 10 or more short scores 0\n"
            "   2  314159...716939 +1000000      0     183    194  .........................  -         OK, 11 shorter "
            "than the best found: 10 or more short scores 0\n"
            "Total: 0 / 20\n" +
                default_summary + time_note);
}

// The tests run in the order 7 10, then 1 10. In the rows that pass, hostile's answer earns length
// 4 in both ranges, so a score of 0 here comes from a limit and not from a poor answer.
TEST(GradeSuite, Limits) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n1 10\n");
  // One run of the harness: options go before the tests file, program holds hostile's own
  // arguments, and expected is the whole masked output.
  struct Row {
    std::string name;
    std::vector<std::string> options, program;
    std::string expected;
  };
  // Both limits give the verdict "Time limit exceeded"; the status field tells them apart, as
  // "time limit" or "cpu limit". The rows also cover both ways to write an option, with its value
  // as the next argument and after "=". The last row keeps the CPU limit honest from the other
  // side: a program that spins within it must still score in full.
  const Row rows[] = {
      {"past the wall-clock limit, with a sleeping daemon",
       {"--time-limit", "0.3"},
       {"sleep", unique_name("glimit")},
       head +
           "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n2\t1\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\ttime limit\t\n" +
           "# Total: 10 / 20\n"},
      {"past the CPU limit",
       {"--cpu-limit=0.1"},
       {"spin", "250"},
       head + "1\t7\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\tcpu limit\t\n" +
           "2\t1\t10\t0\t\t\t*\t*\t*\t\tTime limit exceeded\tcpu limit\t\n# Total: 0 / 20\n"},
      {"within the CPU limit",
       {"--cpu-limit=1"},
       {"spin", "50"},
       head + "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n2\t1\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 20 / 20\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> a = row.options;
    // The command line must come in this order: options, tests file, "--", program. The literals
    // are wrapped in std::string because a braced list in a range-for needs elements of one type.
    for (const std::string& s : {std::string("--tsv"), (dir / "tests").string(), std::string("--"), hostile})
      a.push_back(s);
    a.insert(a.end(), row.program.begin(), row.program.end());
    // A program stopped at a limit is a result to report, so grade-suite itself still ends with
    // status 0.
    proc::Outcome r = proc::run(suite_exe, args(a));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_tsv(r.out), row.expected);
    // The sleep row hands hostile a process name that is unique to this test. Once grade-suite has
    // returned, no process of that name may be left, so a daemon that the program started must
    // have ended with its run.
    if (row.program[0] == "sleep") {
      EXPECT_TRUE(processes_named(row.program[1]).empty());
    }
  }
}

// One test, three runs: a program killed by a signal, one that prints 3 and exits with status 3,
// and the same one again with --grade-failed.
TEST(GradeSuite, FailedProgramsAndGradeFailed) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  proc::Outcome crash =
      proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", (fixtures / "crash").string()}));
  // The crash belongs to the graded program; the harness did its work and reports success.
  EXPECT_EQ(crash.status, 0);
  EXPECT_EQ(masked_tsv(crash.out),
            head + "1\t1\t10\t0\t\t\t*\t*\t*\t\tRuntime error (signal 11, SIGSEGV)\tsignal 11\t\n# Total: 0 / 10\n");
  // Without --grade-failed a nonzero exit scores 0 and leaves Length and Found as "-", though the
  // program did print an answer. The first line of its standard error becomes part of the verdict.
  proc::Outcome fails = proc::run(suite_exe, args({(dir / "tests").string(), "--", (fixtures / "fails").string()}));
  EXPECT_EQ(fails.status, 0);
  EXPECT_EQ(fails.err, unfiltered) << "the program's standard error is not the harness's";
  EXPECT_EQ(masked_table(fails.out),
            "Test  Range  Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
            "   1  1..10      0       -      -  .........................  -         Runtime error (exit 3): something "
            "went wrong\n"
            "Total: 0 / 10\n" +
                default_summary + time_note);
  // With --grade-failed the answer 3 is graded all the same: 1 step against the best 4 is 3 short,
  // so 10 - 3 = 7. The exit status and the error text stay visible in the verdict.
  proc::Outcome graded =
      proc::run(suite_exe, args({"--grade-failed", (dir / "tests").string(), "--", (fixtures / "fails").string()}));
  EXPECT_EQ(graded.status, 0);
  EXPECT_EQ(masked_table(graded.out),
            "Test  Range  Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
            "   1  1..10      7       1      4  .........................  -         OK (exit 3), 3 shorter than the "
            "best found: something went wrong\n"
            "Total: 7 / 10\n" +
                default_summary + time_note);
}

// An output that is not numeric: the note shows what GRADOR read, escaped
// and cut short, or that standard output held no token, with the bytes
// standard error got. GRADOR's own verdict stays as it is (the TSV field).
TEST(GradeSuite, AnOutputNotNumericShowsWhatWasPrinted) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  // The last two rows fix the width of the quoted token at 24 columns. A token of 24 characters is
  // shown whole; one of 31 is cut to its first 21 characters and "...", which makes 24 again. The
  // byte counts include the newline that echo adds, so "echo 7" is 2 bytes and "printf 7" is 1.
  struct Row {
    const char* name;
    std::string script;
    // The text expected after "Output not numeric: " in the Verdict column.
    std::string note;
  } rows[] = {
      {"a label before the answer", "echo 'Answer: 10'", "read \"Answer:\""},
      {"a decimal point", "echo 10.0", "read \"10.0\""},
      {"a suffix", "echo 10n", "read \"10n\""},
      {"after white space", "printf '\\n\\t 7x 8'", "read \"7x\""},
      {"the answer on standard error only", "echo 7 >&2", "standard output empty, 2 bytes on standard error"},
      {"one byte on standard error", "printf 7 >&2", "standard output empty, 1 byte on standard error"},
      {"nothing at all", "true", "standard output empty, nothing on standard error"},
      {"white space only", "printf ' \\n\\t'; echo 7 >&2",
       "standard output only white space (3 bytes), 2 bytes on standard error"},
      {"control bytes and a byte that starts no character", "printf '1\\001\\033[2J\\377\"\\\\\\n'",
       "read \"1\\x01\\x1b[2J\\xff\\\"\\\\\""},
      {"a long token cut short", "printf '%s' x123456789012345678901234567890", "read \"x12345678901234567890...\""},
      {"a token of the most columns shown whole", "printf '%s' 12345678901234567890123x",
       "read \"12345678901234567890123x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The script is the program under test, run by the shell. It prints the same bytes whatever
    // range it is given, so the one test in the file is enough.
    proc::Outcome r = proc::run(suite_exe, args({(dir / "tests").string(), "--", "/bin/sh", "-c", row.script}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_table(r.out),
              "Test  Range  Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict\n"
              "   1  1..10      0       -      -  .........................  -         Output not numeric: " +
                  row.note + "\nTotal: 0 / 10\n" + default_summary + time_note);
    // A second run, in the tab-separated form, since the table adds the note to the verdict and
    // the field must not have it.
    proc::Outcome tsv =
        proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", "/bin/sh", "-c", row.script}));
    std::vector<std::vector<std::string>> f = fields(tsv.out);
    // The header, one row and the total. The check has to be an ASSERT, because the next line
    // indexes the row.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1][10], "Output not numeric");
  }
}

// The summary after the total names the slowest test (the one that sleeps)
// with its wall and CPU time as its row shows them, and the largest peak of
// the rows, each over its limit in the columns' units.
TEST(GradeSuite, TheSummaryNamesTheSlowestTestAndTheLargestPeakAgainstTheLimits) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n7 10\n");
  // Prints Start as its answer and sleeps first for Start 3 alone, which is test 2. The answers 1,
  // 3 and 7 score 6 + 7 + 10 = 23 of 30.
  const std::string script = "read start end; [ \"$start\" = 3 ] && sleep 0.3; echo $start";
  // The limits are given in seconds and bytes and shown in the units of the columns: 2.5 s is 2500
  // ms, 64M is 65536 KiB. A time that is no whole number of milliseconds gets three decimals, so
  // 9.0005 s reads 9000.500 ms. The last row sets no CPU limit, and the summary then shows the
  // time limit for it too.
  struct Row {
    const char* name;
    std::vector<std::string> limits;
    std::string of;  // the limits as the summary gives them
  } rows[] = {
      {"the defaults", {}, "10000 ms, CPU * / 10000 ms; most memory: test *, * / 1048576 KiB"},
      {"limits given",
       {"--time-limit", "2.5", "--cpu-limit", "1.25", "--memory-limit", "64M"},
       "2500 ms, CPU * / 1250 ms; most memory: test *, * / 65536 KiB"},
      {"a time limit of a fraction of a millisecond",
       {"--time-limit", "9.0005"},
       "9000.500 ms, CPU * / 9000.500 ms; most memory: test *, * / 1048576 KiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> a = row.limits;
    for (std::string s :
         {(dir / "tests").string(), std::string("--"), std::string("/bin/sh"), std::string("-c"), script})
      a.push_back(s);
    proc::Outcome r = proc::run(suite_exe, args(a));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The header, three rows, the total, the summary and the note on time. The indexes below rely
    // on this count: lines[1] to lines[3] are the tests, lines[4] the total and lines[5] the
    // summary.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[4], "Total: 23 / 30");
    EXPECT_EQ(lines[5].substr(0, 9), "Slowest: ");
    // The offset is looked up in the masked text and not in r.out, since putting * for a number
    // shifts what follows it.
    EXPECT_EQ(masked_table(r.out).substr(masked_table(r.out).find("Slowest: ")),
              "Slowest: test *, wall * / " + row.of + "\n" + time_note);
    // The rows' wall, CPU and peak columns, read back.
    long long wall[3], cpu[3], peak[3];
    for (int t = 0; t < 3; t++) {
      // The row is cut where the header's "Wall ms" begins, which the fixed column widths allow.
      // The three numbers after that point are wall, CPU and peak, and >> skips the padding
      // between them. The + 1 steps over the header line.
      std::istringstream cells(lines[static_cast<std::size_t>(t) + 1].substr(lines[0].find("Wall ms")));
      ASSERT_TRUE(cells >> wall[t] >> cpu[t] >> peak[t]) << lines[static_cast<std::size_t>(t) + 1];
    }
    // Test 2 sleeps 0.3 s (the harness's clock may start a moment after the
    // program); the others end at once.
    EXPECT_GE(wall[1], 250) << "test 2 sleeps 0.3 s";
    // With the same bound from above for the other two, test 2 has the largest wall time by
    // itself, and the summary can be checked against its name without a tie.
    EXPECT_LT(std::max(wall[0], wall[2]), 250);
    // max_element returns the first of equal values, so when two tests share the largest peak the
    // summary is expected to name the one with the lower number.
    const int largest = static_cast<int>(std::max_element(peak, peak + 3) - peak);
    EXPECT_EQ(lines[5].substr(0, lines[5].find(" / ")), "Slowest: test 2, wall " + std::to_string(wall[1]));
    // The " / " after the number is part of the search, so a CPU time of 1 is not found inside 12.
    EXPECT_NE(lines[5].find(", CPU " + std::to_string(cpu[1]) + " / "), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find("; most memory: test " + std::to_string(largest + 1) + ", " +
                            std::to_string(peak[largest]) + " / "),
              std::string::npos)
        << lines[5];
  }
}

// Checks the time field that the other tests leave empty, with each of the two sources of the
// stamp. Its exact value is not known beforehand, so the test checks its form and an upper bound.
TEST(GradeSuite, TimeColumnWithTheRealStamp) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  struct Row {
    std::string name;
    std::vector<std::string> stampel;
  };
  const Row rows[] = {
      {"the harness's own stamp", {}},
      {"STAMPEL's stamp", {"--stampel", STAMPEL_EXE}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The command line is put together here and not by args, because the first row has to run
    // without a --stampel option.
    std::vector<std::string> a{"--tsv", "--grador", grador_exe};
    a.insert(a.end(), row.stampel.begin(), row.stampel.end());
    a.insert(a.end(), {(dir / "tests").string(), "--", naive.string()});
    // The clock is read around the whole process, so the span holds the program's run and can
    // serve as its upper bound. steady_clock does not jump when the system time is set.
    auto started = std::chrono::steady_clock::now();
    proc::Outcome r = proc::run(suite_exe, a);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0);
    // The time field in seconds: the ticks since the stamp at 0.055 s, no
    // more than the whole run took (a tick of the clock is 0.0549 s, a little
    // less than 0.055 s, and counts are whole).
    std::vector<std::vector<std::string>> out = fields(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    ASSERT_EQ(out[1].size(), 13u);
    const std::string& time = out[1][9];
    // An empty field is what a run without a usable stamp gives, so it must be ruled out before
    // the number is read.
    ASSERT_FALSE(time.empty());
    // std::stod stops at the first character it cannot use and ignores the rest, so the form of
    // the whole field is checked first.
    EXPECT_EQ(time.find_first_not_of("0123456789."), std::string::npos) << time;
    double seconds = std::stod(time);
    // The factor 1.01 covers a tick counted as 0.055 s instead of 0.0549 s, the 0.055 covers one
    // more tick from counting whole ones, and 1e-9 covers rounding. A run that took 0.2 s may thus
    // show up to 0.202 + 0.055 = 0.257 s.
    EXPECT_LE(seconds, took * 1.01 + 0.055 + 1e-9);
  }
}

// Kept files are named by the test's number, with .in for what the program was given, .out for its
// standard output and .err for its standard error. They are kept for failed runs as well: this
// program exits with status 3 in both tests.
TEST(GradeSuite, KeepsInputsAndOutputs) {
  proc::TempDir dir;
  fs::create_directory(dir / "kept");
  proc::spit(dir / "tests", "1 10\n7 10\n");
  proc::Outcome r = proc::run(suite_exe, args({"--keep", (dir / "kept").string(), "--tsv", (dir / "tests").string(),
                                               "--", (fixtures / "fails").string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proc::slurp(dir / "kept" / "1.in"), "1 10\n");
  EXPECT_EQ(proc::slurp(dir / "kept" / "1.out"), "3\n");
  EXPECT_EQ(proc::slurp(dir / "kept" / "2.in"), "7 10\n");
  EXPECT_EQ(proc::slurp(dir / "kept" / "2.out"), "3\n");
  EXPECT_EQ(proc::slurp(dir / "kept" / "1.err"), "something went wrong\n");
  EXPECT_EQ(proc::slurp(dir / "kept" / "2.err"), "something went wrong\n");
}

TEST(GradeSuite, KeepMakesItsFolderAndItsParents) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  // Neither runs nor today exists yet, so the harness has to make two levels of folders.
  const fs::path kept = dir / "runs" / "today";
  proc::Outcome r =
      proc::run(suite_exe, args({"--keep", kept.string(), "--tsv", (dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proc::slurp(kept / "1.in"), "7 10\n");
  EXPECT_EQ(proc::slurp(kept / "1.out"), "7\n");
  EXPECT_TRUE(fs::exists(kept / "1.err")) << "a run that went well keeps its error output too";
}

// A program that prints past the output limit and exits at once: the stop
// the harness sends may find the run's init gone, which must not end the
// harness (by SIGPIPE). Many short runs, to meet that moment.
TEST(GradeSuite, OutputLimitOfAProgramThatHasEndedStopsNothing) {
  // A hundred equal tests of 10 points each, hence the total of 1000 looked for below.
  proc::TempDir dir;
  std::string tests;
  for (int i = 0; i < 100; i++) tests += "1 10\n";
  proc::spit(dir / "tests", tests);
  // The script where the fallback's run, as root an unprivileged uid, may
  // read it: the checkout may lie in a folder closed to others (/root).
  const auto shared = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  // This replaces the temporary folder's permissions, so that another uid can pass through it to
  // the copied script.
  fs::permissions(dir.path(), shared);
  fs::copy_file(fixtures / "over-1k", dir / "over-1k");
  fs::permissions(dir / "over-1k", shared);
  // The second value only repeats the output limit that is passed anyway; it stands for the run
  // with namespaces and leaves the command line otherwise the same.
  for (const char* mode : {"--no-namespaces", "--output-limit=1K"}) {
    SCOPED_TRACE(mode);
    proc::Outcome r = proc::run(suite_exe, args({mode, "--output-limit=1K", "--tsv", (dir / "tests").string(), "--",
                                                 (dir / "over-1k").string()}));
    // A harness killed by SIGPIPE would not end with status 0. The output is cut to 300 characters
    // so that a failure does not print a hundred rows.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    // The newlines at both ends make this match the whole total line. It proves that all hundred
    // tests were counted and that none of them scored.
    EXPECT_NE(r.out.find("\n# Total: 0 / 1000\n"), std::string::npos) << r.out.substr(0, 300);
  }
}

TEST(GradeSuite, JobsKeepTheRowsInOrderEachOnACore) {
  // As many tests at once as there are cores for, up to the three tests.
  cpu_set_t cores;
  // Asks for the cores this process may use, which can be fewer than the machine has.
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  // Never more than the cores at hand, because grade-suite refuses a larger --jobs with an error,
  // as the Errors test shows.
  const int jobs = std::min(3, CPU_COUNT(&cores));
  // The skip leaves the whole test, the pinned run at its end included; that run needs two cores
  // as well.
  if (jobs < 2) GTEST_SKIP() << "one core: no two tests run at once";
  proc::TempDir dir;
  // Each lower Start answers later: run at once, the last test ends first.
  proc::spit(dir / "tests", "7 10\n8 10\n9 10\n");
  proc::Outcome r = proc::run(
      suite_exe, args({"--jobs", std::to_string(jobs), "--tsv", (dir / "tests").string(), "--", hostile, "delay"}));
  // The rows must stand in the order of the file although the tests end in the reverse order, so
  // results cannot be printed as they arrive. The scores are 10, 10 - 1 = 9 and 10 - 2 = 8,
  // together 27 of 30.
  EXPECT_EQ(r.status, 0) << r.err;
  // 7: 4 steps; 8: 3; 9: 2; the best in each range, 4, 3 and 4 (10: 4 steps).
  EXPECT_EQ(masked_tsv(r.out), head +
                                   "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "2\t8\t10\t9\t3\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "3\t9\t10\t8\t2\t4\t*\t*\t*\t\tOK\t0\t\n"
                                   "# Total: 27 / 30\n");
  // Overwrites the suite with one test. Two jobs for a single test are allowed, as the limit is
  // the number of cores and not of tests.
  proc::spit(dir / "tests", "7 10\n");
  proc::Outcome pinned =
      proc::run(suite_exe, args({"--jobs=2", "--tsv", (dir / "tests").string(), "--", hostile, "pinned"}));
  EXPECT_EQ(masked_tsv(pinned.out), head + "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n# Total: 10 / 10\n");
}

// Goes through the ways grade-suite can fail and checks status, message and that standard output
// stays empty. Bad arguments and unreadable or malformed tests end with status 2; a GRADOR that
// cannot be run or found, and results or kept files that cannot be written, end with status 1.
TEST(GradeSuite, Errors) {
  proc::TempDir dir;
  // The program under test gets this path as its argument. The file's presence after a run would
  // show that a program was started.
  fs::path marker = dir / "started";
  std::vector<std::string> program{"--", (fixtures / "touch-marker").string(), marker.string()};
  // Used both as the argument and inside the expected messages, which must name the file just as
  // the caller wrote it.
  const std::string tests = (dir / "tests").string();
  struct Row {
    std::string name, tests;
    int status;
    std::string err;  // what standard error starts with
  };
  const Row rows[] = {
      {"a line with one number", "1 10\n5\n", 2, "grade-suite: " + tests + ": line 2: expected two numbers"},
      {"a line with three numbers", "1 10 20\n", 2, "grade-suite: " + tests + ": line 1: expected two numbers"},
      {"a line that is no range", "\n\n0 10\n", 2, "grade-suite: " + tests + ": line 3: Start and End must be"},
      {"a letter", "1 1O\n", 2, "grade-suite: " + tests + ": line 1: Start and End must be"},
      {"Start above End", "1 10\n10 9\n", 2, "grade-suite: " + tests + ": line 2: Start is above End\n"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "1 10\n",
       2, "grade-suite: " + tests + ": line 1: starts with a UTF-8 byte-order mark"},
      {"a line too long", "1 10" + std::string(5000, ' ') + "\n", 2,
       "grade-suite: " + tests + ": line 1: longer than 4096 bytes\n"},
      {"no tests", "# none\n", 2, "grade-suite: " + tests + ": no tests\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::spit(dir / "tests", row.tests);
    std::vector<std::string> a{tests};
    a.insert(a.end(), program.begin(), program.end());
    proc::Outcome r = proc::run(suite_exe, args(a));
    EXPECT_EQ(r.status, row.status);
    // Not even the table's header may be out before the tests file has been accepted.
    EXPECT_EQ(r.out, "");
    // Compares a prefix. Where the expected text ends in a newline, it fixes the whole first line;
    // where it stops earlier, the rest of the message is left open.
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
    EXPECT_FALSE(fs::exists(marker)) << "nothing may start before the whole file is read";
  }

  // Makes the tests file valid again, so that the errors below come from the arguments alone.
  proc::spit(dir / "tests", "1 10\n");
  struct Usage {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error starts with
  };
  // The entry for --jobs stops before the number of cores, which depends on the machine. The two
  // --keep entries differ in where the file stands in the way: at the folder itself, or at one of
  // its parents.
  const Usage usages[] = {
      {"a tests file that is not there",
       {(dir / "none").string(), "--", naive.string()},
       2,
       "grade-suite: cannot read "},
      {"a tests file that is a folder",
       {dir.path().string(), "--", naive.string()},
       2,
       "grade-suite: cannot read " + dir.path().string() + ": Is a directory\n"},
      {"no program", {tests}, 2, "grade-suite: no PROGRAM after --\n"},
      {"a time limit that is no number",
       {"--time-limit", "soon", tests, "--", naive.string()},
       2,
       "grade-suite: --time-limit takes a positive number of seconds, not 'soon': not a number\n"},
      {"half a MiB of output",
       {"--output-limit=0.5", tests, "--", naive.string()},
       2,
       "grade-suite: --output-limit takes a size: a whole number of MiB, or with K, M or G (KiB, MiB, GiB), not "
       "'0.5': not a whole number\n"},
      {"a memory limit below any program's start",
       {"--memory-limit", "512K", tests, "--", naive.string()},
       2,
       "grade-suite: --memory-limit is 512K, below 1 MiB: too little for a run: its three pipes alone count 192 "
       "KiB, and a small program's start as much again\n"},
      {"a program that is not there",
       {tests, "--", (dir / "nothing").string()},
       2,
       "grade-suite: cannot run " + (dir / "nothing").string() + ": No such file or directory\n"},
      {"a program not on PATH",
       {tests, "--", "no-such-program-anywhere"},
       2,
       "grade-suite: cannot run no-such-program-anywhere: not found on PATH\n"},
      {"more jobs than cores", {"--jobs", "4096", tests, "--", naive.string()}, 2, "grade-suite: --jobs 4096: only "},
      {"a keep folder that is a file",
       {"--keep", tests, tests, "--", naive.string()},
       2,
       "grade-suite: --keep " + tests + ": cannot make the folder: "},
      {"a keep folder below a file",
       {"--keep", tests + "/kept", tests, "--", naive.string()},
       2,
       "grade-suite: --keep " + tests + "/kept: cannot make the folder: Not a directory\n"},
  };
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.name);
    proc::Outcome r = proc::run(suite_exe, args(u.args));
    EXPECT_EQ(r.status, u.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, u.err.size()), u.err);
  }

  // A name without '/' is looked for on PATH only, as a shell does; a file
  // of that name in the current folder is named as what was meant.
  {
    // A folder of its own, so that the current folder holds just sol and folder.
    proc::TempDir here;
    proc::spit(here / "sol", "#!/bin/sh\necho 1\n");
    // sol has to be executable, so that the one thing wrong with it is that PATH does not lead to
    // it.
    fs::permissions(here / "sol", fs::perms::owner_all);
    fs::create_directory(here / "folder");
    struct Name {
      std::string name, program, err;
    };
    // The hint to write ./sol is given for a file alone; a folder of the name gets the plain
    // message.
    const Name names[] = {
        {"a file in the current folder", "sol",
         "grade-suite: cannot run sol: not found on PATH; the current folder holds sol: name it ./sol\n"},
        {"a folder in the current folder", "folder", "grade-suite: cannot run folder: not found on PATH\n"},
        {"nothing of the name", "nothing", "grade-suite: cannot run nothing: not found on PATH\n"},
    };
    for (const Name& n : names) {
      SCOPED_TRACE(n.name);
      // The last argument starts grade-suite in here and sets PATH to a folder that does not
      // exist, so no name can be found there.
      proc::Outcome r = proc::run(suite_exe, args({tests, "--", n.program}), {}, 60, {here.path(), "/nonexistent"});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, n.err);
    }
  }

  // Standard input that cannot be read as the tests.
  proc::Outcome folder = proc::run(suite_exe, args({"-", "--", naive.string()}), dir.path());
  // A folder can be opened as standard input, but reading from it fails. The harness must take
  // that as an error and not as an empty suite, which would say "no tests".
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "grade-suite: cannot read the tests from standard input: Is a directory\n");

  // GRADOR given but not there.
  proc::Outcome given =
      proc::run(suite_exe, {"--grador", (dir / "GRADOR").string(), (dir / "tests").string(), "--", naive.string()});
  // A path given with --grador is final: the harness does not go on to search the other places
  // when it cannot be run.
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.err, "grade-suite: cannot run GRADOR at " + (dir / "GRADOR").string() + "\n");

  // A lone grade-suite, with no GRADOR beside it, in build/release or on PATH.
  fs::copy_file(suite_exe, dir / "grade-suite");
  // The copy stands alone in the temporary folder. Together with the start in that folder and a
  // PATH that leads nowhere, none of the places searched has a GRADOR.
  fs::permissions(dir / "grade-suite", fs::perms::owner_all);
  proc::Outcome alone = proc::run((dir / "grade-suite").string(), {(dir / "tests").string(), "--", naive.string()}, {},
                                  60, {dir.path(), "/nonexistent"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "grade-suite: cannot find GRADOR: looked beside grade-suite, in build/release and on PATH\n");
  EXPECT_EQ(alone.out, "");

  // A keep folder that takes no file (even root's): the harness fails. An
  // ordinary user is refused it before any run, by its permissions.
  proc::Outcome keep = proc::run(suite_exe, args({"--keep", "/proc", tests, "--", naive.string()}));
  // Root passes the check of the folder's permissions and fails later, at the first test's input
  // file, which counts as a failure of the harness (status 1). Another user is stopped by that
  // check, which counts as a wrong argument (status 2).
  if (::geteuid() == 0) {
    EXPECT_EQ(keep.status, 1);
    EXPECT_EQ(keep.err, unfiltered + "grade-suite: cannot write /proc/1.in: No such file or directory\n");
  } else {
    EXPECT_EQ(keep.status, 2);
    EXPECT_EQ(keep.err, "grade-suite: --keep /proc: cannot write in the folder: Permission denied\n");
  }
  EXPECT_EQ(keep.out, "");

  // Standard output full: the results cannot be written.
  proc::Outcome full =
      proc::run("/bin/sh", {"-c", "exec \"$0\" \"$@\" > /dev/full", suite_exe, "--grador", grador_exe, "--stampel",
                            (fixtures / "no-stamp").string(), tests, "--", naive.string()});
  // The shell replaces itself with suite_exe, passed as $0, after pointing standard output at
  // /dev/full, where each write fails for lack of space. The status is therefore grade-suite's
  // own. The tests do run, yet lost results must not end in status 0.
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, unfiltered + "grade-suite: cannot write the results: No space left on device\n");
}

TEST(GradeSuite, FindsTheProgramsBesideItself) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  // No --grador or --stampel, and a PATH that has neither.
  proc::Outcome r = proc::run(suite_exe, {"--tsv", (dir / "tests").string(), "--", naive.string()}, {}, 60,
                              {dir.path(), "/usr/bin:/bin"});
  // The current folder and PATH lead to neither program, so a good status means both needs were
  // met from the place where grade-suite itself lies.
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = fields(r.out);
  ASSERT_EQ(rows.size(), 3u);
  // Field 3 is the score; 7 takes the most steps in 7..10 and so earns all 10 points.
  EXPECT_EQ(rows[1][3], "10");
}

}  // namespace
}  // namespace grador

namespace grador {
namespace {

// A program found on PATH in a folder that the run's uid (one that owns no
// file, under a harness run as root) cannot enter: named with the path, the uid and a fix
// before any test runs.
TEST(GradeSuite, AProgramOnPathThatTheRunCannotReachIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "as an ordinary user the run has the caller's own uid";
  proc::TempDir dir;
  // Others may pass through the outer folder, so that closed alone decides whether the run can
  // reach its program.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const fs::path closed = dir / "closed", open = dir / "open";
  fs::create_directory(closed);
  fs::create_directory(open);
  // Leaves closed to its owner. The harness, as root, still finds the program in it; the run,
  // under another uid, does not get in.
  fs::permissions(closed, fs::perms::owner_all);
  // Both folders get the same program with the same permissions, readable as well as executable
  // because the shell has to read a script. The folders' own permissions are the one difference.
  for (const fs::path& folder : {closed, open}) {
    proc::spit(folder / "answer", "#!/bin/sh\nread start end\necho \"$start\"\n");
    fs::permissions(folder / "answer", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  proc::spit(dir / "tests", "7 10\n");
  // Starts with a colon so that it can be appended to a folder's name.
  const std::string system = ":/usr/bin:/bin";
  // When PATH has a second program of the name that the uid can reach, the message points to it
  // and to the order on PATH; when there is none, it gives the chmod for the closed folder. With
  // the open folder first the closed one does no harm and the run succeeds.
  struct Row {
    const char* name;
    std::string path;
    int status;
    std::string err;
  } rows[] = {
      {"another one on PATH", closed.string() + ":" + open.string() + system, 2,
       "grade-suite: cannot run answer (" + (closed / "answer").string() +
           ") as the run's uid (1879048192 + its core): Permission denied: the folder " + closed.string() +
           " is closed to that uid; run " + (open / "answer").string() + " instead: name it in full, or put " +
           open.string() + " before " + closed.string() + " on PATH\n"},
      {"none other", closed.string() + system, 2,
       "grade-suite: cannot run answer (" + (closed / "answer").string() +
           ") as the run's uid (1879048192 + its core): Permission denied: the folder " + closed.string() +
           " is closed to that uid; use a program that uid can reach, or open the folder to it: chmod o+x " +
           closed.string() + "\n"},
      {"the open one first", open.string() + ":" + closed.string() + system, 0, unfiltered},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::Outcome r =
        proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", "answer"}), {}, 60, {{}, row.path});
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    // The refused rows have no result to look at; for the good one, the OK row proves that the
    // program did run.
    if (row.status == 0) {
      EXPECT_NE(r.out.find("\tOK\t0\t\n"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace grador

namespace grador {
namespace {

// The folder grade-suite is started in is the run's, shown read-only: the
// program reads a file there by a relative path and cannot write beside it;
// without namespaces the run gets a private folder, and the caller's is left
// as it was (its owner too).
TEST(GradeSuite, TheProgramRunsInTheCallersFolder) {
  // Runs two scripts, one that reads and one that also writes, with and without namespaces, and
  // compares the caller's folder before and after each of the four runs.
  proc::TempDir dir;
  const fs::path folder = dir / "contest";
  fs::create_directory(folder);
  const auto open = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  // Others may enter and read but not write, so a run under another uid can still reach
  // answer.txt.
  fs::permissions(folder, open);
  proc::spit(folder / "answer.txt", "7\n");
  fs::permissions(folder / "answer.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  proc::spit(folder / "tests", "7 10\n");
  struct stat before {};
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  for (bool with_namespaces : {true, false})
    for (const char* script : {"cat answer.txt", "cat answer.txt; echo x > written"}) {
      SCOPED_TRACE(std::string(with_namespaces ? "with namespaces: " : "without namespaces: ") + script);
      // The tests file is named by a relative path, which resolves because grade-suite is started
      // in that folder.
      std::vector<std::string> a{"--tsv", "tests", "--", "/bin/sh", "-c", script};
      // Inserted at the front because everything after "--" belongs to the program.
      if (!with_namespaces) a.insert(a.begin(), "--no-namespaces");
      proc::Outcome r = proc::run(suite_exe, args(a), {}, 60, {folder, ""});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(fs::exists(folder / "written")) << "the run wrote in the caller's folder";
      struct stat after {};
      ASSERT_EQ(::stat(folder.c_str(), &after), 0);
      // The owner and mode are checked since a harness that hands the folder to the run's uid, or
      // opens it, would leave a trace here even if no file was written.
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      // Without namespaces the run's folder is a private one, so the row is not checked there;
      // that the caller's folder is unchanged has been checked above.
      if (!with_namespaces) continue;
      // Reading gives the answer 7, hence score 10, length 4 and found 4. The other branch expects
      // the error in the wording of dash as /bin/sh, where another shell would phrase it
      // differently.
      if (std::string(script) == "cat answer.txt") {
        EXPECT_NE(r.out.find("\t10\t4\t4\t"), std::string::npos) << r.out;
      } else {
        // The write fails on the read-only folder; the run's error line says so.
        EXPECT_NE(r.out.find("\tRuntime error (exit 2)\texit 2\t/bin/sh: 1: cannot create written: Read-only file "
                             "system\n"),
                  std::string::npos)
            << r.out;
      }
    }
}

// Started in /tmp, which each run has of its own: the run works in its
// private /tmp, which shows of the host's only the file its arguments name,
// and takes its scratch files there; nothing of it reaches the host's /tmp.
TEST(GradeSuite, StartedInTmpTheRunWorksInItsOwnTmp) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  // The process id in the names keeps two test processes that run at the same time from using each
  // other's files in /tmp.
  const std::string tag = std::to_string(::getpid());
  const fs::path script = "/tmp/grador-look-" + tag + ".sh", secret = "/tmp/grador-secret-" + tag,
                 scratch = "/tmp/grador-scratch-" + tag;
  // Each check has its own exit status, which the result row would show: 3 when the other file in
  // /tmp can be seen, 4 when the scratch file cannot be written, 5 when the run is not in /tmp.
  // Only after all three does it print the answer 7. The scratch file is named without a folder,
  // so it lands wherever the run works.
  proc::spit(script, "test -e " + secret.string() + " && exit 3\necho x > " + scratch.filename().string() +
                         " || exit 4\ntest \"$(pwd)\" = /tmp || exit 5\necho 7\n");
  proc::spit(secret, "what another user left in /tmp\n");
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  // Readable by others, so that the second user below can name the script, and so that the secret
  // stays unseen because of the private /tmp and not because of its permissions.
  fs::permissions(script, readable);
  fs::permissions(secret, readable);
  // -1 stands for the user the test already runs as.
  std::vector<int> uids{-1};
  // Changing to another uid takes root, and that user must be able to reach both grade-suite and
  // the tests file. Otherwise the run would fail for a reason that has nothing to do with /tmp.
  if (::geteuid() == 0 && proc::open_to_others(suite_exe) && proc::open_to_others(dir.path())) uids.push_back(4242);
  for (int uid : uids) {
    SCOPED_TRACE(uid < 0 ? "as the test's user" : "as uid 4242");
    proc::Outcome r =
        proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", "/bin/sh", script.filename()}), {}, 60,
                  {"/tmp", "", uid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t10\t4\t4\t"), std::string::npos) << r.out;
    // The script did write its scratch file, or it would have exited with 4 and the row above
    // would not match; so its absence here shows that the write went to the private /tmp.
    EXPECT_FALSE(fs::exists(scratch)) << "the run wrote in the host's /tmp";
  }
  // The checks in the loop are EXPECTs, which do not leave the test, so the files are removed
  // after a failed check too. Removing a scratch file that is not there is no error.
  fs::remove(script);
  fs::remove(secret);
  fs::remove(scratch);
}

}  // namespace
}  // namespace grador
