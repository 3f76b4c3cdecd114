/*
 * Checks Long, a number held in limbs of nine decimal digits, first on hand-picked values where a
 * carry, a borrow or the limb count changes, then on random pairs against GMP. Most results are
 * checked twice, for their value and with ref::normal, since the right value in a wrong form could
 * still mislead a later operation. The tests share no state, so they can run in any order.
 */
#include "long/long.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "long_ops.hpp"
#include "reference.hpp"

namespace grador {
namespace {

// Goes through operator<<, so comparing its result tests the printed form rather than the limbs.
std::string str(const Long& a) {
  std::ostringstream o;
  o << a;
  return o.str();
}

std::string nines(int n) { return std::string(static_cast<std::size_t>(n), '9'); }
// The result has n + 1 digits: pow10(45) is the smallest number that fits refuses, nines(45) the
// largest it accepts.
std::string pow10(int n) { return "1" + std::string(static_cast<std::size_t>(n), '0'); }

TEST(LongText, LimbsAndNormalForm) {
  struct Row {
    std::string text;
    std::vector<card> limbs;  // least significant first
  };
  // Digits are grouped in nines from the right, so 123456789012 splits into 123 and 456789012 and
  // the limb 456789012 comes first.
  const Row rows[] = {
      {"0", {0}},
      {"000", {0}},
      {"5", {5}},
      {"000000005", {5}},
      // Leading zeros that reach into a further group add no limb.
      {"0000000005", {5}},
      {"0000000001", {1}},
      {"999999999", {999999999}},
      {"1000000000", {0, 1}},
      {"123456789012", {456789012, 123}},
      {"1000000000000000000", {0, 0, 1}},
      {std::string(1000, '0') + "7", {7}},
      {nines(45), {999999999, 999999999, 999999999, 999999999, 999999999}},
      {pow10(45), {0, 0, 0, 0, 0, 1}},
      {nines(54), {999999999, 999999999, 999999999, 999999999, 999999999, 999999999}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 60));
    Long a(row.text);
    EXPECT_TRUE(ref::normal(a));
    // Stops the test on a wrong count, since the loop below would otherwise ask for limbs that a
    // does not have.
    ASSERT_EQ(static_cast<std::size_t>(a.limbs()), row.limbs.size());
    for (std::size_t i = 0; i < row.limbs.size(); i++)
      EXPECT_EQ(a.limb(static_cast<int>(i)), row.limbs[i]) << "limb " << i;
  }
}

TEST(LongText, IsnumAndFits) {
  struct Row {
    std::string text;
    bool isnum, fits;  // fits: at most 45 significant digits too
  };
  // Leading zeros don't count towards the 45 digits, so a hundred zeros fit. The explicit length 2
  // keeps the NUL after the 5, which a plain literal would lose.
  const Row rows[] = {
      {"0", true, true},
      {"7", true, true},
      {nines(45), true, true},
      {"000" + nines(45), true, true},
      {pow10(45), true, false},
      {nines(46), true, false},
      {std::string(100, '0'), true, true},
      {"", false, false},
      {"-5", false, false},
      {"+5", false, false},
      {"5.0", false, false},
      {"0x10", false, false},
      {"1x", false, false},
      {" 5", false, false},
      {std::string("5\0", 2), false, false},
      {"\xb5", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 60));
    EXPECT_EQ(isnum(row.text), row.isnum);
    EXPECT_EQ(fits(row.text), row.fits);
  }
}

TEST(LongText, CardConstructor) {
  EXPECT_EQ(ref::value(Long(0)), 0);
  EXPECT_EQ(ref::value(Long(100000)), 100000);
  // The largest value this constructor takes; base itself must assert, as BrokenOnesAssert checks.
  EXPECT_EQ(ref::value(Long(base - 1)), base - 1);
  EXPECT_TRUE(ref::normal(Long(0)));
}

TEST(LongCompare, Table) {
  struct Row {
    std::string a, b;
    int cmp;
  };
  // The highest limb decides first: 2000000001 is above 1999999999 although its low limb, 1, is
  // below 999999999.
  const Row rows[] = {
      {"5", "000000005", 0},
      // Written with a leading zero group, 5 is still 5.
      {"0000000005", "999999999", -1},
      {"999999999", "1000000000", -1},
      {"1000000000", "999999999", 1},
      {"0", "0", 0},
      {"123456789012", "123456789011", 1},
      {"123456789011", "123456789012", -1},
      {"2000000001", "1999999999", 1},
      {pow10(45), nines(45), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " vs " + row.b);
    Long a(row.a), b(row.b);
    EXPECT_EQ(cmp(a, b), row.cmp);
    // Holds only if cmp returns exactly -1, 0 or 1, not just some value of the right sign.
    EXPECT_EQ(cmp(b, a), -row.cmp);
    EXPECT_EQ(a == b, row.cmp == 0);
    EXPECT_EQ(a < b, row.cmp < 0);
    EXPECT_EQ(a > b, row.cmp > 0);
    EXPECT_EQ(a <= b, row.cmp <= 0);
    EXPECT_EQ(a >= b, row.cmp >= 0);
  }
}

// One table for the increment and its inverse: x++ gives y, y-- gives x.
TEST(LongIncDec, Table) {
  struct Row {
    std::string x, y;
  };
  // 999999999999999999 carries through two full limbs into a new third one, while 1999999999
  // carries into a limb already there. The last row ends at 54 digits, still within six limbs.
  const Row rows[] = {
      {"0", "1"},
      {"1", "2"},
      {"999999998", "999999999"},
      {"999999999", "1000000000"},
      {"1000000000", "1000000001"},
      {"999999999999999999", "1000000000000000000"},
      {"1999999999", "2000000000"},
      {nines(45), pow10(45)},
      {nines(53), pow10(53)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x + " + 1 == " + row.y);
    Long x(row.x), y(row.y);
    Long up = x;
    up++;
    EXPECT_EQ(up, y);
    EXPECT_TRUE(ref::normal(up));
    EXPECT_EQ(up.limbs(), y.limbs());
    Long down = y;
    down--;
    EXPECT_EQ(down, x);
    EXPECT_TRUE(ref::normal(down));
  }
}

TEST(LongArithmetic, PartTables) {
  // Multiplication by one limb.
  EXPECT_EQ(Long("333333333666666667") * 3, Long("1000000001000000001"));
  // The low limb gives 666666667 * 3 = 2000000001, so 1 stays and 2 carries; the high one gives
  // 999999999 + 2 = 1000000001, whose own carry makes the third limb.
  EXPECT_EQ((Long("333333333666666667") * 3).limbs(), 3);
  EXPECT_EQ(Long(7) * 0, Long(0));
  EXPECT_EQ((Long(7) * 0).limbs(), 1);

  // Subtraction.
  struct Sub {
    std::string a, b, diff;
  };
  // In the first row the low limb borrows, 1000000010 - 999999990 = 20, and the emptied top limb
  // has to go. The third row borrows through a limb that is zero.
  const Sub subs[] = {
      {"1000000010", "999999990", "20"},
      {"1000000005", "7", "999999998"},
      {"1000000000000000000", "1", "999999999999999999"},
      {"123", "123", "0"},
      {pow10(45), "1", nines(45)},
  };
  for (const Sub& s : subs) {
    SCOPED_TRACE(s.a + " - " + s.b);
    Long d = Long(s.a) - Long(s.b);
    EXPECT_EQ(d, Long(s.diff));
    EXPECT_TRUE(ref::normal(d));
  }

  // Halves and thirds, rounding down.
  struct Div {
    std::string x, half, third;
  };
  // A remainder moves down a limb: for a third of 2000000000 the top limb gives 0 and leaves 2,
  // and 2000000000 / 3 gives 666666666 below it.
  const Div divs[] = {
      {"0", "0", "0"},
      {"1", "0", "0"},
      {"2", "1", "0"},
      {"3", "1", "1"},
      {"1000000001", "500000000", "333333333"},
      {"1000000002", "500000001", "333333334"},
      {"2000000000", "1000000000", "666666666"},
      {"3000000000", "1500000000", "1000000000"},
      {"2" + std::string(36, '0'), pow10(36), "666666666666666666666666666666666666"},
      {nines(54), "4" + nines(53), "3" + std::string(53, '3')},
  };
  for (const Div& d : divs) {
    SCOPED_TRACE(d.x);
    Long x(d.x);
    EXPECT_EQ(half(x), Long(d.half));
    EXPECT_TRUE(ref::normal(half(x)));
    EXPECT_EQ(third(x), Long(d.third));
    EXPECT_TRUE(ref::normal(third(x)));
  }

  // Predicates.
  EXPECT_EQ(mod3(Long("1000000002")), 0);
  EXPECT_EQ(mod3(Long(nines(45))), 0);
  // The base leaves 1 modulo 3, so a number and the sum of its limbs leave the same remainder;
  // here that sum is 1.
  EXPECT_EQ(mod3(Long(pow10(45))), 1);
  EXPECT_TRUE(Long("1000000000").even());
  EXPECT_FALSE(Long("1000000001").even());
  EXPECT_TRUE(Long("0000000001").isone());
  // The low limb is 1 here too, so looking at it alone would give the wrong answer.
  EXPECT_FALSE(Long("1000000001").isone());
  EXPECT_FALSE(Long(0).isone());
}

TEST(LongOutput, LowerLimbsAreNineDigits) {
  struct Row {
    std::string in, out;
  };
  // The limbs of the fourth row are 123, 0 and 456: without padding it would print as 1230456.
  const Row rows[] = {
      {"0", "0"},
      {"1000000005", "1000000005"},
      {"0000000005", "5"},
      {"123000000000000000456", "123000000000000000456"},
      {nines(54), nines(54)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(str(Long(row.in)), row.out);
  }
}

TEST(LongPreconditions, BrokenOnesAssert) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out (NDEBUG)";
#endif
  // This style runs the test binary afresh for each death test instead of continuing in a forked
  // copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Long z;
        z--;
      },
      "");
  EXPECT_DEATH(Long(3) - Long(4), "");
  EXPECT_DEATH(
      {
        Long full(nines(54));
        full++;
      },
      "capacity");
  // 10^54 has 55 digits and would need a seventh limb.
  EXPECT_DEATH(Long(pow10(54)), "");
  EXPECT_DEATH(static_cast<void>(Long(base)), "");
}

// Every operation and comparison against GMP on random values.
TEST(LongArithmetic, AgreesWithGmp) {
  ref::Digits digits(20261222);
  const card factors[] = {0, 1, 2, 3, 10, 500000000, base - 1};
  for (int round = 0; round < 4000; round++) {
    std::string sa = digits(), sb = digits();
    SCOPED_TRACE(sa + " , " + sb);
    Long a(sa), b(sb);
    mpz_class va(sa), vb(sb);
    ASSERT_TRUE(ref::normal(a));
    ASSERT_EQ(ref::value(a), va);
    EXPECT_EQ(str(a), va.get_str());

    // The qualifier selects GMP's cmp over the one for Long. GMP promises only the sign, hence the
    // reduction to -1, 0 or 1 below.
    int c = ::cmp(va, vb);
    EXPECT_EQ(cmp(a, b), (c > 0) - (c < 0));
    EXPECT_EQ(a < b, va < vb);
    EXPECT_EQ(a == b, va == vb);

    Long up = a;
    up++;
    EXPECT_EQ(ref::value(up), va + 1);
    EXPECT_TRUE(ref::normal(up));
    // Zero has no predecessor here: decrementing it would assert.
    if (va > 0) {
      Long down = a;
      down--;
      EXPECT_EQ(ref::value(down), va - 1);
      EXPECT_TRUE(ref::normal(down));
    }

    card f = factors[static_cast<std::size_t>(round) % std::size(factors)];
    Long prod = a * f;
    EXPECT_EQ(ref::value(prod), va * f);
    EXPECT_TRUE(ref::normal(prod));

    // Subtraction requires the left operand to be at least the right one, so the pair is ordered
    // first.
    const Long& hi = va >= vb ? a : b;
    const Long& lo = va >= vb ? b : a;
    Long diff = hi - lo;
    EXPECT_EQ(ref::value(diff), abs(va - vb));
    EXPECT_TRUE(ref::normal(diff));

    EXPECT_EQ(ref::value(half(a)), va / 2);
    // GMP's division truncates, which equals rounding down because these values are never
    // negative.
    EXPECT_EQ(ref::value(third(a)), va / 3);
    EXPECT_TRUE(ref::normal(half(a)));
    EXPECT_TRUE(ref::normal(third(a)));
    mpz_class r3 = va % 3;
    EXPECT_EQ(mod3(a), r3.get_ui());
    EXPECT_EQ(a.even(), mpz_even_p(va.get_mpz_t()) != 0);
    EXPECT_EQ(a.isone(), va == 1);
  }
}

TEST(Mul, SplitsAtBase) {
  struct Row {
    card a, b, lo, hi;
  };
  // The second factor may exceed a limb: 999999999 * 4294967295 = 4294967290705032705, so hi is
  // 4294967290, itself above the base, and lo is 705032705.
  const Row rows[] = {
      {0, 0, 0, 0},         {base - 1, base - 1, 1, 999999998}, {base - 1, 4294967295u, 705032705, 4294967290u},
      {500000000, 2, 0, 1}, {123456789, 10, 234567890, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.a) + " * " + std::to_string(r.b));
    card64 p = mul(r.a, r.b);
    EXPECT_EQ(p.lo, r.lo);
    EXPECT_EQ(p.hi, r.hi);
  }
}

}  // namespace
}  // namespace grador
