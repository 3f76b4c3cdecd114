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
};

// s with &, <, >, " and ' as character references: safe as element text
// and inside a quoted attribute.
std::string html_escape(std::string_view s);

// The page. For standings: a table with the columns of the tab-separated
// standings (rank, program, total, a score per test, note) whose score cells
// are shaded by score, a heat strip along each row; then, as for one program,
// a section per program with a row per test: its range, its score as a bar
// of 0..10, and the answer's step length against the best GRADOR found, as
// two bars on one scale with the shortfall marked.
void write_html(std::ostream& out, const Page& page);

}  // namespace grador::suite
