// The progress line's parts: durations, the estimate of what is left at the
// pace so far, and the line itself.
#include "suite-run/progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace grador::suite_run {
namespace {

// Milliseconds are cut to whole seconds, not rounded, so 59999 still reads 0:59. The hours field
// appears only from 3600000 ms on, and minutes are then padded to two digits. Hours never turn
// into days: 90061 s is 25 * 3600 + 61, hence 25:01:01.
TEST(Progress, Durations) {
  struct Row {
    const char* name;
    long long ms;
    std::string text;
  } rows[] = {
      {"nothing", 0, "0:00"},
      {"under a second rounds down", 999, "0:00"},
      {"seconds", 7000, "0:07"},
      {"the last second of a minute", 59999, "0:59"},
      {"a minute", 60000, "1:00"},
      {"minutes and seconds", 210000, "3:30"},
      {"under an hour", 3599999, "59:59"},
      {"an hour", 3600000, "1:00:00"},
      {"hours", 3723000, "1:02:03"},
      {"a day and more", 90061000, "25:01:01"},
      {"below zero, as none", -5, "0:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(duration_text(row.ms), row.text);
  }
}

// The expected values are elapsed * (runs - done) / done to the nearest millisecond, with -1 where
// done is 0 and the division has no meaning. Rounding the pace first would be wrong: 42 * 49990 /
// 10 is 209958, but 4 ms each would give 199960.
TEST(Progress, WhatIsLeftAtThePaceSoFar) {
  struct Row {
    const char* name;
    long long elapsed;
    std::size_t done, runs;
    long long left;
  } rows[] = {
      {"nothing done: no pace", 12000, 0, 100, -1},
      {"5 of 100 in 12 s: 95 more at 2.4 s", 12000, 5, 100, 228000},
      {"all done", 1000, 3, 3, 0},
      {"two thirds of a millisecond rounds up", 1, 3, 5, 1},
      {"a third of a millisecond rounds down", 1, 3, 4, 0},
      {"50,000 tests, 4.2 ms each", 42, 10, 50000, 209958},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(left_ms(row.elapsed, row.done, row.runs), row.left);
  }
}

// The [program/programs] prefix needs more than one program. A negative left drops the estimate,
// while 0 still prints one. Each control byte, 0x7f included, becomes one question mark, and the
// printable rest of an escape sequence stays.
TEST(Progress, TheLine) {
  struct Row {
    const char* name;
    std::size_t program, programs;
    std::string who;
    std::size_t test, tests;
    long long elapsed, left;
    std::string line;
  } rows[] = {
      {"one program, no pace yet", 1, 1, "./sol", 1, 100, 0, -1, "./sol: test 1 of 100, 0:00"},
      {"one program", 1, 1, "./sol", 6, 100, 12000, 228000, "./sol: test 6 of 100, 0:12, about 3:48 left"},
      {"several programs", 2, 13, "alice", 1, 76, 65000, 3600000,
       "[2/13] alice: test 1 of 76, 1:05, about 1:00:00 left"},
      {"control characters of a name", 1, 2, "a\tb\x1b[2J\x7f", 1, 2, 0, 0,
       "[1/2] a?b?[2J?: test 1 of 2, 0:00, about 0:00 left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(progress_text(row.program, row.programs, row.who, row.test, row.tests, row.elapsed, row.left), row.line);
  }
}

}  // namespace
}  // namespace grador::suite_run
