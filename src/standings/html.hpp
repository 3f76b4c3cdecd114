// The report of a grading as one self-contained HTML page: styles and
// pictures inline (CSS and SVG), no scripts, nothing fetched; a Content
// Security Policy in the page forbids any load, so a browser refuses one
// even if a program's name tried to smuggle it in. Every number shown as a
// colour or a bar is in the page as text too, so it reads printed in black
// and white.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "standings/standings.hpp"

namespace grador::suite {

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
  // What the page says at its top, when not empty: the limits every run had
  // ("time 10 s, CPU 10 s, ...") and when the grading began.
  std::string limits{}, date{};
};

// s with &, <, >, " and ' as character references: safe as element text
// and inside a quoted attribute.
std::string html_escape(std::string_view s);

// The page. For standings: a table with the columns of the tab-separated
// standings (rank, program, total, a score per test, note) whose score cells
// are shaded by score, a heat strip along each row; then, as for one program,
// a section per program with a row per test: its range, its score as a bar
// of 0..10, the answer's step length against the best GRADOR found, as two
// bars on one scale with the shortfall marked, the run's wall time, CPU time
// and peak memory and the verdict; below a failed test, the end of its
// standard error (error_tail), folded until opened.
void write_html(std::ostream& out, const Page& page);

// What the page shows of a failed run's standard error: its last 4 KiB, from
// the first line that starts in them (all of it when shorter), as printable
// text (printable in harness/text.hpp).
inline constexpr std::size_t tail_shown = 4096;
std::string error_tail(std::string_view errors);

}  // namespace grador::suite
