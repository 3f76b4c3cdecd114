// STAMPEL reads the local time through the time zone files, also when linked
// statically: its count under TZ set to zones away from UTC is checked against
// the UTC clock and each zone's offset worked out here by its rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "process.hpp"

namespace grador {
namespace {

constexpr std::int64_t ticks_per_day = 1573040;
constexpr std::int64_t day = 86400;

struct Utc {
  std::int64_t s;   // seconds since 1970-01-01 00:00 UTC
  std::int64_t ns;  // and nanoseconds
};

Utc utc_now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return {t.tv_sec, t.tv_nsec};
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (the
// count of days of whole years and months, eras of 400 years from 0000-03-01).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The first Sunday on or after a day (1970-01-01 was a Thursday).
std::int64_t sunday_from(std::int64_t days) { return days + (7 - (days + 4) % 7) % 7; }

// New York since 2007: UTC-5, and UTC-4 from the second Sunday of March at
// 2:00 standard time (7:00 UTC) to the first Sunday of November at 2:00
// daylight time (6:00 UTC).
std::int64_t new_york_offset(std::int64_t s) {
  // The year of the UTC date is the local one whenever it matters: daylight
  // time lies well inside the year.
  std::int64_t y = 1970 + s / (day * 365);
  while (days_from_civil(y, 1, 1) * day > s) y--;
  while (days_from_civil(y + 1, 1, 1) * day <= s) y++;
  std::int64_t begin = (sunday_from(days_from_civil(y, 3, 1)) + 7) * day + 7 * 3600;
  std::int64_t end = sunday_from(days_from_civil(y, 11, 1)) * day + 6 * 3600;
  return s >= begin && s < end ? -4 * 3600 : -5 * 3600;
}

struct Zone {
  const char* tz;
  std::int64_t (*offset)(std::int64_t utc_s);
};

// floor(seconds since local midnight * 1573040 / 86400), in nanoseconds and
// with the fraction reduced to 98315 / 5400, so that the product stays below
// 86400 * 10^9 * 98315 < 2^63.
std::int64_t ticks(const Zone& z, Utc t) {
  static_assert(ticks_per_day * 5400 == 98315 * day);
  std::int64_t local = ((t.s + z.offset(t.s)) % day + day) % day;
  return (local * 1000000000 + t.ns) * 98315 / (5400ll * 1000000000);
}

class Timezone : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_value_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr;
    if (saved_) saved_value_ = tz;
  }

 private:
  bool saved_ = false;
  std::string saved_value_;
};

TEST_F(Timezone, StampelCountsFromLocalMidnight) {
  const Zone zones[] = {
      {"UTC", [](std::int64_t) -> std::int64_t { return 0; }},
      // India: UTC+5:30 all year, no daylight time since 1945.
      {"Asia/Kolkata", [](std::int64_t) -> std::int64_t { return 5 * 3600 + 1800; }},
      {"America/New_York", new_york_offset},
  };
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / z.tz))
      GTEST_SKIP() << "no time zone data for " << z.tz << " (Debian: tzdata)";
    ASSERT_EQ(setenv("TZ", z.tz, 1), 0);
    Utc before = utc_now();
    proc::Outcome r = proc::run(STAMPEL_EXE, {});
    Utc after = utc_now();
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.find_first_not_of("0123456789"), r.out.size() - 1) << r.out;
    std::int64_t got = std::stoll(r.out);
    // Between the counts before and after the run, also across a midnight.
    std::int64_t lo = ticks(z, before), hi = ticks(z, after);
    EXPECT_LE((got - lo + ticks_per_day) % ticks_per_day, (hi - lo + ticks_per_day) % ticks_per_day)
        << "counted " << got << ", expected from " << lo << " to " << hi;
  }
}

// The zone rule above on dates whose offsets are known.
TEST(TimezoneRule, NewYorkByHand) {
  struct Row {
    std::int64_t y;
    unsigned m, d, hour;  // UTC
    std::int64_t offset;
  };
  const Row rows[] = {
      {2026, 12, 22, 12, -5 * 3600},
      {2026, 7, 1, 12, -4 * 3600},
      // 2026: daylight time from 8 March 7:00 UTC to 1 November 6:00 UTC.
      {2026, 3, 8, 6, -5 * 3600},
      {2026, 3, 8, 7, -4 * 3600},
      {2026, 11, 1, 5, -4 * 3600},
      {2026, 11, 1, 6, -5 * 3600},
      // 2024: from 10 March to 3 November.
      {2024, 3, 10, 7, -4 * 3600},
      {2024, 3, 9, 12, -5 * 3600},
      {2024, 11, 3, 5, -4 * 3600},
      {2024, 11, 3, 6, -5 * 3600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.y) + "-" + std::to_string(row.m) + "-" + std::to_string(row.d));
    std::int64_t s = days_from_civil(row.y, row.m, row.d) * day + row.hour * 3600;
    EXPECT_EQ(new_york_offset(s), row.offset);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

}  // namespace
}  // namespace grador
