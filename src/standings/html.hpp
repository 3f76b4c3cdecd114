// Writes the report of a grading as one self-contained HTML page: styles,
// pictures (SVG) and the one script inline, nothing fetched; a Content Security
// Policy in the page forbids any load and any script but its own (named by its
// digest), so a browser refuses one even if a program's name tried to smuggle
// it in. The script only sorts tables: without it the page reads the same, in
// rank and test order. Every number shown as a colour or a bar is in the page
// as text too, so it reads printed in black and white.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/result.hpp"
#include "standings/standings.hpp"

namespace grador::standings {

struct TestRange {
  std::string start, end;
};

struct Page {
  std::string title;  // what was graded, as the page names it (the suite's file name)
  std::vector<TestRange> tests;
  // Every entry's outcomes hold one entry per test (or none, when it could not start).
  std::vector<Entry> entries;
  // Standings (a table of every entry, ranked) or the report of one program.
  bool standings = false;
  // For the report of one program: its results in full, in test order, a
  // row each in its table of tests.
  std::vector<harness::TestResult> results{};
  // What the page says at its top, when not empty: the limits every run had
  // ("time 10 s, CPU 10 s, ...") and when the grading began.
  std::string limits{}, date{};
};

// Escapes &, <, >, " and ' in s as character references: safe as element
// text and inside a quoted attribute.
std::string html_escape(std::string_view s);

// Writes test numbers 1, 2, ... as runs: "1\u20133, 7, 9\u201310" (ascending input).
std::string test_runs(const std::vector<std::size_t>& tests);

// Writes the page. For standings, each table fits a width the page holds at
// any number of tests, a row a line:
// - the distribution of the totals (programs by tenth of the most a
//   program can score) and of the scores of every test, as bar charts with
//   their counts written on them;
// - the standings table: rank, program, total (and as a bar), tests solved
//   (scored max_score), the slowest test's wall time, the largest peak
//   memory, and the note (cut at the page's edge, whole in its tooltip and
//   in the program's section);
// - the scores by test: a row a test with its range, how many programs
//   solved it, and a cell a program (ranked left to right) shaded by score,
//   a failed run's marked;
// - a section a program: its note, its measures, the whole message behind a
//   failure to start, and its tests that did not end "OK", grouped by what
//   the table said of them.
// The tables sort by any column on a click (or Enter) on its heading.
// For one program, its section with a row per test (page.results): its
// range, its score as a bar of 0..10, the answer's step length against the
// best GRADOR found as two bars on one scale with the shortfall marked, the
// run's wall time, CPU time and peak memory and the verdict; below a failed
// test, the end of its standard error (error_tail), folded until opened.
void write_html(std::ostream& out, const Page& page);

// Cuts a failed run's standard error to what the page shows: its last 4 KiB, from
// the first line that starts in them (all of it when shorter), as printable
// text (printable in harness/text.hpp).
inline constexpr std::size_t tail_shown = 4096;
std::string error_tail(std::string_view errors);

}  // namespace grador::standings
