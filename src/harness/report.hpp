// The results of grade-suite as they come: a table a test a line and the
// total, or the same as tab-separated fields.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness/result.hpp"
#include "tests-file/suite.hpp"

namespace grador::suite {

// A long number as its first and last digits around "...", so that a table
// of 45-digit ranges stays readable: at most 15 characters.
std::string shorten(const std::string& number);

// Start..End, or Start +width when Start is too long to read its end in.
std::string range_text(const std::string& start, const std::string& end);

// The verdict and how the run ended, when the verdict does not already say
// it: "OK (exit 3)" for a failed run graded with --grade-failed.
std::string verdict_with_status(const TestResult& r);

// The seconds of GRADOR's time field ("1.1" for "1.1 s."); empty for an
// empty field.
std::string time_seconds(const std::string& field);

// Rows written one at a time, each flushed as it is written, so that a long
// suite shows its results as it goes. The column widths come from the whole
// suite, known before any test runs.
class Report {
 public:
  Report(std::ostream& out, bool tsv, const std::vector<Test>& tests);
  // Each returns whether the stream took it.
  bool header();
  bool row(const TestResult& r);
  // "Total: S / 10*N" over the rows given; for a run cut short, marked as
  // partial with how many of the suite's tests it counts. In tab-separated
  // form a comment line, "# Total: ...".
  bool total(const std::vector<TestResult>& results, bool partial);

 private:
  std::ostream& out_;
  bool tsv_;
  std::size_t tests_;
  std::size_t number_width_, range_width_;
};

}  // namespace grador::suite
