/*
 * Turns test results into either an aligned table or tab-separated lines on one output stream.
 * Free functions word the single cells (ranges, verdicts, limits), and Report lays them out. Its
 * row method also adds up the score, the row count and the extremes, which total and notes read
 * later, so those two belong after the last row. Column widths are fixed at construction, before
 * the header goes out.
 */
#include "harness/report.hpp"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "cli/cli.hpp"
#include "harness/text.hpp"
#include "long/long.hpp"
#include "verdict/verdict.hpp"

namespace grador::harness {

namespace {

std::string optional_number(const std::optional<unsigned>& v, const char* none) {
  return v ? std::to_string(*v) : std::string(none);
}

}  // namespace

std::string range_text(const std::string& start, const std::string& end) {
  // The +width form needs a start over 15 digits, the point where shorten begins to cut, and both
  // ends must pass fits before a Long is made of them. A reversed range keeps the two-ended form
  // below, so the width is never negative.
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
  if (r.status == "0" || r.status == "time limit" || r.status == "cpu limit" || r.status == compile_status)
    return r.verdict;
  // The tests with rfind at position 0 match a prefix, so a verdict with details after "Runtime
  // error" or "Judge error" also comes back without its status added.
  if (r.verdict.rfind("Runtime error", 0) == 0 || r.verdict == "Memory limit exceeded" ||
      r.verdict == "Output limit exceeded" || r.verdict.rfind("Judge error", 0) == 0)
    return r.verdict;
  return r.verdict + " (" + r.status + ")";
}

std::string limits_text(const sandbox::Limits& l) {
  return "time " + cli::seconds_text(l.wall_seconds) + ", CPU " + cli::seconds_text(l.cpu_seconds) + ", memory " +
         cli::size_text(l.memory_bytes) + ", output " + cli::size_text(l.output_bytes) + ", " +
         count_of(static_cast<std::size_t>(l.processes), "process", "processes");
}

std::string date_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64];
  // When strftime returns 0 the buffer's contents are unspecified, so it must not be returned.
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %z", &local) == 0)
    return {};
  return text;
}

std::string verdict_shown(const TestResult& r) {
  std::string v = verdict_with_status(r);
  if (!r.printed.empty()) v += ": " + r.printed;
  if (r.length && r.best && *r.length != *r.best) {
    // Both lengths are unsigned, so the smaller is taken from the larger: 120 against 123 gives 3,
    // where 120 - 123 would wrap.
    unsigned by = *r.length < *r.best ? *r.best - *r.length : *r.length - *r.best;
    v += ", " + std::to_string(by) + (*r.length < *r.best ? " shorter" : " longer") + " than the best found";
    // A valid answer that scores nothing still reads "OK": say why it got 0.
    if (r.score == 0 && *r.length < *r.best) v += ": " + std::to_string(max_score) + " or more short scores 0";
  }
  // A compilation error's verdict holds its line already.
  if (r.failed() && r.status != compile_status) {
    std::string line = last_line(r.errors);
    if (!line.empty()) v += ": " + fit(line, error_columns);
  }
  return v;
}

std::string shorten(const std::string& number) {
  // Fifteen is 6 + 3 + 6, the size of the shortened form, so cutting never lengthens a number:
  // 12345678901234567890 becomes 123456...567890.
  if (number.size() <= 15) return number;
  return number.substr(0, 6) + "..." + number.substr(number.size() - 6);
}

std::string time_seconds(const std::string& field) {
  const std::string unit = " s.";
  // The size must exceed the unit's, so a field holding only the unit comes back unchanged, as
  // does one without it.
  if (field.size() > unit.size() && field.compare(field.size() - unit.size(), unit.size(), unit) == 0)
    return field.substr(0, field.size() - unit.size());
  return field;
}

// The minimums 4 and 5 are the lengths of "Test" and "Range"; header subtracts them from the
// unsigned widths, which would wrap if a width were smaller.
Report::Report(std::ostream& out, bool tsv, std::size_t tests, std::size_t range_width)
    : out_(out),
      tsv_(tsv),
      tests_(tests),
      number_width_(std::max<std::size_t>(4, std::to_string(tests).size())),
      range_width_(std::max<std::size_t>(5, range_width)) {}

Report::Report(std::ostream& out, bool tsv, const std::vector<suite::Test>& tests) : Report(out, tsv, tests.size(), 0) {
  for (const suite::Test& t : tests) range_width_ = std::max(range_width_, range_width(t));
}

std::size_t Report::range_width(const suite::Test& t) { return display_width(range_text(t.start, t.end)); }

bool Report::header() {
  if (tsv_) {
    out_ << "test\tstart\tend\tscore\tlength\tfound\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\tstderr\n";
  } else {
    std::string line;
    // Aligns the header's cells as the rows' are.
    line += std::string(number_width_ - 4, ' ') + "Test  ";
    line += "Range" + std::string(range_width_ - 5, ' ') + "  ";
    line += "Score  Length  Found  Wall ms  CPU ms  Peak KiB  Time      Verdict";
    out_ << line << '\n';
  }
  out_.flush();
  return static_cast<bool>(out_);
}

bool Report::row(const TestResult& r) {
  // The counters change before anything is written, so a row the stream refuses still counts in
  // the total.
  rows_++;
  score_ += r.score;
  extremes_.add(r);
  if (tsv_) {
    // Unlike the table, this form keeps the range ends and the verdict uncut and leaves absent
    // lengths empty instead of "-".
    out_ << r.number << '\t' << r.start << '\t' << r.end << '\t' << r.score << '\t' << optional_number(r.length, "")
         << '\t' << optional_number(r.best, "") << '\t' << r.wall_ms << '\t' << r.cpu_ms << '\t' << r.peak_kib << '\t'
         << time_seconds(r.time) << '\t' << r.verdict << '\t' << r.status << '\t'
         << (r.failed() ? last_line(r.errors) : std::string()) << '\n';
  } else {
    // Padding on the left aligns a cell to the right, hence the swapped names. The fixed widths
    // below match the header's labels, so change both together.
    const auto& right = pad_left;
    const auto& left = pad_right;
    std::string line = right(std::to_string(r.number), number_width_) + "  " +
                       left(range_text(r.start, r.end), range_width_) + "  " + right(std::to_string(r.score), 5) +
                       "  " + right(optional_number(r.length, "-"), 6) + "  " + right(optional_number(r.best, "-"), 5) +
                       "  " + right(std::to_string(r.wall_ms), 7) + "  " + right(std::to_string(r.cpu_ms), 6) + "  " +
                       right(std::to_string(r.peak_kib), 8) + "  " + left(r.time.empty() ? "-" : r.time, 8) + "  " +
                       verdict_shown(r);
    out_ << line << '\n';
  }
  out_.flush();
  return static_cast<bool>(out_);
}

bool Report::total(bool partial) {
  out_ << (tsv_ ? "# " : "") << "Total: " << score_ << " / " << max_score * static_cast<long long>(rows_);
  if (partial) out_ << " (partial: " << rows_ << " of " << count_of(tests_, "test") << ")";
  out_ << '\n';
  out_.flush();
  return static_cast<bool>(out_);
}

void Extremes::add(const TestResult& r) {
  // The CPU time kept is the slowest test's own, not the largest seen. Testing for 0 lets the
  // first result in even if its time is 0, and relies on test numbers starting at 1.
  if (slowest_ == 0 || r.wall_ms > wall_ms_) slowest_ = r.number, wall_ms_ = r.wall_ms, cpu_ms_ = r.cpu_ms;
  if (largest_ == 0 || r.peak_kib > peak_kib_) largest_ = r.number, peak_kib_ = r.peak_kib;
}

std::string usage_summary(const Extremes& e, const sandbox::Limits& limits) {
  auto ms = [](double seconds) {
    // Writes a whole number of milliseconds as one, and any other to the
    // microsecond.
    std::ostringstream t;
    double v = seconds * 1000;
    // A limit of 0.25 s prints as 250, and one of 0.0015 s as 1.500.
    if (v == static_cast<double>(static_cast<long long>(v)))
      t << static_cast<long long>(v);
    else
      t << std::fixed << std::setprecision(3) << v;
    return t.str();
  };
  // The memory limit is rounded up to whole KiB: 1025 bytes show as 2.
  return "Slowest: test " + std::to_string(e.slowest()) + ", wall " + std::to_string(e.wall_ms()) + " / " +
         ms(limits.wall_seconds) + " ms, CPU " + std::to_string(e.cpu_ms()) + " / " + ms(limits.cpu_seconds) +
         " ms; most memory: test " + std::to_string(e.largest()) + ", " + std::to_string(e.peak_kib()) + " / " +
         std::to_string((limits.memory_bytes + 1023) / 1024) + " KiB";
}

bool Report::notes(const sandbox::Limits& limits) {
  if (tsv_) return true;
  // With no rows there is no slowest test to name, so only the note on the time columns is
  // written.
  if (!extremes_.empty()) out_ << usage_summary(extremes_, limits) << '\n';
  out_ << time_columns_note << '\n';
  out_.flush();
  return static_cast<bool>(out_);
}

}  // namespace grador::harness
