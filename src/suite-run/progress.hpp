// Shows how far a grading has come: on standard error when it is a terminal,
// one line rewritten in place (which program and test run now, the time taken
// and an estimate of what is left); and, once, a word on --jobs when a long
// grading runs one test at a time while cores are idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace grador::suite_run {

// Writes a duration as "0:07", "3:40", "1:02:03": minutes and seconds, hours when there are any
// (ms rounded down to the second).
std::string duration_text(long long ms);

// Estimates what is left at the pace so far: elapsed_ms * (runs - done) / done,
// rounded to the millisecond; -1 while nothing is done (no pace yet).
long long left_ms(long long elapsed_ms, std::size_t done, std::size_t runs);

// Writes the progress line: "[program/programs] name: test test of tests, 0:12,
// about 3:40 left" ("name: test ..." for one program; no estimate while
// left_ms is -1), control characters of the name shown as '?'.
std::string progress_text(std::size_t program, std::size_t programs, const std::string& name, std::size_t test,
                          std::size_t tests, long long elapsed_ms, long long left_ms);

// Tracks the progress of runs runs (every test of every program), from its
// making.
class Progress {
 public:
  explicit Progress(std::size_t runs);
  // Shows test test (of tests) of program, done of every run having ended.
  void show(std::size_t program, std::size_t programs, const std::string& name, std::size_t test, std::size_t tests,
            std::size_t done);
  // Takes the line away (before anything else is written to the terminal).
  void clear();
  long long elapsed_ms() const;
  std::size_t runs() const { return runs_; }

 private:
  bool on_;
  std::size_t runs_;
  std::chrono::steady_clock::time_point start_;
};

// Says the word on --jobs at most once: when the grading runs one test at a
// time (--jobs not given), has run for at least hint_after_ms and looks to take
// at least hint_total_ms in all, while some of cores (those it may run on) are
// free: "grade-suite: one test at a time, about 3:30 in all, while 14 other
// cores are idle: --jobs 15 runs 15 at once".
inline constexpr long long hint_after_ms = 2000, hint_total_ms = 30000;
class JobsHint {
 public:
  JobsHint(bool asked, std::vector<int> cores) : asked_(asked), cores_(std::move(cores)) {}
  // Writes, after done of progress's runs have ended, the hint when it is due
  // (on standard error, the progress line taken away first), else nothing.
  void check(Progress& progress, std::size_t done);

 private:
  bool asked_;  // the user chose the jobs, or the hint was given
  std::vector<int> cores_;
  long long next_look_ms_ = 0;  // when to look for idle cores again
};

}  // namespace grador::suite_run
