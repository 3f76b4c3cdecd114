/*
 * Prints results as an aligned table for people or as tab-separated rows for programs. The table
 * shortens long numbers and is built in full before printing, since its column widths depend on
 * each row; the tab-separated form keeps numbers whole and streams them. Both take their sum from
 * total.
 */
#include "grade-suite/report.hpp"

#include <algorithm>
#include <sstream>

#include "long/long.hpp"
#include "verdict/verdict.hpp"

namespace grador::suite {

namespace {

int total(const std::vector<Result>& results) {
  int sum = 0;
  for (const Result& r : results) sum += r.score;
  return sum;
}

std::string total_line(const std::vector<Result>& results) {
  return "Total: " + std::to_string(total(results)) + " / " + std::to_string(max_score * results.size());
}

// Start..End, or Start +width when Start is too long to read its end in.
std::string range_text(const Result& r) {
  // Two long ends often differ only in digits that shorten drops, so the distance says more:
  // 12345678901234567890 to 12345678901234567990 shows as "123456...567890 +100". Both must fit a
  // Long before one is built.
  if (r.start.size() > 15 && fits(r.start) && fits(r.end)) {
    Long a(r.start), b(r.end);
    if (b >= a) {
      std::ostringstream width;
      width << b - a;
      return shorten(r.start) + " +" + shorten(width.str());
    }
  }
  return shorten(r.start) + ".." + shorten(r.end);
}

std::string verdict_with_status(const Result& r) {
  // Status "0" adds nothing, and a time limit is already told by the verdict.
  if (r.status == "0" || r.status == "time limit") return r.verdict;
  return r.verdict + " (" + r.status + ")";
}

}  // namespace

std::string shorten(const std::string& number) {
  // Six digits, three dots and six digits make 15, so a shorter number would gain nothing.
  if (number.size() <= 15) return number;
  return number.substr(0, 6) + "..." + number.substr(number.size() - 6);
}

void print_table(std::ostream& out, const std::vector<Result>& results) {
  std::vector<std::vector<std::string>> rows{{"Test", "Range", "Score", "Time", "Verdict"}};
  for (const Result& r : results)
    rows.push_back({std::to_string(r.number), range_text(r), std::to_string(r.score), r.time.empty() ? "-" : r.time,
                    verdict_with_status(r)});
  // The header is a row too, so no column is narrower than its title.
  std::size_t width[5] = {};
  for (const auto& row : rows)
    for (std::size_t c = 0; c < 5; c++) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < 5; c++) {
      // Numbers right-aligned, text left-aligned; no padding after the last.
      bool right = c == 0 || c == 2;
      std::string pad(width[c] - row[c].size(), ' ');
      line += right ? pad + row[c] : (c == 4 ? row[c] : row[c] + pad);
      if (c < 4) line += "  ";
    }
    out << line << '\n';
  }
  out << total_line(results) << '\n';
}

void print_tsv(std::ostream& out, const std::vector<Result>& results) {
  out << "test\tstart\tend\tscore\ttime\tverdict\tstatus\n";
  for (const Result& r : results)
    out << r.number << '\t' << r.start << '\t' << r.end << '\t' << r.score << '\t' << r.time << '\t' << r.verdict
        << '\t' << r.status << '\n';
  // The empty fields keep seven columns: the sum falls under score and "out of" under verdict.
  out << "total\t\t\t" << total(results) << "\t\tout of " << max_score * results.size() << "\t\n";
}

}  // namespace grador::suite
