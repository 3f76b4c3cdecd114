// The HTML report as a real browser shows it: headless Chromium, driven by
// tests/browser/check_page.mjs, loads the page and reports every console
// error, every network request and every difference between the standings
// table and the TSV. The screenshots stay in the build folder (report/) for
// a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "standings/html.hpp"
#include "standings/standings.hpp"

namespace grador::suite {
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

Outcome graded(int score, int length, int best) { return {score, length, best, "OK"}; }

// A report of made-up standings, hostile names included, and its TSV.
TEST(Browser, ReportLoadsCleanlyAndItsTableIsTheTsv) {
  NEED_BROWSER();
  const Outcome crashed{0, std::nullopt, std::nullopt, "Runtime error (signal 11, SIGSEGV)"};
  Page r;
  r.title = "made-up suite";
  r.standings = true;
  r.tests = {{"1", "10"}, {"27182818284590452353", "27182818284590552353"}, {"1", "200000"}};
  r.entries = {
      {"half <b>bold</b>", "", {graded(6, 15, 19), graded(10, 160, 160), graded(5, 29, 34)}},
      {"best & \"brightest\"", "", {graded(10, 19, 19), graded(10, 160, 160), graded(10, 34, 34)}},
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
}  // namespace grador::suite
