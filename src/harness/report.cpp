#include "harness/report.hpp"

#include <algorithm>
#include <sstream>

#include "long/long.hpp"
#include "verdict/verdict.hpp"

namespace grador::suite {

namespace {

std::string optional_number(const std::optional<unsigned>& v, const char* none) {
  return v ? std::to_string(*v) : std::string(none);
}

}  // namespace

std::string range_text(const std::string& start, const std::string& end) {
  if (start.size() > 15 && fits(start) && fits(end)) {
    Long a(start), b(end);
    if (b >= a) {
      std::ostringstream width;
      width << b - a;
      return shorten(start) + " +" + shorten(width.str());
    }
  }
  return shorten(start) + ".." + shorten(end);
}

std::string verdict_with_status(const TestResult& r) {
  if (r.status == "0" || r.status == "time limit" || r.status == "cpu limit") return r.verdict;
  if (r.verdict.rfind("Runtime error", 0) == 0 || r.verdict == "Memory limit exceeded" ||
      r.verdict == "Output limit exceeded")
    return r.verdict;
  return r.verdict + " (" + r.status + ")";
}

std::string shorten(const std::string& number) {
  if (number.size() <= 15) return number;
  return number.substr(0, 6) + "..." + number.substr(number.size() - 6);
}

std::string time_seconds(const std::string& field) {
  const std::string unit = " s.";
  if (field.size() > unit.size() && field.compare(field.size() - unit.size(), unit.size(), unit) == 0)
    return field.substr(0, field.size() - unit.size());
  return field;
}

Report::Report(std::ostream& out, bool tsv, const std::vector<Test>& tests)
    : out_(out), tsv_(tsv), tests_(tests.size()) {
  number_width_ = std::max<std::size_t>(4, std::to_string(tests.size()).size());
  range_width_ = 5;
  for (const Test& t : tests) range_width_ = std::max(range_width_, range_text(t.start, t.end).size());
}

bool Report::header() {
  if (tsv_) {
    out_ << "test\tstart\tend\tscore\tlength\tbest\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\n";
  } else {
    std::string line;
    // The header's cells aligned as the rows' are.
    line += std::string(number_width_ - 4, ' ') + "Test  ";
    line += "Range" + std::string(range_width_ - 5, ' ') + "  ";
    line += "Score  Length  Best  Wall ms  CPU ms  Peak KiB  Time      Verdict";
    out_ << line << '\n';
  }
  out_.flush();
  return static_cast<bool>(out_);
}

bool Report::row(const TestResult& r) {
  if (tsv_) {
    out_ << r.number << '\t' << r.start << '\t' << r.end << '\t' << r.score << '\t' << optional_number(r.length, "")
         << '\t' << optional_number(r.best, "") << '\t' << r.wall_ms << '\t' << r.cpu_ms << '\t' << r.peak_kib << '\t'
         << time_seconds(r.time) << '\t' << r.verdict << '\t' << r.status << '\n';
  } else {
    auto right = [](const std::string& s, std::size_t w) {
      return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
    };
    auto left = [](const std::string& s, std::size_t w) {
      return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
    };
    std::string line = right(std::to_string(r.number), number_width_) + "  " +
                       left(range_text(r.start, r.end), range_width_) + "  " + right(std::to_string(r.score), 5) +
                       "  " + right(optional_number(r.length, "-"), 6) + "  " + right(optional_number(r.best, "-"), 4) +
                       "  " + right(std::to_string(r.wall_ms), 7) + "  " + right(std::to_string(r.cpu_ms), 6) + "  " +
                       right(std::to_string(r.peak_kib), 8) + "  " + left(r.time.empty() ? "-" : r.time, 8) + "  " +
                       verdict_with_status(r);
    out_ << line << '\n';
  }
  out_.flush();
  return static_cast<bool>(out_);
}

bool Report::total(const std::vector<TestResult>& results, bool partial) {
  int sum = 0;
  for (const TestResult& r : results) sum += r.score;
  out_ << (tsv_ ? "# " : "") << "Total: " << sum << " / " << max_score * results.size();
  if (partial) out_ << " (partial: " << results.size() << " of " << tests_ << " tests)";
  out_ << '\n';
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace grador::suite
