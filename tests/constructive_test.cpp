// The constructive search against the same search written step for step on
// GMP (ref::constructive), and against what any answer of it must satisfy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference.hpp"
#include "search/search.hpp"

namespace grador {
namespace {

mpz_class pow2(unsigned j) {
  mpz_class x = 1;
  x <<= j;
  return x;
}

mpz_class pow10(unsigned j) {
  mpz_class x;
  mpz_ui_pow_ui(x.get_mpz_t(), 10, j);
  return x;
}

// Runs the constructive search on p..q and checks it against the reference and, independently of
// any search, that the answer is in the range, that its step length is the one
// returned, and that it is no shorter than Start's and Start + 1's.
void check(const mpz_class& p, const mpz_class& q) {
  SCOPED_TRACE(p.get_str() + ".." + q.get_str());
  mpz_class want;
  unsigned want_len = ref::constructive(p, q, &want);
  Long res(0);
  card len = constructive(ref::make(p), ref::make(q), &res);
  mpz_class got = ref::value(res);
  ASSERT_TRUE(ref::normal(res));
  EXPECT_EQ(len, want_len);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got >= p && got <= q);
  EXPECT_EQ(ref::steps(got), len);
  EXPECT_GE(len, ref::steps(p));
  EXPECT_GE(len, ref::steps(p + 1));
}

TEST(ConstructiveSearch, BoundaryRanges) {
  const mpz_class top = pow10(45) - 1;
  // The narrowest ranges it takes, at the smallest End and at the capacity.
  check(1, 100002);
  check(2, 100003);
  check(top - 100001, top);
  check(pow10(44), pow10(44) + 100001);
  // The whole of 1..End and the upper half of it, at the capacity.
  check(1, top);
  check(top / 2, top);
  check(top / 2 + 1, top);
  for (unsigned d = 6; d <= 45; d++) {
    SCOPED_TRACE(d);
    // End at the largest and the smallest d-digit value, Start at 1 and at the
    // narrowest width.
    for (const mpz_class& q : std::vector<mpz_class>{pow10(d) - 1, pow10(d)}) {
      check(1, q);
      check(q - 100001, q);
    }
  }
  // A chain member exactly at End, just above it, exactly at Start and just
  // below it: the first chain 4, 7, 13, ..., 3 * 2^j + 1.
  for (unsigned j : {17u, 64u, 127u, 128u, 147u}) {
    SCOPED_TRACE(j);
    const mpz_class t = 3 * pow2(j) + 1;
    check(1, t);
    check(1, t - 1);
    check(t, t + 100001);
    check(t + 1, t + 100002);
    check(t - 100001, t);
  }
  // Ranges where the level's member ties with Start or Start + 1 (which
  // stays), and where it is Start itself (which ends the search).
  check(mpz_class("18429695815930552328"), mpz_class("18429695815930653085"));
  check(19067940884, 19068041602);
  check(mpz_class("93108958922805069552"), mpz_class("93108958922805170029"));
  check(13205361083744257, 13205361083844267);
  check(25434193921, 25434293924);
  check(6915172188291073, 6915172189350170);
  // Start - 1 at a multiple of 3 * 2^(n+1) and next to it: where k steps.
  for (unsigned n : {20u, 63u, 64u, 100u, 140u}) {
    SCOPED_TRACE(n);
    const mpz_class unit = 3 * pow2(n + 1);
    for (const mpz_class& p : std::vector<mpz_class>{unit + 1, unit, unit + 2, 5 * unit + 1})
      if (p + 100001 <= top) check(p, p + 100001 + p / 3);
  }
}

// Results by hand: t = 3 * 2^j + 1 has length 2j + 2 (each member of the chain
// 4, 7, 13, ... is odd and 1 mod 3: adding 1 and halving gives the member
// below; 4 -> 2 -> 1). With End = t the first level is n = j, whose k is 1
// when Start <= t, so the answer is t unless Start or Start + 1 is longer.
TEST(ConstructiveSearch, ChainTopByHand) {
  for (unsigned j : {17u, 40u, 100u, 147u}) {
    SCOPED_TRACE(j);
    const mpz_class t = 3 * pow2(j) + 1;
    for (const mpz_class& p : std::vector<mpz_class>{1, t - 100001, t / 2}) {
      SCOPED_TRACE(p.get_str());
      Long res(0);
      card len = constructive(ref::make(p), ref::make(t), &res);
      unsigned seed = std::max(ref::steps(p), ref::steps(p + 1));
      if (seed > 2 * j + 2) {
        EXPECT_EQ(len, seed);
        EXPECT_TRUE(ref::value(res) == p || ref::value(res) == p + 1);
      } else {
        EXPECT_EQ(len, 2 * j + 2);
        EXPECT_EQ(ref::value(res), t);
      }
    }
  }
}

TEST(ConstructiveSearch, AgreesWithGmpAtEveryDigitCount) {
  std::mt19937_64 gen(23);
  auto below = [&](const mpz_class& n) {
    // Uniform enough in 0..n-1 for n up to 2^192.
    mpz_class r = 0;
    for (int i = 0; i < 3; i++) r = (r << 64) + gen();
    return mpz_class(r % n);
  };
  for (unsigned d = 6; d <= 45; d++) {
    SCOPED_TRACE(d);
    const mpz_class lo = pow10(d - 1), hi = pow10(d);
    for (int round = 0; round < 150; round++) {
      // End with d digits; widths from just above 100000 to all of 1..End,
      // Start with any number of digits up to d.
      mpz_class q = lo + below(hi - lo);
      if (q < 100002) q = 100002 + below(hi - 100002);
      mpz_class p;
      switch (round % 5) {
        case 0:
          p = q - 100001 - below(1000);
          break;
        case 1:
          p = q - 100001 - below(q - 100001);
          break;
        case 2:
          p = q / (2 + below(1000));
          break;
        case 3:
          p = 1 + below(pow10(1 + static_cast<unsigned>(round) % d));
          break;
        default:
          p = 1 + below(1000);
          break;
      }
      if (p < 1 || q - p <= 100000) p = q - 100001;
      ASSERT_NO_FATAL_FAILURE(check(p, q));
    }
  }
}

}  // namespace
}  // namespace grador
