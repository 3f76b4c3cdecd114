#include "standings/html.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "harness/report.hpp"
#include "harness/text.hpp"
#include "standings/digest.hpp"

namespace grador::standings {

namespace {

// Sorts the tables. A heading with data-sort sorts its table by its column: by
// each cell's data-v, else its text, taken as a number when it is one (a number
// and a text compare as texts); ascending first (descending first for a heading
// of class "d"), the other way on the next click; equal keys keep the page's
// order. The first heading starts as the order the page came in.
constexpr const char* script = R"js(
'use strict';
for (const table of document.querySelectorAll('table[data-sortable]')) {
  const heads = [...table.tHead.rows[0].cells];
  const body = table.tBodies[0];
  [...body.rows].forEach((row, i) => { row.dataset.i = i; });
  const key = (row, col) => {
    const cell = row.cells[col], v = cell.dataset.v ?? cell.textContent, x = Number(v);
    return v !== '' && !isNaN(x) ? x : v;
  };
  const sort = (th, col) => {
    const now = th.getAttribute('aria-sort');
    const up = now === 'none' ? !th.classList.contains('d') : now === 'descending';
    for (const h of heads) if (h.hasAttribute('aria-sort')) h.setAttribute('aria-sort', 'none');
    th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
    const rows = [...body.rows];
    rows.sort((a, b) => {
      const x = key(a, col), y = key(b, col);
      const d = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
      return (up ? d : -d) || a.dataset.i - b.dataset.i;
    });
    body.append(...rows);
  };
  heads.forEach((th, col) => {
    if (!th.hasAttribute('data-sort')) return;
    th.tabIndex = 0;
    th.setAttribute('aria-sort', col === 0 ? 'ascending' : 'none');
    th.addEventListener('click', () => sort(th, col));
    th.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sort(th, col); }
    });
  });
  table.classList.add('sortable');
}
)js";

// The page forbids every load: styles come only from the page itself, the
// one script is named by its digest.
std::string content_policy() {
  return "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" + sha256_base64(script) + "'";
}

constexpr const char* style =
    ":root{color-scheme:light}\n"
    "body{font:14px/1.4 system-ui,sans-serif;margin:2em;color:#111;background:#fff}\n"
    "h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.8em 0 .3em}h1,h2,p{overflow-wrap:anywhere}\n"
    "p{margin:.3em 0}\n"
    "table{border-collapse:collapse;margin:.8em 0}\n"
    "th,td{padding:.2em .5em;border:1px solid #888;text-align:left;vertical-align:middle}\n"
    "thead th{background:#eee;text-transform:capitalize}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    "td.t,th.t{text-align:center;min-width:1.8em;padding:.2em .25em;font-variant-numeric:tabular-nums}\n"
    "td.t:empty::after{content:\"\\2013\";color:#555}\n"
    "td.t.x::after{content:\"\\2009!\";font-weight:bold}\n"
    "td.range{font-family:ui-monospace,monospace;white-space:nowrap}\n"
    // A table wider than the page scrolls in its own box, never the page.
    ".wide{max-width:100%;overflow-x:auto}\n"
    // Sets the standings a row a line: the name and the note are cut at their
    // cells' edges (whole in their tooltips), and the note takes what the row
    // leaves.
    "#standings{width:100%}#standings td{white-space:nowrap}\n"
    "#standings td.name{max-width:16em;overflow:hidden;text-overflow:ellipsis}\n"
    "#standings td.note{width:100%;max-width:0;overflow:hidden;text-overflow:ellipsis}\n"
    "#standings svg{display:inline-block;vertical-align:middle}\n"
    "span.at{display:inline-block;min-width:4.2em;text-align:left;color:#444;padding-left:.4em}\n"
    // Sets the programs' names up the headings of the scores by test.
    "#scores td{white-space:nowrap}#scores th.p{vertical-align:bottom;padding:.3em .1em;min-width:1.8em}\n"
    "#scores th.p span{writing-mode:vertical-rl;transform:rotate(180deg);white-space:nowrap;display:inline-block;"
    "max-height:11em;overflow:hidden;text-overflow:ellipsis;text-transform:none;font-weight:normal}\n"
    "#scores th.p span::before{content:attr(data-rank) \". \";font-weight:bold}\n"
    ".sortable th[data-sort]{cursor:pointer}\n"
    ".sortable th[data-sort]:hover,.sortable th[data-sort]:focus{background:#ddd}\n"
    ".sortable th[aria-sort=ascending]::after{content:\" \\25B4\"}"
    ".sortable th[aria-sort=descending]::after{content:\" \\25BE\"}\n"
    // Sets the programs' sections side by side where the page is wide enough.
    ".programs{columns:2 36em;column-gap:3em}.programs section{break-inside:avoid}"
    ".programs h2{margin-top:1.2em}\n"
    ".charts{display:flex;gap:3em;flex-wrap:wrap;margin:.8em 0}\n"
    "figure{margin:0}figcaption{font-weight:bold;margin-bottom:.2em}\n"
    "svg{display:block}svg text{font:10px system-ui,sans-serif;fill:#111}\n"
    ".bar{fill:#35608d;stroke:#222;stroke-width:1}.axis{stroke:#222;stroke-width:1}\n"
    ".track,.best{fill:#fff;stroke:#222;stroke-width:1}\n"
    ".len{fill:#333}\n"
    ".short{fill:url(#hatch);stroke:#222;stroke-width:1}\n"
    ".note{color:#222}\n"
    "thead th.unit{text-transform:none}\n"
    "tr.errors td{border-top:none;padding-top:0}\n"
    "table.notes td{overflow-wrap:anywhere}\n"
    "details summary{cursor:pointer}\n"
    "pre{margin:.3em 0;padding:.4em;max-height:24em;overflow:auto;background:#f4f4f4;border:1px solid #ccc;"
    "white-space:pre-wrap;overflow-wrap:anywhere}\n"
    ".quiet{color:#555}\n"
    "a{color:inherit}\n"
    "ul.key{list-style:none;padding:0;margin:.3em 0;display:flex;gap:1.5em;flex-wrap:wrap}\n"
    "ul.key li{display:flex;align-items:center;gap:.4em}\n"
    "@media print{body{margin:0;font-size:10pt}section{break-inside:avoid}a{text-decoration:none}"
    ".wide{overflow:visible}pre{max-height:none}#standings td.note{white-space:normal;max-width:none}"
    ".sortable th::after{content:none!important}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n";

// Shades the scores 0..10 in viridis from light to dark, whose lightness falls
// steadily, so that their order holds in grey too; text on the dark ones is
// white.
std::string shades() {
  static const char* const shade[max_score + 1] = {"#fde725", "#bbdf27", "#7ad151", "#43bf71", "#22a884", "#21908c",
                                                   "#2a788e", "#35608d", "#414487", "#482576", "#440154"};
  std::string css;
  for (int s = 0; s <= max_score; s++) {
    std::string c = ".h" + std::to_string(s);
    css += c + "{background:" + shade[s] + (s >= 6 ? ";color:#fff" : "") + "}svg " + c + "{fill:" + shade[s] +
           ";stroke:#222;stroke-width:1}\n";
  }
  return css;
}

// Writes a number as SVG user units with one decimal: tenths / 10.
std::string units(long tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// Scales the part num / den of width w to tenths of a unit, rounded.
long part(long num, long den, long w) { return (num * w * 10 + den / 2) / den; }

// The bar is 99 units wide inside a picture of 100, and starts at 0.5, so that the outline, one
// unit thick and centred on the edge, is not cut off. A score of 7 out of 10 gives part(7, 10, 99)
// = (6930 + 5) / 10 = 693 tenths, a width of 69.3. At score 0 only the empty track is drawn.
std::string score_bar(int score) {
  const std::string s = std::to_string(score);
  return "<svg width=\"100\" height=\"12\" viewBox=\"0 0 100 12\" role=\"img\" aria-label=\"score " + s + " of " +
         std::to_string(max_score) + "\"><rect class=\"track\" x=\"0.5\" y=\"0.5\" width=\"99\" height=\"11\"/>" +
         (score > 0 ? "<rect class=\"h" + s + "\" x=\"0.5\" y=\"0.5\" width=\"" + units(part(score, max_score, 99)) +
                          "\" height=\"11\" stroke=\"#222\"/>"
                    : "") +
         "</svg>";
}

// Draws a total of most as a bar of 80 units.
std::string total_bar(int total, int most) {
  return "<svg width=\"80\" height=\"10\" viewBox=\"0 0 80 10\" aria-hidden=\"true\"><rect class=\"track\" x=\"0.5\" "
         "y=\"0.5\" width=\"79\" height=\"9\"/>" +
         (total > 0 ? "<rect class=\"len\" x=\"0.5\" y=\"0.5\" width=\"" + units(part(total, std::max(most, 1), 79)) +
                          "\" height=\"9\"/>"
                    : std::string()) +
         "</svg>";
}

// Draws the best length as an outlined bar, the answer's below it on the same
// scale, and what the answer lacks of the best hatched beside its bar.
std::string length_bars(unsigned length, unsigned best) {
  // The longer of the two fills the whole width, whichever it is. The 1 keeps the scale from being
  // zero, and part() from dividing by it, when both lengths are 0.
  const long w = 200, scale = std::max({static_cast<long>(length), static_cast<long>(best), 1L});
  // Widths are in tenths of a unit. For a length of 7 against a best of 10 the scale is 10, so lw
  // = 1400 and bw = 2000, drawn as 140.0 and 200.0.
  const long lw = part(static_cast<long>(length), scale, w), bw = part(static_cast<long>(best), scale, w);
  std::string svg = "<svg width=\"202\" height=\"18\" viewBox=\"0 0 202 18\" role=\"img\" aria-label=\"step length " +
                    std::to_string(length) + ", best found " + std::to_string(best) + "\">";
  svg += "<rect class=\"best\" x=\"0.5\" y=\"0.5\" width=\"" + units(bw) + "\" height=\"7\"/>";
  if (lw > 0) svg += "<rect class=\"len\" x=\"0.5\" y=\"9.5\" width=\"" + units(lw) + "\" height=\"7\"/>";
  // The hatched part starts where the answer's bar ends; the 5 is the bars' own offset of 0.5 in
  // tenths. For 7 against 10 it starts at 140.5 and is 60.0 wide. The comparison is between
  // rounded widths, so a tiny shortfall such as 9999 against 10000 draws no hatching and shows
  // only in the text.
  if (bw > lw)
    svg +=
        "<rect class=\"short\" x=\"" + units(lw + 5) + "\" y=\"9.5\" width=\"" + units(bw - lw) + "\" height=\"7\"/>";
  return svg + "</svg>";
}

// The lengths are unsigned, so each difference is taken only after a comparison has shown which is
// larger. 7 and 10 give "7 / 10 (−3)", 12 and 10 give "12 / 10 (+2, beats the search)", and equal
// lengths get no bracket.
std::string length_text(unsigned length, unsigned best) {
  std::string t = std::to_string(length) + " / " + std::to_string(best);
  if (length < best) t += " (\u2212" + std::to_string(best - length) + ")";
  if (length > best) t += " (+" + std::to_string(length - best) + ", beats the search)";
  return t;
}

// Describes a bar chart: a bar a count, its count above it and its label below;
// classes holds the bars' classes (the shades of the scores, or "bar").
struct Bars {
  std::string caption, label;  // the chart's caption and its accessible name
  std::vector<std::string> labels, classes;
  std::vector<std::size_t> counts;
};

void bar_chart(std::ostream& out, const Bars& b) {
  // Makes each bar wide enough for the longest label, at about 6 units a
  // character of 10.
  std::size_t label = 0;
  for (const std::string& l : b.labels) label = std::max(label, harness::display_width(l));
  const long bar = std::max(34L, 6 * static_cast<long>(label) + 12), top = 14, height = 80, base = top + height,
             n = static_cast<long>(b.counts.size());
  const std::size_t most = std::max<std::size_t>(1, *std::max_element(b.counts.begin(), b.counts.end()));
  out << "<figure><figcaption>" << html_escape(b.caption) << "</figcaption><svg width=\"" << n * bar + 2
      << "\" height=\"" << base + 16 << "\" viewBox=\"0 0 " << n * bar + 2 << ' ' << base + 16
      << "\" role=\"img\" aria-label=\"" << html_escape(b.label) << "\">";
  for (long i = 0; i < n; i++) {
    const std::size_t c = b.counts[static_cast<std::size_t>(i)];
    const long h = part(static_cast<long>(c), static_cast<long>(most), height);
    const std::string mid = std::to_string(i * bar + 1 + bar / 2);
    if (c > 0)
      out << "<rect class=\"" << b.classes[static_cast<std::size_t>(i)] << "\" x=\"" << i * bar + 4 << ".5\" y=\""
          << units(base * 10 - h) << "\" width=\"" << bar - 7 << "\" height=\"" << units(h) << "\"/>";
    out << "<text x=\"" << mid << "\" y=\"" << units(base * 10 - h - 30) << "\" text-anchor=\"middle\">" << c
        << "</text><text x=\"" << mid << "\" y=\"" << base + 12 << "\" text-anchor=\"middle\">"
        << html_escape(b.labels[static_cast<std::size_t>(i)]) << "</text>";
  }
  out << "<line class=\"axis\" x1=\"0\" y1=\"" << base << ".5\" x2=\"" << n * bar + 2 << "\" y2=\"" << base
      << ".5\"/></svg></figure>\n";
}

// Charts the totals by tenth of the most: tenth k holds the totals t with
// k = floor(10 t / most), the last one most itself too.
void charts(std::ostream& out, const Page& r, const std::vector<Standing>& ranked) {
  const long most = static_cast<long>(max_score * r.tests.size());
  Bars totals{"Programs by total",
              "programs by total",
              {},
              std::vector<std::string>(10, "bar"),
              std::vector<std::size_t>(10, 0)};
  for (long k = 0; k < 10; k++) {
    const long lo = (k * most + 9) / 10, hi = k == 9 ? most : ((k + 1) * most + 9) / 10 - 1;
    totals.labels.push_back(lo == hi ? std::to_string(lo) : std::to_string(lo) + "\u2013" + std::to_string(hi));
  }
  for (const Standing& s : ranked)
    totals.counts[std::min<std::size_t>(9, static_cast<std::size_t>(10 * s.total / std::max(most, 1L)))]++;
  Bars scores{"Scores of every test", "tests by score", {}, {}, std::vector<std::size_t>(max_score + 1, 0)};
  for (int s = 0; s <= max_score; s++) {
    scores.labels.push_back(std::to_string(s));
    scores.classes.push_back("h" + std::to_string(s));
  }
  for (const Entry& e : r.entries)
    for (const Outcome& o : e.outcomes) scores.counts[static_cast<std::size_t>(o.score)]++;
  out << "<div class=\"charts\">\n";
  bar_chart(out, totals);
  bar_chart(out, scores);
  out << "</div>\n";
}

std::size_t solved(const Entry& e) {
  return static_cast<std::size_t>(
      std::count_if(e.outcomes.begin(), e.outcomes.end(), [](const Outcome& o) { return o.score == max_score; }));
}

// Words what a program's tests took at most.
std::string measures_text(const Entry& e) {
  return "Slowest: test " + std::to_string(e.slowest.test) + ", " + std::to_string(e.slowest.value) + " ms wall, " +
         std::to_string(e.slowest_cpu_ms) + " ms CPU. Peak memory: " + std::to_string(e.peak.value) + " KiB, on test " +
         std::to_string(e.peak.test) + ".";
}

void section_heading(std::ostream& out, const Page& r, const Standing& s) {
  const Entry& e = r.entries[s.entry];
  const int most = max_score * static_cast<int>(r.tests.size());
  out << "<section id=\"p" << s.entry + 1 << "\">\n<h2>";
  if (r.standings) out << "Rank " << s.rank << ": ";
  out << html_escape(e.name) << ", " << s.total << " of " << most << "</h2>\n";
  // A note that counts verdicts is the table below it (standings_section).
  if (!s.note.empty() && (!r.standings || !e.failure.empty()))
    out << "<p class=\"note\">" << html_escape(s.note) << "</p>\n";
  if (!e.message.empty()) out << "<pre class=\"message\">" << html_escape(harness::printable(e.message)) << "</pre>\n";
  if (e.failure.empty() && !e.outcomes.empty())
    out << "<p class=\"measures\">Solved " << solved(e) << " of " << harness::count_of(e.outcomes.size(), "test") << "."
        << (e.slowest.test != 0 ? " " + measures_text(e) : std::string()) << "</p>\n";
}

// A program of the standings shows its tests that did not end "OK", grouped
// by what the table said of them, in the order of first appearance; past
// notes_shown groups (an error line that names its test makes a group a
// test), the rest go in one row.
constexpr std::size_t notes_shown = 12;

void standings_section(std::ostream& out, const Page& r, const Standing& s) {
  const Entry& e = r.entries[s.entry];
  section_heading(out, r, s);
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  std::vector<std::size_t> rest;
  for (std::size_t t = 0; t < e.outcomes.size(); t++) {
    const Outcome& o = e.outcomes[t];
    if (o.ok()) continue;
    const std::string_view said = o.note.empty() ? o.verdict : o.note;
    auto [it, added] = group_of.try_emplace(said, groups.size());
    if (added && groups.size() < notes_shown) groups.push_back({said, {}});
    (it->second < groups.size() ? groups[it->second].second : rest).push_back(t + 1);
  }
  if (!groups.empty()) {
    out << "<table class=\"notes\">\n<thead><tr><th>verdict</th><th class=\"n\">tests</th><th>which</th></tr>"
           "</thead>\n<tbody>\n";
    for (const auto& [said, tests] : groups)
      out << "<tr><td>" << html_escape(said) << "</td><td class=\"n\">" << tests.size() << "</td><td>"
          << test_runs(tests) << "</td></tr>\n";
    if (!rest.empty())
      out << "<tr><td class=\"quiet\">" << group_of.size() - groups.size()
          << " other verdicts (in the tooltips of the scores by test)</td><td class=\"n\">" << rest.size()
          << "</td><td>" << test_runs(rest) << "</td></tr>\n";
    out << "</tbody>\n</table>\n";
  }
  out << "</section>\n";
}

// Writes the one program of its report: a row a test, in full.
void program_section(std::ostream& out, const Page& r, const Standing& s) {
  const Entry& e = r.entries[s.entry];
  section_heading(out, r, s);
  if (!e.failure.empty()) {
    out << "</section>\n";
    return;
  }
  out << "<table class=\"tests\">\n<thead><tr><th class=\"n\">test</th><th>range</th><th colspan=\"2\">score</th>"
         "<th colspan=\"2\">step length / best found</th><th class=\"n unit\">Wall ms</th>"
         "<th class=\"n unit\">CPU ms</th><th class=\"n unit\">Peak KiB</th><th>verdict</th></tr></thead>\n<tbody>\n";
  for (std::size_t t = 0; t < r.results.size() && t < r.tests.size(); t++) {
    const harness::TestResult& o = r.results[t];
    const TestRange& range = r.tests[t];
    out << "<tr><td class=\"n\">" << t + 1 << "</td><td class=\"range\" title=\"" << html_escape(range.start) << ".."
        << html_escape(range.end) << "\">" << html_escape(harness::range_text(range.start, range.end))
        << "</td><td class=\"n\">" << o.score << "</td><td>" << score_bar(o.score) << "</td>";
    if (o.length && o.best)
      out << "<td class=\"n\">" << length_text(*o.length, *o.best) << "</td><td>" << length_bars(*o.length, *o.best)
          << "</td>";
    else
      out << "<td class=\"n\">\u2013</td><td></td>";
    out << "<td class=\"n\">" << o.wall_ms << "</td><td class=\"n\">" << o.cpu_ms << "</td><td class=\"n\">"
        << o.peak_kib << "</td><td>" << html_escape(harness::verdict_with_status(o)) << "</td></tr>\n";
    if (!o.failed()) continue;
    // Folds the error output: a long traceback would bury the table.
    const std::string line = harness::last_line(o.errors);
    out << "<tr class=\"errors\"><td></td><td colspan=\"9\">";
    if (line.empty())
      out << "<span class=\"quiet\">nothing on standard error</span>";
    else
      out << "<details><summary>standard error: <code>" << html_escape(line) << "</code></summary><pre>"
          << html_escape(error_tail(o.errors)) << "</pre></details>";
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n</section>\n";
}

// Writes a cell of a measure and the test it was taken on, sorting by the
// measure.
std::string extreme_cell(const Extreme& x, const std::string& unit, const std::string& title) {
  if (x.test == 0) return "<td class=\"n\" data-v=\"-1\"></td>";
  return "<td class=\"n\" data-v=\"" + std::to_string(x.value) + "\"" +
         (title.empty() ? std::string() : " title=\"" + title + "\"") + ">" + std::to_string(x.value) + unit +
         "<span class=\"at\">test " + std::to_string(x.test) + "</span></td>";
}

void standings_table(std::ostream& out, const Page& r, const std::vector<Standing>& ranked) {
  const int most = max_score * static_cast<int>(r.tests.size());
  out << "<table id=\"standings\" data-sortable>\n<thead><tr><th class=\"n\" data-sort>rank</th>"
         "<th data-sort>program</th><th class=\"n d\" data-sort>total</th><th aria-label=\"total as a bar\"></th>"
         "<th class=\"n d\" data-sort title=\"tests scored "
      << max_score
      << "\">solved</th><th class=\"n\" data-sort title=\"the slowest test's wall time\">slowest</th>"
         "<th class=\"n unit\" data-sort title=\"the largest peak memory of a test\">Peak KiB</th>"
         "<th data-sort>note</th></tr></thead>\n<tbody>\n";
  for (const Standing& s : ranked) {
    const Entry& e = r.entries[s.entry];
    const bool ran = e.failure.empty();
    out << "<tr><td class=\"n\">" << s.rank << "</td><td class=\"name\" title=\"" << html_escape(e.name)
        << "\"><a href=\"#p" << s.entry + 1 << "\">" << html_escape(e.name) << "</a></td><td class=\"n\">" << s.total
        << "</td><td>" << total_bar(s.total, most) << "</td>";
    if (ran)
      out << "<td class=\"n\">" << solved(e) << "</td>"
          << extreme_cell(e.slowest, " ms", "CPU " + std::to_string(e.slowest_cpu_ms) + " ms")
          << extreme_cell(e.peak, "", "");
    else
      out << "<td class=\"n\" data-v=\"-1\"></td><td class=\"n\" data-v=\"-1\"></td><td class=\"n\" "
             "data-v=\"-1\"></td>";
    out << "<td class=\"note\" title=\"" << html_escape(s.note) << "\">" << html_escape(s.note) << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

// Writes the scores by test: a row a test, a column a program in rank order.
void scores_table(std::ostream& out, const Page& r, const std::vector<Standing>& ranked) {
  out << "<div class=\"wide\"><table id=\"scores\" data-sortable>\n<thead><tr><th class=\"n\" data-sort>test</th>"
         "<th>range</th><th class=\"n d\" data-sort title=\"how many programs scored "
      << max_score << "\">solved by</th>";
  for (const Standing& s : ranked)
    out << "<th class=\"p d\" data-sort title=\"" << html_escape(r.entries[s.entry].name) << "\"><span data-rank=\""
        << s.rank << "\">" << html_escape(r.entries[s.entry].name) << "</span></th>";
  out << "</tr></thead>\n<tbody>\n";
  for (std::size_t t = 0; t < r.tests.size(); t++) {
    std::size_t by = 0;
    for (const Entry& e : r.entries)
      by += e.failure.empty() && t < e.outcomes.size() && e.outcomes[t].score == max_score;
    const TestRange& range = r.tests[t];
    out << "<tr><td class=\"n\">" << t + 1 << "</td><td class=\"range\" title=\"" << html_escape(range.start) << ".."
        << html_escape(range.end) << "\">" << html_escape(harness::range_text(range.start, range.end))
        << "</td><td class=\"n\">" << by << "</td>";
    for (const Standing& s : ranked) {
      const Entry& e = r.entries[s.entry];
      if (!e.failure.empty() || t >= e.outcomes.size()) {
        out << "<td class=\"t\" data-v=\"-1\"></td>";
        continue;
      }
      const Outcome& o = e.outcomes[t];
      out << "<td class=\"t h" << o.score << (o.ok() ? "" : " x") << "\"";
      if (!o.ok() && !o.note.empty()) out << " title=\"" << html_escape(o.note) << "\"";
      out << ">" << o.score << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table></div>\n";
}

void score_key(std::ostream& out, bool lengths) {
  out << "<ul class=\"key\"><li>Scores, shaded from 0 to " << max_score << ": <table><tr>";
  for (int s = 0; s <= max_score; s++) out << "<td class=\"t h" << s << "\">" << s << "</td>";
  out << "</tr></table></li>";
  if (lengths)
    out << "<li>" << length_bars(7, 10)
        << " best found (outlined), the answer's step length (filled), its shortfall (hatched)</li>";
  else
    out << "<li><table><tr><td class=\"t h0 x\">0</td></tr></table> a run that did not end OK (its verdict in the "
           "cell's tooltip and in the program's section)</li>";
  out << "</ul>\n";
}

}  // namespace

// A single pass over the input, so the ampersands it writes are not escaped again: a<b&c becomes
// a&lt;b&amp;c. The five characters are ASCII, and the bytes of longer UTF-8 characters pass
// through unchanged.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string test_runs(const std::vector<std::size_t>& tests) {
  std::string out;
  for (std::size_t i = 0; i < tests.size();) {
    std::size_t j = i;
    while (j + 1 < tests.size() && tests[j + 1] == tests[j] + 1) j++;
    if (!out.empty()) out += ", ";
    out += std::to_string(tests[i]);
    if (j > i) out += (j == i + 1 ? ", " : "\u2013") + std::to_string(tests[j]);
    i = j + 1;
  }
  return out;
}

std::string error_tail(std::string_view errors) {
  if (errors.size() > tail_shown) {
    std::string_view tail = errors.substr(errors.size() - tail_shown);
    std::size_t line = tail.find('\n');
    errors = line == std::string_view::npos || line + 1 == tail.size() ? tail : tail.substr(line + 1);
  }
  return harness::printable(errors);
}

void write_html(std::ostream& out, const Page& r) {
  const std::string what = r.standings ? "Standings" : "Results";
  const std::string heading =
      r.standings || r.entries.empty() ? what + " on " + r.title : r.entries[0].name + " on " + r.title;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << content_policy() << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << html_escape(what + ": " + r.title) << "</title>\n<style>\n"
      << style << shades()
      << "</style>\n</head>\n<body>\n"
      // Defines the hatching of a shortfall once, shared by every picture of
      // the page.
      << "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\"><defs>"
         "<pattern id=\"hatch\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"4\" height=\"4\" fill=\"#fff\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"4\" stroke=\"#c0392b\" stroke-width=\"2\"/></pattern></defs></svg>\n"
      << "<h1>" << html_escape(heading) << "</h1>\n<p>" << r.tests.size() << (r.tests.size() == 1 ? " test" : " tests")
      << ", at most " << max_score << " points each, " << max_score * r.tests.size() << " in all";
  if (r.standings) out << "; " << r.entries.size() << (r.entries.size() == 1 ? " program" : " programs");
  out << ".</p>\n";
  if (!r.limits.empty()) out << "<p class=\"limits\">Limits of each run: " << html_escape(r.limits) << ".</p>\n";
  if (!r.date.empty()) out << "<p class=\"date\">Graded " << html_escape(r.date) << ".</p>\n";
  std::vector<Standing> ranked = rank(r.entries);
  if (r.standings) {
    charts(out, r, ranked);
    standings_table(out, r, ranked);
    out << "<h2>Scores by test</h2>\n";
    score_key(out, false);
    scores_table(out, r, ranked);
    out << "<div class=\"programs\">\n";
    for (const Standing& s : ranked) standings_section(out, r, s);
    out << "</div>\n";
  } else {
    score_key(out, true);
    for (const Standing& s : ranked) program_section(out, r, s);
  }
  out << "<script>" << script << "</script>\n</body>\n</html>\n";
}

}  // namespace grador::standings
