#include "search/search.hpp"

#include <cassert>

#include "long/wide.hpp"
#include "search/memo.hpp"

namespace grador {

card search(Long p, Long q, Long* res) {
  if (q - p <= Long(direct_width)) return direct(p, q, res);
  return constructive(p, q, res);
}

// The prelude below measures at most p, p + 1 and p + 2 before the loop.
static_assert(narrow_width >= 2 && narrow_width < direct_width);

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
    // A width above narrow_width keeps these first steps inside the range.
    if ((x.w[0] & 1) == 0) {
      r = memo.steps(x);
      best = x;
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
    // Now x is prime to 6, and d is 1 when x == 1 (mod 6), 0 when x == 5.
    d %= 2;
    while (wide::cmp(x, end) <= 0) {
      measure();
      wide::inc(x);
      wide::inc(x);
      if (d != 0) {
        wide::inc(x);
        wide::inc(x);
      }
      d ^= 1;
    }
  }
  *res = wide::to_long(best);
  return r;
}

}  // namespace grador
