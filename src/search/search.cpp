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

// The prelude below measures at most x, x + 1 and x + 2 before the loop.
static_assert(narrow_width >= 2 && narrow_width < direct_width);

// Measures x and the numbers after it up to the first one prime to 6, and
// moves x there: 1 when x == 1 (mod 6), 0 when x == 5. Precondition: the
// range from x is wider than narrow_width, which keeps these inside it.
template <class Measure>
wide::u64 measure_up_to_prime_to_6(wide::Wide& x, Measure& measure) {
  if ((x.w[0] & 1) == 0) {
    measure();
    wide::inc(x);
  }
  wide::u64 d = wide::mod3(x);
  if (d == 0) {
    measure();
    wide::inc(x);
    d++;
  }
  if ((x.w[0] & 1) == 0) {
    measure();
    wide::inc(x);
    d++;
  }
  return d % 2;
}

}  // namespace

card memo_direct(Long p, Long q, Long* res) {
  assert(!p.iszero() && p <= q);
  wide::Memo& memo = wide::memo();
  memo.clear();

  wide::Wide x = wide::to_wide(p);
  const wide::Wide end = wide::to_wide(q);
  // Start is the best until a number beats its length (0 only for 1..1).
  wide::Wide best = x;
  card r = 0;
  auto measure = [&] {
    card t = memo.steps(x);
    if (t > r) {
      r = t;
      best = x;
    }
  };

  if (q - p <= Long(narrow_width)) {
    while (wide::cmp(x, end) <= 0) {
      measure();
      wide::inc(x);
    }
  } else {
    // From the first number prime to 6 on, only those: x + 4 after one that
    // is 1 (mod 6), x + 2 after one that is 5.
    for (wide::u64 d = measure_up_to_prime_to_6(x, measure); wide::cmp(x, end) <= 0; d ^= 1) {
      measure();
      wide::inc(x);
      wide::inc(x);
      if (d != 0) {
        wide::inc(x);
        wide::inc(x);
      }
    }
  }
  *res = wide::to_long(best);
  return r;
}

}  // namespace grador
