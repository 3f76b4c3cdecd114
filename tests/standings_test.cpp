// The standings of several programs and the HTML report, as functions over
// results made up by hand.
#include "standings/standings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standings/digest.hpp"
#include "standings/html.hpp"

namespace grador::standings {
namespace {

Outcome ok(int score) { return {score, "OK"}; }
Outcome failed(const std::string& verdict) { return {0, verdict}; }

// A program that ran, with its scores (every test graded OK).
Entry ran(const std::string& name, const std::vector<int>& scores) {
  Entry e{name, "", {}};
  for (int s : scores) e.outcomes.push_back(ok(s));
  return e;
}
Entry not_started(const std::string& name, const std::string& why) { return {name, why, {}}; }

// The resident memory of this process in KiB, now ("VmRSS") or at its peak
// since the last reset ("VmHWM").
long resident_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A program's million results, not kept, cost a byte a test: what its row
// and note need (the scores, and each verdict's count and first line), not
// the outcomes (over 100 bytes each); and they read as kept ones would.
TEST(Standings, AMillionResultsNotKeptTakeAByteEach) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory back (its quarantine)";
#endif
  auto result = [](int i) {
    harness::TestResult r;
    r.number = i + 1;
    r.start = "1";
    r.end = "10";
    if (i % 4 == 3) {
      r.verdict = i % 8 == 3 ? "Time limit exceeded" : "Runtime error (signal 11, SIGSEGV)";
      r.status = i % 8 == 3 ? "time limit" : "signal 11";
      r.errors = "trace of test " + std::to_string(i + 1) + "\n";
    } else {
      r.score = i % 11;
      r.verdict = "OK";
      r.status = "0";
    }
    return r;
  };
  {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
  }
  const long before = resident_kib("VmRSS");
  Entry e{"p", ""};
  for (int i = 0; i < 1000000; i++) record(e, result(i), false);
  const long peak = resident_kib("VmHWM");
  EXPECT_TRUE(e.outcomes.empty());
  ASSERT_EQ(tests(e), 1000000u);
  EXPECT_EQ(score(e, 999998), 999998 % 11);
  EXPECT_EQ(score(e, 999999), 0);
  // Scores i % 11 on the three tests of every four with i % 4 != 3.
  long long sum = 0;
  for (int i = 0; i < 1000000; i++)
    if (i % 4 != 3) sum += i % 11;
  EXPECT_EQ(total(e), sum);
  EXPECT_EQ(failures_note(e),
            "Time limit exceeded on 125000 of 1000000 tests: trace of test 4; "
            "Runtime error (signal 11, SIGSEGV) on 125000 of 1000000 tests: trace of test 8");
  EXPECT_EQ(e.slowest.test, 1u);
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, 4 * 1024) << "KiB above the " << before << " KiB resident before";
  // Kept, the same table and note.
  Entry kept{"p", ""};
  for (int i = 0; i < 1000; i++) record(kept, result(i), true);
  Entry digest{"p", ""};
  for (int i = 0; i < 1000; i++) record(digest, result(i), false);
  EXPECT_EQ(failures_note(digest), failures_note(kept));
  EXPECT_EQ(total(digest), total(kept));
  for (std::size_t t = 0; t < 1000; t++) EXPECT_EQ(score_text(digest, t), score_text(kept, t)) << t;
}

TEST(Standings, RanksByTotalWithTiesSharingARank) {
  struct Row {
    std::string name;
    std::vector<Entry> entries;
    std::vector<std::string> order;  // names, first to last
    std::vector<int> ranks;
    std::vector<int> totals;  // in that order
  };
  const Row rows[] = {
      {"no programs", {}, {}, {}, {}},
      {"one program", {ran("a", {3, 4})}, {"a"}, {1}, {7}},
      {"a tie in the middle skips the next rank",
       {ran("a", {5}), ran("b", {9}), ran("c", {5}), ran("d", {1})},
       {"b", "a", "c", "d"},
       {1, 2, 2, 4},
       {9, 5, 5, 1}},
      {"a tie at the top", {ran("a", {2}), ran("b", {7}), ran("c", {7})}, {"b", "c", "a"}, {1, 1, 3}, {7, 7, 2}},
      {"everyone equal", {ran("x", {0, 0}), ran("y", {0, 0}), ran("z", {0, 0})}, {"x", "y", "z"}, {1, 1, 1}, {0, 0, 0}},
      {"a program that cannot start shares the rank of zero but stands after those that ran",
       {not_started("missing", "No such file or directory"), ran("zero", {0, 0}), ran("some", {1, 0})},
       {"some", "zero", "missing"},
       {1, 2, 2},
       {1, 0, 0}},
      {"the total decides, not the best single test",
       {ran("peak", {10, 0, 0}), ran("steady", {4, 4, 4})},
       {"steady", "peak"},
       {1, 2},
       {12, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Standing> s = rank(row.entries);
    ASSERT_EQ(s.size(), row.order.size());
    for (std::size_t i = 0; i < s.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(row.entries[s[i].entry].name, row.order[i]);
      EXPECT_EQ(s[i].rank, row.ranks[i]);
      EXPECT_EQ(s[i].total, row.totals[i]);
    }
  }
}

TEST(Standings, NotesSayWhyTestsScoredNothing) {
  Entry mixed{"p",
              "",
              {failed("Runtime error (signal 11, SIGSEGV)"), ok(7), failed("Time limit exceeded"),
               failed("Runtime error (signal 11, SIGSEGV)")}};
  EXPECT_EQ(failures_note(mixed),
            "Runtime error (signal 11, SIGSEGV) on 2 of 4 tests; Time limit exceeded on 1 of 4 tests");
  EXPECT_EQ(failures_note(ran("fine", {0, 10})), "") << "a score of 0 that was graded is no failure";
  // A failed run's error line, as one program's table gives it: the first
  // that left one, for each verdict.
  auto crashed = [](const std::string& verdict, const std::string& status, const std::string& errors) {
    harness::TestResult r;
    r.verdict = verdict;
    r.status = status;
    r.errors = errors;
    return outcome_of(r);
  };
  struct Row {
    const char* name;
    Entry entry;
    std::string note;
  } rows[] = {
      {"a file beside it missing",
       {"p",
        "",
        {crashed("Runtime error (exit 1)", "exit 1", "cat: data.txt: No such file or directory\n"),
         crashed("Runtime error (exit 1)", "exit 1", "cat: other.txt: No such file or directory\n")}},
       "Runtime error (exit 1) on 2 of 2 tests: cat: data.txt: No such file or directory"},
      {"the first run with a line, after one without",
       {"p",
        "",
        {crashed("Runtime error (exit 1)", "exit 1", ""),
         crashed("Runtime error (exit 1)", "exit 1", "  at x\nboom\n  at y\n")}},
       "Runtime error (exit 1) on 2 of 2 tests: boom"},
      {"a line a verdict",
       {"p",
        "",
        {crashed("Time limit exceeded", "time limit", "still at 7\n"), ok(7),
         crashed("Runtime error (signal 6, SIGABRT)", "signal 6", "what():  no second line\n")}},
       "Time limit exceeded on 1 of 3 tests: still at 7; Runtime error (signal 6, SIGABRT) on 1 of 3 tests: what():  "
       "no second line"},
      {"a long line cut to the table's columns",
       {"p", "", {crashed("Runtime error (exit 1)", "exit 1", std::string(70, 'x') + "\n")}},
       "Runtime error (exit 1) on 1 of 1 test: " + std::string(57, 'x') + "..."},
      {"an answer not numeric, from a run that went well, has no error line",
       {"p", "", {failed("Output not numeric")}},
       "Output not numeric on 1 of 1 test"},
      {"what the first output not numeric held",
       {"p",
        "",
        {[] {
           harness::TestResult r;
           r.verdict = "Output not numeric";
           r.status = "0";
           r.errors = "debug\n";
           r.printed = "read \"Answer:\"";
           return outcome_of(r);
         }(),
         failed("Output not numeric")}},
       "Output not numeric on 2 of 2 tests: read \"Answer:\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failures_note(row.entry), row.note);
  }
  std::vector<Standing> s = rank({not_started("gone", "Permission denied")});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].note, "cannot start: Permission denied");
  EXPECT_EQ(s[0].total, 0);
}

// Totals 27, 27, 0 and one that cannot start, over three tests; a name with
// a tab in it stays one field.
std::vector<Entry> sample() {
  return {ran("second\tname", {10, 7, 10}), not_started("absent", "No such file or directory"),
          Entry{"crash",
                "",
                {failed("Runtime error (signal 11, SIGSEGV)"), failed("Runtime error (signal 11, SIGSEGV)"),
                 failed("Runtime error (signal 11, SIGSEGV)")}},
          ran("first", {9, 8, 10})};
}

TEST(Standings, Table) {
  std::ostringstream out;
  print_standings(out, sample(), 3);
  EXPECT_EQ(out.str(),
            "Rank  Program      Total   1  2   3  Note\n"
            "   1  second name     27  10  7  10\n"
            "   1  first           27   9  8  10\n"
            "   3  crash            0   0  0   0  Runtime error (signal 11, SIGSEGV) on 3 of 3 tests\n"
            "   3  absent           0   -  -   -  cannot start: No such file or directory\n"
            "Out of 30 (3 tests)\n");
}

TEST(Standings, Tsv) {
  std::ostringstream out;
  print_standings_tsv(out, sample(), 3);
  EXPECT_EQ(out.str(),
            "rank\tprogram\ttotal\t1\t2\t3\tnote\n"
            "1\tsecond name\t27\t10\t7\t10\t\n"
            "1\tfirst\t27\t9\t8\t10\t\n"
            "3\tcrash\t0\t0\t0\t0\tRuntime error (signal 11, SIGSEGV) on 3 of 3 tests\n"
            "3\tabsent\t0\t\t\t\tcannot start: No such file or directory\n"
            "# Out of: 30\n");
}

TEST(Report, EscapesEveryText) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(html_escape("plain 123"), "plain 123");
}

// A graded run of test number, as the harness reports it.
harness::TestResult graded(int number, int score, unsigned length, unsigned best) {
  harness::TestResult r;
  r.number = number;
  r.score = score;
  r.length = length;
  r.best = best;
  r.verdict = "OK";
  r.status = "0";
  return r;
}

// The report of one program on tests, from its results.
Page one_program(const std::string& name, std::vector<TestRange> tests, std::vector<harness::TestResult> results) {
  Page r;
  r.title = "t";
  r.tests = std::move(tests);
  Entry e{name, ""};
  for (const harness::TestResult& t : results) record(e, t);
  r.entries = {e};
  r.results = std::move(results);
  return r;
}

std::string page(const Page& r) {
  std::ostringstream out;
  write_html(out, r);
  return out.str();
}

// Where every src and href attribute and every CSS url() of the page points
// (escaped text holds no '"', so a name cannot pose as an attribute).
std::vector<std::string> references(const std::string& html) {
  std::vector<std::string> refs;
  for (const std::string attr : {"src=\"", "href=\"", "url("}) {
    for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1))
      refs.push_back(html.substr(at + attr.size(), 12));
  }
  return refs;
}

TEST(Report, HostileNamesStayTextAndNothingPointsOutside) {
  Page r;
  r.title = "suite <1>.txt";
  r.tests = {{"1", "10"}, {"90", "100"}};
  r.standings = true;
  r.entries = {Entry{"<img src=\"http://example.invalid/x.png\">", "", {ok(10), ok(3)}},
               Entry{"<script>alert(1)</script>", "", {failed("Output not numeric"), ok(10)}},
               not_started("\"quoted\" & 'odd'", "exec: <No such file>")};
  std::string html = page(r);
  for (const char* raw : {"<img", "<1>", "<No such", "\"quoted\""}) EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  // The one script is the page's own, at its end.
  EXPECT_EQ(html.find("<script"), html.rfind("<script"));
  EXPECT_EQ(html.find("<script>\n'use strict';"), html.rfind("<script"));
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("cannot start: exec: &lt;No such file&gt;"), std::string::npos);
  // Only the page's own anchors and its own hatching are referred to.
  std::vector<std::string> refs = references(html);
  EXPECT_FALSE(refs.empty()) << "the anchors of the standings are references too";
  for (const std::string& ref : refs) EXPECT_EQ(ref[0], '#') << ref;
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
}

TEST(Report, OneProgramHasNoStandingsTable) {
  Page r = one_program("solo", {{"1", "10"}}, {graded(1, 6, 16, 20)});
  std::string html = page(r);
  EXPECT_EQ(html.find("id=\"standings\""), std::string::npos);
  EXPECT_NE(html.find("<h1>solo on t</h1>"), std::string::npos);
  EXPECT_NE(html.find("solo, 6 of 10"), std::string::npos);
  // The shortfall is written out beside its picture: 16 of 20, 4 short.
  EXPECT_NE(html.find("16 / 20 (\u22124)"), std::string::npos);
}

// Names in scripts other than Latin take the columns a terminal gives them:
// two for each CJK ideograph and emoji, none for a combining mark.
TEST(Standings, TableLinesUpNamesByTheirWidthOnATerminal) {
  std::ostringstream out;
  print_standings(out,
                  {ran("\u674e\u96f7", {10}), ran("Jose\u0301", {9}), ran("\U0001F680x", {8}),
                   Entry{"\xc2\x9b"
                         "2Jx",
                         "",
                         {ok(7)}}},
                  1);
  EXPECT_EQ(out.str(),
            "Rank  Program  Total   1  Note\n"
            "   1  \u674e\u96f7        10  10\n"
            "   2  Jose\u0301         9   9\n"
            "   3  \U0001F680x          8   8\n"
            "   4   2Jx         7   7\n"
            "Out of 10 (1 test)\n");
}

TEST(Standings, OneTestIsOneTest) {
  EXPECT_EQ(failures_note(Entry{"p", "", {failed("Time limit exceeded")}}), "Time limit exceeded on 1 of 1 test");
}

// A failed test's error output under its row, folded, escaped; each test's
// times and memory; the limits and the date at the top.
TEST(Report, FailedTestsShowTheirErrorOutputFolded) {
  harness::TestResult crashed;
  crashed.number = 1;
  crashed.verdict = "Runtime error (exit 1)";
  crashed.status = "exit 1";
  crashed.wall_ms = 31;
  crashed.cpu_ms = 27;
  crashed.peak_kib = 9012;
  crashed.errors = "Traceback (most recent call last):\n  File \"<stdin>\", line 1\nEOFError: <EOF> & more\n";
  harness::TestResult fine = graded(2, 10, 4, 4);
  fine.errors = "debug output of a run that went well\n";
  harness::TestResult quiet;
  quiet.number = 3;
  quiet.verdict = "Runtime error (signal 11, SIGSEGV)";
  quiet.status = "signal 11";
  Page r = one_program("p", {{"1", "10"}, {"7", "10"}, {"2", "10"}}, {crashed, fine, quiet});
  r.limits = "time 2 s, CPU 2 s, memory 256 MiB, output 64 MiB, 64 processes";
  r.date = "2026-12-24 17:49 +0000";
  std::string html = page(r);
  EXPECT_NE(html.find("<p class=\"limits\">Limits of each run: time 2 s, CPU 2 s, memory 256 MiB, output 64 MiB, 64 "
                      "processes.</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"date\">Graded 2026-12-24 17:49 +0000.</p>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">31</td><td class=\"n\">27</td><td class=\"n\">9012</td>"
                      "<td>Runtime error (exit 1)</td>"),
            std::string::npos)
      << html;
  // Folded: a <details> without the open attribute.
  EXPECT_NE(html.find("<details><summary>standard error: <code>EOFError: &lt;EOF&gt; &amp; more</code></summary>"
                      "<pre>Traceback (most recent call last):\n  File &quot;&lt;stdin&gt;&quot;, line 1\n"
                      "EOFError: &lt;EOF&gt; &amp; more\n</pre></details>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<details open"), std::string::npos);
  EXPECT_NE(html.find("nothing on standard error"), std::string::npos);
  EXPECT_EQ(html.find("debug output"), std::string::npos) << "a successful run's error output is not shown";
  EXPECT_EQ(html.find("<stdin>"), std::string::npos);
}

TEST(Report, TheErrorTailIsTheLastLinesWithinItsBound) {
  std::string errors;
  for (int i = 0; i < 1000; i++) errors += "line " + std::to_string(i) + "\n";
  std::string tail = error_tail(errors);
  EXPECT_LE(tail.size(), tail_shown);
  EXPECT_EQ(tail.rfind("line ", 0), 0u) << "it starts at a line's start";
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 999\n");
  EXPECT_EQ(error_tail("short\n"), "short\n");
}

TEST(Report, AnAnswerThatBeatsTheSearchSaysSo) {
  Page r = one_program("p", {{"1", "10"}}, {graded(1, 10, 21, 20)});
  EXPECT_NE(page(r).find("21 / 20 (+1, beats the search)"), std::string::npos);
}

// The digest a Content Security Policy names the page's script by:
// FIPS 180-4's examples, and lengths at the padding's edges (one block with
// room for the length, 55 bytes; none, 56; a block exactly, 64), as Python's
// hashlib gives them in base 64.
TEST(Report, ScriptDigestIsSha256InBase64) {
  const struct {
    std::string text, digest;
  } rows[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {std::string(55, 'a'), "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},
      {std::string(56, 'a'), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o="},
      {std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
      {std::string(119, 'a'), "MeulHDE6XAgiat8Y1KNZz9/Y0ugWsT9K+VL36mWE3Ps="},
      {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.size());
    EXPECT_EQ(sha256_base64(row.text), row.digest);
  }
}

TEST(Report, TestNumbersAsRuns) {
  const struct {
    std::vector<std::size_t> tests;
    std::string runs;
  } rows[] = {
      {{}, ""},
      {{4}, "4"},
      {{4, 5}, "4, 5"},
      {{4, 5, 6}, "4\u20136"},
      {{1, 2, 3, 5, 7, 8, 9, 10}, "1\u20133, 5, 7\u201310"},
      {{1, 3, 4, 9}, "1, 3, 4, 9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.runs);
    EXPECT_EQ(test_runs(row.tests), row.runs);
  }
}

// What the standings keep of each result: the score and what the table
// said; the slowest test by wall time (the first of equals, with its CPU
// time) and the largest peak.
TEST(Standings, ResultsFoldIntoScoresNotesAndTheProgramsExtremes) {
  Entry e{"p", ""};
  EXPECT_EQ(e.slowest.test, 0u);
  harness::TestResult a = graded(1, 10, 20, 20), b = graded(2, 7, 17, 20), c, d = graded(4, 10, 20, 20);
  a.wall_ms = 5, a.cpu_ms = 4, a.peak_kib = 700;
  b.wall_ms = 9, b.cpu_ms = 3, b.peak_kib = 900;
  c.number = 3, c.verdict = "Runtime error (exit 1)", c.status = "exit 1", c.errors = "boom\n";
  c.wall_ms = 9, c.cpu_ms = 8, c.peak_kib = 900;
  d.wall_ms = 2, d.cpu_ms = 2, d.peak_kib = 100;
  for (const harness::TestResult& r : {a, b, c, d}) record(e, r);
  ASSERT_EQ(e.outcomes.size(), 4u);
  EXPECT_EQ(total(e), 27);
  EXPECT_EQ(e.outcomes[0].note, "");
  EXPECT_EQ(e.outcomes[1].note, "OK, 3 shorter than the best found");
  EXPECT_EQ(e.outcomes[2].verdict, "Runtime error (exit 1)");
  EXPECT_EQ(e.outcomes[2].note, "Runtime error (exit 1): boom");
  EXPECT_EQ(e.slowest.test, 2u);
  EXPECT_EQ(e.slowest.value, 9);
  EXPECT_EQ(e.slowest_cpu_ms, 3);
  EXPECT_EQ(e.peak.test, 2u);
  EXPECT_EQ(e.peak.value, 900);

  // A source that did not compile ran on no test: no measures, its
  // compiler's message kept once, its verdict's own line the only one.
  Entry source{"s.cpp", ""};
  for (int t = 1; t <= 2; t++) {
    harness::TestResult r;
    r.number = t;
    r.verdict = "Compilation error: s.cpp:1:1: error: expected";
    r.status = harness::compile_status;
    r.errors = "s.cpp:1:1: error: expected\n1 error generated.\n";
    record(source, r);
  }
  EXPECT_EQ(source.slowest.test, 0u);
  EXPECT_EQ(source.peak.test, 0u);
  EXPECT_EQ(source.message, "s.cpp:1:1: error: expected\n1 error generated.\n");
  EXPECT_EQ(failures_note(source), "Compilation error: s.cpp:1:1: error: expected on 2 of 2 tests");
}

// The texts of a chart's bars, counts and labels in turn, from the figure
// whose accessible name is given.
std::vector<std::string> chart_texts(const std::string& html, const std::string& name) {
  std::vector<std::string> texts;
  std::size_t at = html.find("aria-label=\"" + name + "\"");
  const std::size_t end = html.find("</svg>", at);
  while (at != std::string::npos && (at = html.find("<text", at)) < end) {
    at = html.find('>', at) + 1;
    texts.push_back(html.substr(at, html.find('<', at) - at));
  }
  return texts;
}

// Totals 30, 27, 3, 0 of 30 and 0 of one that cannot start, by tenth of 30
// (0-2, 3-5, ..., 27-30); the scores of every test run, by score.
TEST(Report, ChartsCountTotalsByTenthAndScoresByScore) {
  Page r;
  r.title = "t";
  r.standings = true;
  r.tests = {{"1", "10"}, {"2", "10"}, {"3", "10"}};
  r.entries = {ran("a", {10, 10, 10}), ran("b", {10, 7, 10}), ran("c", {3, 0, 0}), ran("d", {0, 0, 0}),
               not_started("e", "gone")};
  const std::string html = page(r);
  EXPECT_EQ(chart_texts(html, "programs by total"),
            (std::vector<std::string>{"2", "0\u20132",   "1", "3\u20135",   "0", "6\u20138",   "0", "9\u201311",
                                      "0", "12\u201314", "0", "15\u201317", "0", "18\u201320", "0", "21\u201323",
                                      "0", "24\u201326", "2", "27\u201330"}));
  EXPECT_EQ(chart_texts(html, "tests by score"),
            (std::vector<std::string>{"5", "0", "0", "1", "0", "2", "1", "3", "0", "4", "0",
                                      "5", "0", "6", "1", "7", "0", "8", "0", "9", "5", "10"}));
}

// A program's section in the standings: its tests that did not end OK,
// grouped by what the table said; the whole message behind a failure.
TEST(Report, SectionsGroupTheTestsThatFailedAndShowAFailuresMessage) {
  Page r;
  r.title = "t";
  r.standings = true;
  r.tests = {{"1", "10"}, {"2", "10"}, {"3", "10"}, {"4", "10"}};
  Outcome boom{0, "Runtime error (exit 1)", "Runtime error (exit 1): boom"};
  r.entries = {Entry{"p", "", {boom, ok(10), boom, failed("Time limit exceeded")}},
               Entry{"c.cpp", "Compilation error: c.cpp:1: error: <expected>"}};
  r.entries[1].message = "c.cpp:1: error: <expected>\n  1 | int main( {\n";
  const std::string html = page(r);
  EXPECT_NE(html.find("<tr><td>Runtime error (exit 1): boom</td><td class=\"n\">2</td><td>1, 3</td></tr>\n"
                      "<tr><td>Time limit exceeded</td><td class=\"n\">1</td><td>4</td></tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<pre class=\"message\">c.cpp:1: error: &lt;expected&gt;\n  1 | int main( {\n</pre>"),
            std::string::npos)
      << html;
  // Past 12 kinds (an error line that names its test), the rest in one row.
  Entry each{"each", ""};
  for (int t = 1; t <= 16; t++) each.outcomes.push_back({0, "Runtime error (exit 1)", "at " + std::to_string(t % 15)});
  r.tests.resize(16, {"1", "10"});
  r.entries = {each};
  const std::string many = page(r);
  EXPECT_NE(many.find("<tr><td>at 1</td><td class=\"n\">2</td><td>1, 16</td></tr>\n<tr><td>at 2</td>"),
            std::string::npos)
      << many;
  EXPECT_NE(many.find("<tr><td>at 12</td><td class=\"n\">1</td><td>12</td></tr>\n<tr><td class=\"quiet\">3 other "
                      "verdicts (in the tooltips of the scores by test)</td><td class=\"n\">3</td><td>13\u201315</td>"
                      "</tr>\n</tbody>"),
            std::string::npos)
      << many;
  // The scores by test mark the failed runs and say why in a tooltip.
  EXPECT_NE(html.find("<td class=\"t h0 x\" title=\"Runtime error (exit 1): boom\">0</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"t h10\">10</td>"), std::string::npos);
}

}  // namespace
}  // namespace grador::standings
