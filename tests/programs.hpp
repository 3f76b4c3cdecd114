// The tests of the programs as processes share these: where the programs are,
// the verdict lines, and running a row.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "process.hpp"

namespace grador::programs {

inline const std::string grador_exe = GRADOR_EXE;
inline const std::string stampel_exe = STAMPEL_EXE;

inline const std::string usage = "Format: GRADOR <Start> <End> [<start ticks value text file>]\n";
inline const std::string not_numeric = " 0\t\tOutput not numeric\n";
inline const std::string not_in_range = " 0\t\tOutput not in range\n";
inline std::string graded(const std::string& score) { return score + "\t\tOK\n"; }

struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string expected;
};

// 3 * 2^j + 1 has step length 2j + 2.
inline const std::string chain130 = "4083388403051261561560495289181218537473";       // 3 * 2^130 + 1: 262
inline const std::string chain129 = "2041694201525630780780247644590609268737";       // 3 * 2^129 + 1: 260
inline const std::string chain147 = "535217884764734955396857238543560676143529985";  // 3 * 2^147 + 1: 296
inline const std::string chain146 = "267608942382367477698428619271780338071764993";  // 3 * 2^146 + 1: 294
inline const std::string chain124 = "63802943797675961899382738893456539649";         // 3 * 2^124 + 1: 250

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' shadow memory and slower code break the bounds, which hold
// for the release build: under them a test checks only that every run ends.
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// Any run of GRADOR may take this much, whatever its input: the worst inputs
// (100 MiB answers, 100,000-digit arguments) stay far inside.
inline constexpr double seconds_bound = 5;
inline constexpr long memory_bound_kib = 64 * 1024;

// Runs GRADOR on the row, its input first written to dir (unless the caller
// has written it), and checks the exact line, a silent standard error, exit 0,
// and (outside the sanitizers) that it stayed within seconds_bound and
// memory_bound_kib. The peak that wait4 reports counts the test process too,
// as it was when it forked the run: an upper bound on GRADOR's own, kept
// tight by writing large inputs in pieces instead of holding them. Returns
// the run for further checks.
inline proc::Outcome check(const Row& row, const proc::TempDir& dir, bool input_written = false) {
  SCOPED_TRACE(row.name);
  if (!input_written) proc::spit(dir / "input", row.input);
  proc::Outcome r = proc::run(grador_exe, row.args, dir / "input", sanitized ? 120 : 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, row.expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  if (!sanitized) {
    EXPECT_LT(r.peak_kib, memory_bound_kib);
    EXPECT_LT(r.seconds, seconds_bound);
  }
  return r;
}

inline card current_ticks() {
  proc::Outcome r = proc::run(stampel_exe, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return static_cast<card>(std::stoul(r.out));
}

// Writes ticks * 0.055 seconds in decimal, as integers: no floating point to
// round, valid in the fixed-point range (below 2^24 seconds).
inline std::string seconds_of(card ticks) {
  std::uint64_t thousandths = static_cast<std::uint64_t>(ticks) * 55;
  std::string s = std::to_string(thousandths / 1000);
  std::string frac = std::to_string(thousandths % 1000);
  frac = std::string(3 - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? s : s + "." + frac;
}

// Checks the time field of a run with the stamp content, whose sample lies
// between the counts taken before and after the run (or from the count
// since, when given): the field must be one of the times that can have
// passed, ticks_for(t2) ticks.
inline void expect_time(const std::string& content, const std::function<card(card)>& ticks_for,
                        const proc::TempDir& dir, std::optional<card> since = std::nullopt) {
  SCOPED_TRACE(content.substr(0, 40));
  proc::spit(dir / "stamp", content);
  proc::spit(dir / "input", "7\n");
  card before = since ? *since : current_ticks();
  proc::Outcome r = proc::run(grador_exe, {"1", "10", (dir / "stamp").string()}, dir / "input");
  card after = current_ticks();
  EXPECT_EQ(r.err, "");
  bool matched = false;
  for (card t2 = before; t2 != (after + 1) % ticks_per_day; t2 = (t2 + 1) % ticks_per_day)
    matched |= r.out == "10\t" + seconds_of(ticks_for(t2)) + " s.\tOK\n";
  EXPECT_TRUE(matched) << r.out << " with the clock between " << before << " and " << after;
}

}  // namespace grador::programs
