// The HTML report as a real browser shows it: headless Chromium, driven by
// tests/browser/check_page.mjs, loads the page and reports every console
// error, every network request and every difference between the standings
// table and the TSV. The screenshots stay in the build folder (report/) for
// a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"

namespace grador::standings {
namespace {

namespace fs = std::filesystem;

const std::string node_exe = NODE_EXE;          // empty when not found
const std::string chromium_exe = CHROMIUM_EXE;  // empty when not found
const fs::path browser_dir = BROWSER_DIR;
const fs::path report_dir = REPORT_DIR;

// Without a browser the tests cannot run: in CI (CI set) that is a failure,
// elsewhere a skip that says what to install.
#define NEED_BROWSER()                                                                                      \
  do {                                                                                                      \
    if (node_exe.empty() || chromium_exe.empty()) {                                                         \
      if (std::getenv("CI") != nullptr) FAIL() << "chromium and node are needed (Debian: chromium nodejs)"; \
      GTEST_SKIP() << "chromium and node are needed (Debian: chromium nodejs)";                             \
    }                                                                                                       \
  } while (false)

proc::Outcome check_page(const std::vector<std::string>& args) {
  std::vector<std::string> all{(browser_dir / "check_page.mjs").string(), "--chromium", chromium_exe};
  all.insert(all.end(), args.begin(), args.end());
  return proc::run(node_exe, all, {}, 90);
}

TEST(Browser, FindsEveryFaultOfAFaultyPage) {
  NEED_BROWSER();
  proc::TempDir dir;
  proc::spit(dir / "tsv", "rank\tprogram\ttotal\n1\tp\t10\n");
  proc::Outcome r =
      check_page({"--page", (browser_dir / "faulty-page.html").string(), "--tsv", (dir / "tsv").string()});
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char* finding :
       {"\nrequest: http://127.0.0.1:9/missing.png\n", "console: logged on purpose\n",
        "console: Error: thrown on purpose", "\ntable: the page has no #standings table\n", "\nfailed\n"})
    EXPECT_NE(("\n" + r.out).find(finding), std::string::npos) << finding << " in:\n" << r.out;
}

// The checks of the layout and of the sorting find each fault of a page
// whose standings are the TSV's.
TEST(Browser, FindsEveryFaultOfAPagesLayoutAndSorting) {
  NEED_BROWSER();
  proc::TempDir dir;
  proc::spit(dir / "tsv", "rank\tprogram\ttotal\tnote\n1\tp\t10\tpast the edge\n2\tq\t5\t\n");
  proc::Outcome r =
      check_page({"--page", (browser_dir / "faulty-layout.html").string(), "--tsv", (dir / "tsv").string()});
  EXPECT_EQ(r.status, 1) << r.out;
  for (const char* finding :
       {"\nlayout: the page is 30", "\nlayout: a p runs ", "\nlayout: the rows of #standings are ",
        "\nlayout: the note of row 1 ends at ", "\nsort: #standings by \"rank\" descending: [1,2]\n",
        "\nsort: #scores is not sortable", "\nfailed\n"})
    EXPECT_NE(("\n" + r.out).find(finding), std::string::npos) << finding << " in:\n" << r.out;
  EXPECT_EQ(("\n" + r.out).find("\ntable:"), std::string::npos) << r.out;
}

Outcome graded(int score) { return {score, "OK"}; }

// A report of made-up standings, hostile names included, and its TSV.
TEST(Browser, ReportLoadsCleanlyAndItsTableIsTheTsv) {
  NEED_BROWSER();
  const Outcome crashed{0, "Runtime error (signal 11, SIGSEGV)"};
  Page r;
  r.title = "made-up suite";
  r.standings = true;
  r.tests = {{"1", "10"}, {"27182818284590452353", "27182818284590552353"}, {"1", "200000"}};
  r.entries = {
      {"half <b>bold</b>", "", {graded(6), graded(10), graded(5)}},
      {"best & \"brightest\"", "", {graded(10), graded(10), graded(10)}},
      {"<img src=x onerror=alert(1)>", "", {crashed, crashed, crashed}},
      {"absent", "No such file or directory", {}},
  };
  fs::create_directories(report_dir);
  const fs::path page = report_dir / "made-up.html", tsv = report_dir / "made-up.tsv";
  std::ostringstream html, rows;
  write_html(html, r);
  print_standings_tsv(rows, r.entries, r.tests.size());
  proc::spit(page, html.str());
  proc::spit(tsv, rows.str());
  proc::Outcome c = check_page(
      {"--page", page.string(), "--tsv", tsv.string(), "--screenshot", (report_dir / "made-up.png").string()});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out, "ok\n");
  EXPECT_GT(fs::file_size(report_dir / "made-up.png"), 1000u);

  // The same page against a TSV with one total changed: the comparison sees it.
  std::string changed = rows.str();
  std::size_t at = changed.find("\t30\t");
  ASSERT_NE(at, std::string::npos) << changed;
  changed.replace(at, 4, "\t29\t");
  proc::TempDir dir;
  proc::spit(dir / "changed.tsv", changed);
  proc::Outcome d = check_page({"--page", page.string(), "--tsv", (dir / "changed.tsv").string()});
  EXPECT_EQ(d.status, 1) << d.out;
  EXPECT_NE(d.out.find("table: row "), std::string::npos) << d.out;
}

// A contest's standings, made up: 13 programs of every kind (strong,
// weak, slow, crashing, one that prints words, one whose name is long and
// one hostile, one that cannot start and one with a compiler's message) on
// a suite of a given size, their results folded in as the harness hands
// them over.
Page contest(std::size_t tests) {
  std::uint32_t seed = 2027;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  Page r;
  r.title = "contest of " + std::to_string(tests) + " tests";
  r.standings = true;
  r.limits = "time 2 s, CPU 2 s, memory 256 MiB, output 64 MiB, 64 processes";
  r.date = "2027-01-02 22:00 +0000";
  for (std::size_t t = 1; t <= tests; t++) {
    const std::string start = t % 7 == 0 ? "31415926535897932384626433832795028841971" : std::to_string(t * 1000);
    r.tests.push_back({start, start.size() > 20 ? start.substr(0, start.size() - 6) + "999999"
                                                : std::to_string(t * 1000 + 100000 * (t % 5 + 1))});
  }
  struct Kind {
    std::string name;
    int skill;       // of 100: the chance of each test's full score
    int fails;       // of 100: the chance of a failed run
    long long slow;  // its wall time's scale, ms
  };
  const Kind kinds[] = {
      {"tryhard", 97, 0, 300},
      {"alice-dp.cpp", 90, 1, 120},
      {"bob_bfs", 80, 3, 900},
      {"carol", 75, 8, 40},
      {"a_program_whose_name_is_far_longer_than_any_column_would_hold_for_it_with_no_place_to_break", 70, 2, 60},
      {"dave.py", 60, 15, 1900},
      {"<img src=x onerror=alert(1)>", 55, 5, 80},
      {"erin", 50, 1, 20},
      {"frank-greedy", 35, 0, 10},
      {"grace", 30, 40, 500},
      {"heidi-prints-words", 0, 0, 5},
  };
  for (const Kind& k : kinds) {
    Entry e{k.name, ""};
    for (std::size_t t = 1; t <= tests; t++) {
      harness::TestResult x;
      x.number = static_cast<int>(t);
      x.wall_ms = 1 + static_cast<long long>(next(static_cast<std::uint32_t>(k.slow)));
      x.cpu_ms = x.wall_ms * 9 / 10;
      x.peak_kib = 3000 + next(60000);
      x.status = "0";
      if (k.name == "heidi-prints-words") {
        x.verdict = "Output not numeric";
        x.printed = "read \"Answer:\"";
      } else if (static_cast<int>(next(100)) < k.fails) {
        const std::uint32_t how = next(3);
        x.verdict = how == 0   ? "Time limit exceeded"
                    : how == 1 ? "Runtime error (signal 11, SIGSEGV)"
                               : "Runtime error (exit 1)";
        x.status = how == 0 ? "time limit" : how == 1 ? "signal 11" : "exit 1";
        if (how == 2) x.errors = "Traceback (most recent call last):\nIndexError: list index out of range\n";
        if (how == 0) x.wall_ms = 2000;
      } else {
        x.verdict = "OK";
        x.best = 100 + static_cast<unsigned>(t);
        const unsigned short_by = static_cast<int>(next(100)) < k.skill ? 0 : 1 + next(12);
        x.length = *x.best - std::min(short_by, *x.best);
        x.score = short_by >= 10 ? 0 : max_score - static_cast<int>(short_by);
      }
      record(e, x);
    }
    r.entries.push_back(std::move(e));
  }
  // A source that did not compile: every test says so, with the message.
  Entry ivan{"ivan.java", ""};
  for (std::size_t t = 1; t <= tests; t++) {
    harness::TestResult x;
    x.number = static_cast<int>(t);
    x.verdict = "Compilation error: Main.java:3: error: ';' expected";
    x.status = harness::compile_status;
    x.errors = "Main.java:3: error: ';' expected\n    int x = 1\n             ^\n1 error\n";
    record(ivan, x);
  }
  r.entries.push_back(std::move(ivan));
  r.entries.push_back({"judy", "No such file or directory"});
  return r;
}

// The report at a contest's size in a window 1400 px wide: nothing scrolls
// sideways, every note shows, the rows of each table are one height, each
// column sorts on a click, and the standings are the TSV's.
TEST(Browser, ContestSizedStandingsReadInOneWidth) {
  NEED_BROWSER();
  fs::create_directories(report_dir);
  for (std::size_t tests : {76u, 200u}) {
    SCOPED_TRACE(tests);
    const Page r = contest(tests);
    ASSERT_EQ(r.entries.size(), 13u);
    const std::string name = "contest-" + std::to_string(tests);
    const fs::path page = report_dir / (name + ".html"), tsv = report_dir / (name + ".tsv");
    std::ostringstream html, rows;
    write_html(html, r);
    print_standings_tsv(rows, r.entries, r.tests.size());
    proc::spit(page, html.str());
    proc::spit(tsv, rows.str());
    proc::Outcome c = check_page({"--page", page.string(), "--tsv", tsv.string(), "--screenshot",
                                  (report_dir / (name + ".png")).string(), "--print-screenshot",
                                  (report_dir / (name + "-print.png")).string()});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out, "ok\n");
    // Without scripts it reads the same.
    proc::Outcome plain = check_page({"--page", page.string(), "--tsv", tsv.string(), "--scripts", "off"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out, "ok\n");
    // The same page against a TSV where the second program's score of test 5
    // differs: the comparison sees the score and the count of those who
    // solved the test.
    std::vector<std::string> lines;
    std::istringstream in(rows.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t field = 0;
    for (int tab = 0; tab < 7; tab++) field = lines[2].find('\t', field) + 1;
    const std::string score = lines[2].substr(field, lines[2].find('\t', field) - field);
    lines[2].replace(field, score.size(), score == "10" ? "9" : "10");
    std::string changed;
    for (const std::string& line : lines) changed += line + "\n";
    proc::TempDir dir;
    proc::spit(dir / "changed.tsv", changed);
    proc::Outcome d = check_page({"--page", page.string(), "--tsv", (dir / "changed.tsv").string()});
    EXPECT_EQ(d.status, 1) << d.out;
    EXPECT_NE(d.out.find("table: row 2's score of test 5 is \"" + score + "\""), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("table: test 5 is solved by "), std::string::npos) << d.out;
  }
}

// The report grade-suite writes for the example programs on the example
// suite, beside the TSV of the same run.
TEST(Browser, StandingsOfTheExamplesAsTheBrowserShowsThem) {
  NEED_BROWSER();
  fs::create_directories(report_dir);
  const fs::path page = report_dir / "standings.html", tsv = report_dir / "standings.tsv";
  fs::remove(page);
  std::vector<std::string> args{"--tsv",  "--html",          page.string(), EXAMPLES_DIR "/suite.txt",
                                "--each", EXAMPLES_BUILD_DIR};
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized tryhard reserves terabytes of address space for its shadow.
  args.insert(args.begin(), "--memory-limit=1048576G");
#endif
  proc::Outcome run = proc::run(GRADE_SUITE_EXE, args);
  ASSERT_EQ(run.status, 0) << run.err;
  proc::spit(tsv, run.out);
  proc::Outcome c = check_page({"--page", page.string(), "--tsv", tsv.string(), "--screenshot",
                                (report_dir / "standings.png").string(), "--print-screenshot",
                                (report_dir / "standings-print.png").string()});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out, "ok\n");
  EXPECT_GT(fs::file_size(report_dir / "standings.png"), 1000u);
  EXPECT_GT(fs::file_size(report_dir / "standings-print.png"), 1000u);
}

// The report of one program: its section alone, as clean.
TEST(Browser, OneProgramsReportLoadsCleanly) {
  NEED_BROWSER();
  fs::create_directories(report_dir);
  const fs::path page = report_dir / "naive.html";
  fs::remove(page);
  proc::Outcome run =
      proc::run(GRADE_SUITE_EXE, {"--html", page.string(), EXAMPLES_DIR "/suite.txt", "--", EXAMPLES_DIR "/naive"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The page's total is the table's.
  std::size_t at = run.out.find("Total: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string total = run.out.substr(at + 7, run.out.find(' ', at + 7) - at - 7);
  std::string html = proc::slurp(page);
  EXPECT_NE(html.find(", " + total + " of 100</h2>"), std::string::npos) << total;
  EXPECT_EQ(html.find("id=\"standings\""), std::string::npos);
  proc::Outcome c = check_page({"--page", page.string(), "--screenshot", (report_dir / "naive.png").string()});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out, "ok\n");
}

// A program that fails with a message on standard error: its report's
// table of tests is the TSV of the same run, each failed test's error
// output below it, folded.
TEST(Browser, AFailedTestsErrorOutputIsFoldedUnderItsRow) {
  NEED_BROWSER();
  fs::create_directories(report_dir);
  const fs::path page = report_dir / "fails.html", tsv = report_dir / "fails.tsv";
  fs::remove(page);
  proc::Outcome run = proc::run(
      GRADE_SUITE_EXE, {"--tsv", "--html", page.string(), EXAMPLES_DIR "/suite.txt", "--", FIXTURES_DIR "/fails"});
  ASSERT_EQ(run.status, 0) << run.err;
  proc::spit(tsv, run.out);
  proc::Outcome c = check_page(
      {"--page", page.string(), "--tests", tsv.string(), "--screenshot", (report_dir / "fails.png").string()});
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out, "ok\n");
  // The same page against a TSV with one peak changed: the comparison sees it.
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 2u);
  std::size_t peak = 0;
  for (int tab = 0; tab < 8; tab++) peak = lines[1].find('\t', peak) + 1;
  lines[1].insert(peak, "9");
  std::string changed;
  for (const std::string& line : lines) changed += line + "\n";
  proc::TempDir dir;
  proc::spit(dir / "changed.tsv", changed);
  proc::Outcome d = check_page({"--page", page.string(), "--tests", (dir / "changed.tsv").string()});
  EXPECT_EQ(d.status, 1) << d.out;
  EXPECT_NE(d.out.find("tests: row 1 is "), std::string::npos) << d.out;
}

}  // namespace
}  // namespace grador::standings
