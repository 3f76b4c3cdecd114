/*
 * Writes a grading as a single HTML page with its styles and SVG pictures inline. write_html emits
 * the head, the shared hatch pattern and the key, ranks the entries once, and hands that one order
 * to the standings table and to the sections per program. The pieces are tied by names in the
 * markup: the classes h0 to h10 from shades(), the pattern id hatch, and the ids p1, p2 and so on
 * that the table links to. Text that comes from the page's data passes through html_escape on its
 * way out.
 */
#include "standings/html.hpp"

#include <algorithm>
#include <string>

#include "harness/report.hpp"
#include "harness/text.hpp"

namespace grador::suite {

namespace {

// The page forbids every load: styles come only from the page itself.
constexpr const char* content_policy = "default-src 'none'; style-src 'unsafe-inline'";

// Several rules lean on the markup written below. Table heads are written in lower case and
// capitalised here, except those of class unit, where "ms" would turn into "Ms". A score cell
// without content gets its dash from td.t:empty, so such a cell must hold nothing at all, not even
// a space. The fill of .short refers to the pattern that write_html puts at the top of the body.
constexpr const char* style =
    ":root{color-scheme:light}\n"
    "body{font:14px/1.4 system-ui,sans-serif;margin:2em;color:#111;background:#fff}\n"
    "h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.8em 0 .3em}\n"
    "p{margin:.3em 0}\n"
    "table{border-collapse:collapse;margin:.8em 0}\n"
    "th,td{padding:.2em .5em;border:1px solid #888;text-align:left;vertical-align:middle}\n"
    "thead th{background:#eee;text-transform:capitalize}\n"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
    "td.t,th.t{text-align:center;min-width:1.8em;padding:.2em .25em;font-variant-numeric:tabular-nums}\n"
    "td.t:empty::after{content:\"\\2013\";color:#555}\n"
    "td.range{font-family:ui-monospace,monospace;white-space:nowrap}\n"
    "svg{display:block}\n"
    ".track,.best{fill:#fff;stroke:#222;stroke-width:1}\n"
    ".len{fill:#333}\n"
    ".short{fill:url(#hatch);stroke:#222;stroke-width:1}\n"
    ".note{color:#222}\n"
    "thead th.unit{text-transform:none}\n"
    "tr.errors td{border-top:none;padding-top:0}\n"
    "details summary{cursor:pointer}\n"
    "pre{margin:.3em 0;padding:.4em;max-height:24em;overflow:auto;background:#f4f4f4;border:1px solid #ccc;"
    "white-space:pre-wrap;overflow-wrap:anywhere}\n"
    ".quiet{color:#555}\n"
    "a{color:inherit}\n"
    "ul.key{list-style:none;padding:0;margin:.3em 0;display:flex;gap:1.5em;flex-wrap:wrap}\n"
    "ul.key li{display:flex;align-items:center;gap:.4em}\n"
    "@media print{body{margin:0;font-size:10pt}section{break-inside:avoid}a{text-decoration:none}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n";

// The shades of the scores 0..10: viridis from light to dark, whose
// lightness falls steadily, so that their order holds in grey too; text on
// the dark ones is white.
std::string shades() {
  // Indexed by score. A larger max_score would leave null pointers at the end of this array, and
  // the loop below would read them, so shades have to be added along with it.
  static const char* const shade[max_score + 1] = {"#fde725", "#bbdf27", "#7ad151", "#43bf71", "#22a884", "#21908c",
                                                   "#2a788e", "#35608d", "#414487", "#482576", "#440154"};
  std::string css;
  for (int s = 0; s <= max_score; s++) {
    // Each class gets two rules, since table cells are coloured by background and SVG shapes by
    // fill.
    std::string c = ".h" + std::to_string(s);
    css += c + "{background:" + shade[s] + (s >= 6 ? ";color:#fff" : "") + "}svg " + c + "{fill:" + shade[s] + "}\n";
  }
  return css;
}

// A number as SVG user units with one decimal: tenths / 10.
std::string units(long tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// The part num / den of width w, in tenths of a unit, rounded.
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

// The best length as an outlined bar, the answer's below it on the same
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

// The id is built from the entry's index, not its rank, because tied entries share a rank and ids
// must be unique. standings_table builds its links the same way, so the two must change together.
void program_section(std::ostream& out, const Page& r, const Standing& s) {
  const Entry& e = r.entries[s.entry];
  const int most = max_score * static_cast<int>(r.tests.size());
  out << "<section id=\"p" << s.entry + 1 << "\">\n<h2>";
  if (r.standings) out << "Rank " << s.rank << ": ";
  out << html_escape(e.name) << ", " << s.total << " of " << most << "</h2>\n";
  if (!s.note.empty()) out << "<p class=\"note\">" << html_escape(s.note) << "</p>\n";
  // An entry that could not be started has no outcomes, so its section ends after the note, which
  // already gives the cause.
  if (!e.failure.empty()) {
    out << "</section>\n";
    return;
  }
  out << "<table class=\"tests\">\n<thead><tr><th class=\"n\">test</th><th>range</th><th colspan=\"2\">score</th>"
         "<th colspan=\"2\">step length / best found</th><th class=\"n unit\">Wall ms</th>"
         "<th class=\"n unit\">CPU ms</th><th class=\"n unit\">Peak KiB</th><th>verdict</th></tr></thead>\n<tbody>\n";
  for (std::size_t t = 0; t < e.outcomes.size() && t < r.tests.size(); t++) {
    const Outcome& o = e.outcomes[t];
    const TestRange& range = r.tests[t];
    out << "<tr><td class=\"n\">" << t + 1 << "</td><td class=\"range\" title=\"" << html_escape(range.start) << ".."
        << html_escape(range.end) << "\">" << html_escape(range_text(range.start, range.end)) << "</td><td class=\"n\">"
        << o.score << "</td><td>" << score_bar(o.score) << "</td>";
    // Both branches write two cells, to match the heading that spans two columns.
    if (o.length && o.best)
      out << "<td class=\"n\">" << length_text(*o.length, *o.best) << "</td><td>" << length_bars(*o.length, *o.best)
          << "</td>";
    else
      out << "<td class=\"n\">\u2013</td><td></td>";
    out << "<td class=\"n\">" << o.wall_ms << "</td><td class=\"n\">" << o.cpu_ms << "</td><td class=\"n\">"
        << o.peak_kib << "</td><td>" << html_escape(o.verdict) << "</td></tr>\n";
    // This goes by how the run ended, not by the verdict: a test can lose its points after a
    // normal exit and then gets no row for its error output.
    if (!o.failed) continue;
    // The error output, folded: a long traceback would bury the table.
    const std::string line = last_line(o.errors);
    // One empty cell and a span of 9 cover the ten columns of the table; a new column has to be
    // added to the span too.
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

void standings_table(std::ostream& out, const Page& r, const std::vector<Standing>& ranked) {
  out << "<table id=\"standings\">\n<thead><tr><th class=\"n\">rank</th><th>program</th><th class=\"n\">total</th>";
  for (std::size_t t = 1; t <= r.tests.size(); t++) out << "<th class=\"t\">" << t << "</th>";
  out << "<th>note</th></tr></thead>\n<tbody>\n";
  for (const Standing& s : ranked) {
    const Entry& e = r.entries[s.entry];
    out << "<tr><td class=\"n\">" << s.rank << "</td><td><a href=\"#p" << s.entry + 1 << "\">" << html_escape(e.name)
        << "</a></td><td class=\"n\">" << s.total << "</td>";
    for (std::size_t t = 0; t < r.tests.size(); t++) {
      // The class h followed by the score picks the shade. A test without an outcome gets an empty
      // cell without a shade, so it cannot be mistaken for a score of 0.
      if (e.failure.empty() && t < e.outcomes.size())
        out << "<td class=\"t h" << e.outcomes[t].score << "\">" << e.outcomes[t].score << "</td>";
      else
        out << "<td class=\"t\"></td>";
    }
    out << "<td class=\"note\">" << html_escape(s.note) << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
}

// The samples come from the same classes and the same length_bars as the real cells, so the key
// follows any change to them.
void score_key(std::ostream& out) {
  out << "<ul class=\"key\"><li>Scores, shaded from 0 to " << max_score << ": <table><tr>";
  for (int s = 0; s <= max_score; s++) out << "<td class=\"t h" << s << "\">" << s << "</td>";
  out << "</tr></table></li><li>" << length_bars(7, 10)
      << " best found (outlined), the answer's step length (filled), its shortfall (hatched)</li></ul>\n";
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

// The cut usually falls inside a line, so the text up to the first line break of the tail is
// dropped. Of 5000 bytes the tail starts at byte 904; with its first break at offset 10, the
// output starts at offset 11. When the tail has no break, or only one as its last byte, dropping
// would leave nothing, so the whole tail is kept.
std::string error_tail(std::string_view errors) {
  if (errors.size() > tail_shown) {
    std::string_view tail = errors.substr(errors.size() - tail_shown);
    std::size_t line = tail.find('\n');
    errors = line == std::string_view::npos || line + 1 == tail.size() ? tail : tail.substr(line + 1);
  }
  return printable(errors);
}

void write_html(std::ostream& out, const Page& r) {
  const std::string what = r.standings ? "Standings" : "Results";
  // The report of one program is headed by that program's name. The test for an empty list comes
  // first, since entries[0] must exist to be read.
  const std::string heading =
      r.standings || r.entries.empty() ? what + " on " + r.title : r.entries[0].name + " on " + r.title;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << content_policy << "\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << html_escape(what + ": " + r.title) << "</title>\n<style>\n"
      << style << shades()
      << "</style>\n</head>\n<body>\n"
      // The hatching of a shortfall, shared by every picture of the page.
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
  score_key(out);
  // Ranking is needed for a single program too: the total and the note its section prints are
  // worked out there.
  std::vector<Standing> ranked = rank(r.entries);
  if (r.standings) standings_table(out, r, ranked);
  for (const Standing& s : ranked) program_section(out, r, s);
  out << "</body>\n</html>\n";
}

}  // namespace grador::suite
