#include "search/search.hpp"

#include <gtest/gtest.h>

#include <string>

#include "long/steps.hpp"
#include "long/wide.hpp"
#include "long_ops.hpp"
#include "reference.hpp"
#include "search/memo.hpp"

namespace grador {
namespace {

std::string pow10(int n) { return "1" + std::string(static_cast<std::size_t>(n), '0'); }

TEST(StepLength, Table) {
  struct Row {
    std::string x;
    card len;
  };
  const Row rows[] = {
      {"1", 0},
      {"2", 1},
      {"3", 1},
      {"5", 3},
      {"7", 4},
      {"12", 3},
      {"196609", 34},
      {"805306369", 58},
      {"1000000002", 34},
      {"999999999999", 50},
      {pow10(18), 71},
      // Written with a leading zero group, 1 is still 1.
      {"0000000001", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    Long x(row.x);
    EXPECT_EQ(x.len(), row.len);
    EXPECT_EQ(decimal_len(x), row.len);
    EXPECT_EQ(ref::steps(mpz_class(row.x)), row.len);
  }
}

TEST(StepLength, AgreesWithGmpAtFullWidth) {
  ref::Digits digits(7);
  for (int round = 0; round < 3000; round++) {
    std::string s = digits(round % 10 == 0 ? 54 : Long::max_digits);
    SCOPED_TRACE(s);
    Long x(s);
    unsigned want = ref::steps(mpz_class(s));
    ASSERT_EQ(x.len(), want);
    if (round % 4 == 0) {
      ASSERT_EQ(decimal_len(x), want);
    }
  }
}

TEST(StepLength, ChainsBeyondEightBits) {
  // 3 * 2^j + 1 -> 3 * 2^j + 2 -> 3 * 2^(j-1) + 1: two steps per power, and
  // 4 -> 2 -> 1 at the end, so its length is 2j + 2.
  for (unsigned j : {16u, 100u, 127u, 128u, 140u, 148u, 175u}) {
    SCOPED_TRACE(j);
    mpz_class x = 1;
    x <<= j;
    x = 3 * x + 1;
    Long lx = ref::make(x);
    EXPECT_EQ(lx.len(), 2 * j + 2);
    EXPECT_EQ(decimal_len(lx), 2 * j + 2);
  }
}

// 0 has no step length: its walk would divide by 3 forever. With assertions
// the call dies; without them it must still return.
TEST(StepLength, ZeroAssertsAndNeverHangs) {
#ifdef NDEBUG
  EXPECT_EQ(Long().len(), 0u);
  EXPECT_EQ(decimal_len(Long()), 0u);
  EXPECT_EQ(wide::memo().steps(wide::Wide{}), 0u);
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Long().len(), "");
  EXPECT_DEATH(decimal_len(Long()), "");
  EXPECT_DEATH(wide::memo().steps(wide::Wide{}), "");
#endif
}

struct SearchRow {
  std::string p, q;
  card len;
  std::string found;
};

TEST(DirectSearch, Table) {
  const SearchRow rows[] = {
      // The best starts as Start, so 1..1 gives 1, never 0.
      {"1", "1", 0, "1"},
      {"1", "2", 1, "2"},
      {"1", "10", 4, "7"},
      {"1", "11", 4, "7"},
      {"5", "15", 6, "13"},
      {"90", "100", 12, "97"},
      {"8", "19", 6, "13"},
      {"100", "200", 14, "193"},
      {"1000", "100000", 32, "98305"},
      {"1015", "1026", 13, "1019"},
      {"21386", "21397", 19, "21386"},
      {"208874", "208885", 20, "208874"},
      {"114147", "114159", 22, "114148"},
      {"64493", "64512", 19, "64501"},
      // Width 10, the widest that measures every number: 3033 is 15 long but
      // a multiple of 3, which the wider rule skips (it would find 14 at
      // 3030). Width 11 takes that rule: it skips 3033 and 3039 and finds
      // 3041, the first 15 prime to 6.
      {"3030", "3040", 15, "3033"},
      {"3030", "3041", 15, "3041"},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.p + ".." + row.q);
    Long res(0);
    EXPECT_EQ(direct(Long(row.p), Long(row.q), &res), row.len);
    EXPECT_EQ(res, Long(row.found));
  }
}

TEST(ConstructiveSearch, Table) {
  const SearchRow rows[] = {
      {"1", "200000", 34, "196609"},
      {"5", "150000", 32, "98305"},
      {"123456", "400000", 36, "393217"},
      {"1", "1000000", 38, "786433"},
      {"1", "999999999", 58, "805306369"},
      {"1", pow10(20), 130, "55340232221128654849"},
      {pow10(30), "1000000000000000000000001000000", 135, "1000000000000000000000000524289"},
      {"27189257", "27397771", 41, "27328513"},
      {"552517671", "552617672", 45, "552517671"},
      {"46008384", "46108385", 41, "46008385"},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.p + ".." + row.q);
    Long res(0);
    EXPECT_EQ(constructive(Long(row.p), Long(row.q), &res), row.len);
    EXPECT_EQ(res, Long(row.found));
  }
}

TEST(DirectSearch, AgreesWithGmpOnRandomRanges) {
  ref::Digits digits(11);
  for (int round = 0; round < 160; round++) {
    mpz_class p(digits());
    int width = round % 2 == 0 ? static_cast<int>(digits.gen()() % 13) : static_cast<int>(digits.gen()() % 1500);
    mpz_class q = p + width;
    SCOPED_TRACE(p.get_str() + " + " + std::to_string(width));
    mpz_class want;
    unsigned want_len = ref::direct(p, q, &want);
    Long res(0);
    EXPECT_EQ(direct(ref::make(p), ref::make(q), &res), want_len);
    EXPECT_EQ(ref::value(res), want);
  }
}

TEST(ConstructiveSearch, AgreesWithGmpOnRandomRanges) {
  ref::Digits digits(13);
  for (int round = 0; round < 400; round++) {
    mpz_class q(digits());
    if (q < 200000) continue;
    // Widths from just above 100000 to the whole of 1..End.
    mpz_class p;
    switch (round % 3) {
      case 0:
        p = q - 100001 - digits.gen()() % 1000;
        break;
      case 1:
        p = q / (2 + digits.gen()() % 1000);
        break;
      default:
        p = 1 + digits.gen()() % 1000;
        break;
    }
    if (p < 1 || q - p <= 100000) continue;
    SCOPED_TRACE(p.get_str() + ".." + q.get_str());
    mpz_class want;
    unsigned want_len = ref::constructive(p, q, &want);
    Long res(0);
    EXPECT_EQ(constructive(ref::make(p), ref::make(q), &res), want_len);
    EXPECT_EQ(ref::value(res), want);
    EXPECT_TRUE(want >= p && want <= q);
  }
}

// The memoised binary walk against the plain step process on the base-10^9
// limbs, over runs of consecutive numbers that share one memo, as the direct
// search uses it: up to 54 digits, so that values too wide to memoise occur.
TEST(MemoisedSteps, AgreeWithThePlainStepProcess) {
  ref::Digits digits(17);
  wide::Memo& memo = wide::memo();
  for (int round = 0; round < 60; round++) {
    Long x(digits(round % 6 == 0 ? 54 : Long::max_digits));
    int width = static_cast<int>(digits.gen()() % 2000);
    memo.clear();
    for (int i = 0; i <= width; i++, x++) {
      card want = decimal_len(x);
      ASSERT_EQ(memo.steps(wide::to_wide(x)), want) << x;
      ASSERT_EQ(wide::steps(wide::to_wide(x)), want) << x;
    }
  }
}

TEST(DirectSearch, WidestRangeAt45DigitsAgreesWithGmp) {
  const mpz_class p("314159265358979323846264338327950288419716939"), q = p + 100000;
  mpz_class want;
  unsigned want_len = ref::direct(p, q, &want);
  Long res(0);
  EXPECT_EQ(direct(ref::make(p), ref::make(q), &res), want_len);
  EXPECT_EQ(ref::value(res), want);
}

TEST(Searches, WidestRangesAtCapacity) {
  // End within 4 of the largest 45-digit value: the walk runs past it.
  const std::string top(45, '9');
  mpz_class q(top);
  for (int width : {0, 3, 10, 11, 12, 100}) {
    SCOPED_TRACE(width);
    mpz_class p = q - width, want;
    unsigned want_len = ref::direct(p, q, &want);
    Long res(0);
    EXPECT_EQ(direct(ref::make(p), ref::make(q), &res), want_len);
    EXPECT_EQ(ref::value(res), want);
  }
  // The chain overshoots End by up to a factor of two.
  for (const char* start : {"1", "500000000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(start);
    mpz_class p(start), want;
    unsigned want_len = ref::constructive(p, q, &want);
    Long res(0);
    EXPECT_EQ(constructive(ref::make(p), ref::make(q), &res), want_len);
    EXPECT_EQ(ref::value(res), want);
  }
}

}  // namespace
}  // namespace grador
