// Writes grade-suite's results as they come: a table a test a line and the
// total, or the same as tab-separated fields.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness/result.hpp"
#include "sandbox/sandbox.hpp"
#include "tests-file/suite.hpp"

namespace grador::harness {

// Shortens a long number to its first and last digits around "...", so that a table
// of 45-digit ranges stays readable: at most 15 characters.
std::string shorten(const std::string& number);

// Writes Start..End, or Start +width when Start is too long to read its end in.
std::string range_text(const std::string& start, const std::string& end);

// Adds to the verdict how the run ended, when the verdict does not already
// say it: "OK (exit 3)" for a failed run graded with --grade-failed.
std::string verdict_with_status(const TestResult& r);

// Words the limits of every run: "time 10 s, CPU 10 s, memory 1 GiB,
// output 64 MiB, 64 processes" (a size in the largest unit that divides it).
std::string limits_text(const sandbox::Limits& limits);

// Reads the local time now as "2026-12-24 17:49 +0000"; empty when the clock
// cannot be read.
std::string date_now();

// Words the verdict as the table shows it: verdict_with_status, then what an output
// that is not numeric held ("Output not numeric: read \"10.0\""), for a graded
// answer whose step length differs from the longest the search found, by
// how much ("OK, 3 shorter than the best found", "OK, 2 longer than the
// best found", and for one that scores nothing "OK, 11 shorter than the best
// found: 10 or more short scores 0"), and, for a failed run, the last line
// of its standard error
// cut to error_columns ("Runtime error (exit 1): EOFError: EOF when reading
// a line").
inline constexpr std::size_t error_columns = 60;
std::string verdict_shown(const TestResult& r);

// Takes the seconds from GRADOR's time field ("1.1" for "1.1 s."); empty for
// an empty field.
std::string time_seconds(const std::string& field);

// Keeps, as they come, the slowest of the results added (the largest wall time,
// the first of equals) and the one with the largest peak (the first of equals).
class Extremes {
 public:
  void add(const TestResult& r);
  bool empty() const { return slowest_ == 0; }
  int slowest() const { return slowest_; }  // its test's number
  long long wall_ms() const { return wall_ms_; }
  long long cpu_ms() const { return cpu_ms_; }
  int largest() const { return largest_; }  // its test's number
  long long peak_kib() const { return peak_kib_; }

 private:
  int slowest_ = 0, largest_ = 0;  // 0: none added
  long long wall_ms_ = 0, cpu_ms_ = 0, peak_kib_ = 0;
};

// Words the slowest test with its wall and CPU time, and the largest peak
// with its test, each over its limit as a contestant's tester prints it:
// "Slowest: test 4, wall 105 / 10000 ms, CPU 3 / 10000 ms; most memory:
// test 2, 1234 / 1048576 KiB". Requires extremes not empty.
std::string usage_summary(const Extremes& extremes, const sandbox::Limits& limits);

// The table's last line says what Wall ms and Time measure, which differ.
inline constexpr const char* time_columns_note =
    "Wall ms: the run's time on grade-suite's clock, held to the time limit; Time: GRADOR's field, counted on "
    "its tick clock (55 ms a tick) from the stamp taken just before the run";

// Writes rows one at a time (the table lines up by the columns a terminal
// shows, the TSV row adds the last line of a failed run's standard error as its
// stderr field) and flushes each as it is written, so that a long suite shows
// its results as it goes; the total counts the rows written. The column widths
// come from the whole suite, known before any test runs: its number of tests
// and the widest of its ranges.
class Report {
 public:
  Report(std::ostream& out, bool tsv, std::size_t tests, std::size_t range_width);
  Report(std::ostream& out, bool tsv, const std::vector<suite::Test>& tests);
  // Measures the width of t's range in the table.
  static std::size_t range_width(const suite::Test& t);
  // Each returns whether the stream took it.
  bool header();
  bool row(const TestResult& r);
  // Writes "Total: S / 10*N" over the rows written; for a run cut short, it
  // is marked as partial with how many of the suite's tests it counts. In
  // tab-separated form it is a comment line, "# Total: ...".
  bool total(bool partial);
  // Writes, after the total, in the table only: the slowest of the rows
  // written and the largest peak, each against its limit (usage_summary,
  // when there is a row), then what the two time columns are
  // (time_columns_note). It writes nothing in tab-separated form.
  bool notes(const sandbox::Limits& limits);

 private:
  std::ostream& out_;
  bool tsv_;
  std::size_t tests_;
  std::size_t number_width_, range_width_;
  std::size_t rows_ = 0;
  long long score_ = 0;  // the rows' scores summed
  Extremes extremes_;
};

}  // namespace grador::harness
