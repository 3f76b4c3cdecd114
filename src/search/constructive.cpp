// The constructive search works on the binary form of the numbers.
//
// For k >= 1 let c = 3 * (2k - 1), an odd multiple of 3, and t_j = c * 2^j + 1.
// Each t_j with j >= 1 is odd and 1 (mod 3), so its first step adds 1, giving
// 2 * t_(j-1), which is even and 2 (mod 3), so its second step halves it:
//   len(t_j) == len(t_0) + 2j, t_0 = 6k - 2.
// So a chain's longest member not above End is c * 2^j + 1 with the largest j
// for which it fits, and its length costs one step length, of t_0, plus 2j.
//
// Level n takes k = floor((Start - 1) / (3 * 2^(n+1))) + 1, for n from
// floor(log2(floor((End - 1) / 3))) down to 1. The first level whose chain's
// largest member not above End is at least Start ends the search, and that
// member is the answer unless Start or Start + 1 is as long or longer.
//
// Every chain starts below End: with M = 3 * 2^(n+1),
//   c * 2^n = M * floor((Start - 1) / M) + M / 2 <= Start - 1 + 3 * 2^n,
// so t_0 = c + 1 <= (Start - 1) / 2 + 4 < End for n >= 1.
//
// Each level is two shifts, a remainder by 3, a product and three comparisons
// on three 64-bit limbs. The whole search takes three step lengths (Start,
// Start + 1, the chain kept) and up to ~150 levels, each far cheaper than a
// step length (the README's performance section gives what grador_bench
// measures).
#include <cassert>

#include "long/steps.hpp"
#include "long/walk.hpp"
#include "long/wide.hpp"
#include "search/search.hpp"

namespace grador {
namespace {

using wide::hi64;
using wide::lo64;
using wide::u128;
using wide::u64;
using wide::Wide;

// Counts the bits of a: the least b with a < 2^b (0 for 0).
int bit_length(const Wide& a) {
  for (int i = 2; i >= 0; i--)
    if (a.w[i] != 0) return 64 * i + 64 - __builtin_clzll(a.w[i]);
  return 0;
}

// Gives floor(a / 2^s). Precondition: 0 <= s < 192.
Wide shr(const Wide& a, int s) {
  assert(s >= 0 && s < 192);
  const int q = s / 64, b = s % 64;
  Wide r{{0, 0, 0}};
  for (int i = 0; i + q < 3; i++) {
    r.w[i] = a.w[i + q] >> b;
    if (b != 0 && i + q + 1 < 3) r.w[i] |= a.w[i + q + 1] << (64 - b);
  }
  return r;
}

// Gives a * 2^s. Precondition: 0 <= s and a * 2^s < 2^192.
Wide shl(const Wide& a, int s) {
  assert(s >= 0 && (s == 0 || bit_length(a) + s <= 192));
  const int q = s / 64, b = s % 64;
  Wide r{{0, 0, 0}};
  for (int i = 2; i >= q; i--) {
    r.w[i] = a.w[i - q] << b;
    if (b != 0 && i - q - 1 >= 0) r.w[i] |= a.w[i - q - 1] >> (64 - b);
  }
  return r;
}

// Gives a * m + d. Precondition: the result is below 2^192.
Wide mul_add(const Wide& a, u64 m, u64 d) {
  Wide r;
  u128 carry = d;
  for (int i = 0; i < 3; i++) {
    u128 p = static_cast<u128>(a.w[i]) * m + carry;
    r.w[i] = lo64(p);
    carry = p >> 64;
  }
  assert(carry == 0);
  return r;
}

// Gives floor(a / 3): a less its remainder is a multiple of 3, divided exactly.
Wide third(Wide a) {
  a = wide::minus(a, wide::mod3(a));
  wide::exact_third(a.w[0], a.w[1], a.w[2]);
  return a;
}

}  // namespace

card constructive(Long p, Long q, Long* res) {
  assert(!p.iszero() && p <= q && q - p > Long(direct_width));
  const Wide start = wide::to_wide(p);
  // e is End - 1: a chain member c * 2^j + 1 is at most End when c * 2^j <= e.
  const Wide e = wide::minus(wide::to_wide(q), 1);
  const Wide p1 = wide::minus(start, 1);

  // Start and Start + 1 are the seeds.
  Wide best = start;
  card m = wide::steps(start);
  Wide next = start;
  wide::inc(next);
  if (card len = wide::steps(next); len > m) {
    m = len;
    best = next;
  }

  // The first level n has 2^n <= floor((End - 1) / 3) < 2^(n+1); End > 100001
  // makes it at least 15.
  int n = bit_length(third(e)) - 1;
  assert(n >= 1);
  for (; n >= 1; n--) {
    // c = 3 * (2k - 1) = 6 * floor(h / 3) + 3 = 2 * (h - h mod 3) + 3, with
    // h = floor((Start - 1) / 2^(n+1)).
    Wide h = shr(p1, n + 1);
    h = wide::minus(h, wide::mod3(h));
    const Wide c = mul_add(h, 2, 3);
    assert(wide::cmp(c, e) <= 0);
    // j is the largest with c * 2^j <= e: c * 2^j has bit_length(c) + j bits.
    int j = bit_length(e) - bit_length(c);
    Wide top = shl(c, j);
    if (wide::cmp(top, e) > 0) top = shl(c, --j);
    wide::inc(top);
    if (wide::cmp(top, start) >= 0) {
      Wide t0 = c;
      wide::inc(t0);
      card len = wide::steps(t0) + 2 * static_cast<card>(j);
      if (len > m) {
        m = len;
        best = top;
      }
      break;
    }
  }
  *res = wide::to_long(best);
  return m;
}

}  // namespace grador
