#include "search/search.hpp"

#include <cassert>

#include "long/wide.hpp"
#include "search/memo.hpp"

namespace grador {

card search(Long p, Long q, Long* res) {
  if (q - p <= Long(direct_width)) return direct(p, q, res);
  return constructive(p, q, res);
}

namespace {

// The longest of the numbers measured so far, and the first of them that
// long: best stays Start until a number beats its length (0 only for 1).
struct Longest {
  wide::Memo& memo;
  wide::Wide best;
  card r = 0;
  void measure(const wide::Wide& x) {
    card t = memo.steps(x);
    if (t > r) {
      r = t;
      best = x;
    }
  }
};

// Measures every number of x..end.
void measure_every(Longest& l, wide::Wide x, const wide::Wide& end) {
  while (wide::cmp(x, end) <= 0) {
    l.measure(x);
    wide::inc(x);
  }
}

// The prelude measures at most x, x + 1 and x + 2 before the loop.
static_assert(narrow_width >= 2 && narrow_width < direct_width);

// Measures x and the numbers after it up to the first one prime to 6, and
// from there on the numbers of x..end prime to 6. Precondition: end - x >
// narrow_width, which keeps the prelude inside the range.
void measure_prime_to_6(Longest& l, wide::Wide x, const wide::Wide& end) {
  if ((x.w[0] & 1) == 0) {
    l.r = l.memo.steps(x);
    l.best = x;
    wide::inc(x);
  }
  wide::u64 d = wide::mod3(x);
  if (d == 0) {
    l.measure(x);
    wide::inc(x);
    d++;
  }
  if ((x.w[0] & 1) == 0) {
    l.measure(x);
    wide::inc(x);
    d++;
  }
  // Now x is prime to 6, and d is 1 when x == 1 (mod 6), 0 when x == 5.
  d %= 2;
  while (wide::cmp(x, end) <= 0) {
    l.measure(x);
    wide::inc(x);
    wide::inc(x);
    if (d != 0) {
      wide::inc(x);
      wide::inc(x);
    }
    d ^= 1;
  }
}

}  // namespace

card memo_direct(Long p, Long q, Long* res) {
  assert(!p.iszero() && p <= q);
  wide::Memo& memo = wide::memo();
  memo.clear();
  const wide::Wide x = wide::to_wide(p), end = wide::to_wide(q);
  Longest l{memo, x};
  if (q - p <= Long(narrow_width))
    measure_every(l, x, end);
  else
    measure_prime_to_6(l, x, end);
  *res = wide::to_long(l.best);
  return l.r;
}

}  // namespace grador
