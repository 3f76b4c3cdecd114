#include "search/search.hpp"

#include <cassert>

#include "search/steps.hpp"

card direct(Long p, Long q, Long* res) {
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

  if (q - p <= Long(10)) {
    while (wide::cmp(x, end) <= 0) {
      measure();
      wide::inc(x);
    }
  } else {
    // The width above 10 keeps these first steps inside the range.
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

card fast(Long p, Long q, Long* res) {
  assert(!p.iszero() && p <= q && q - p > Long(100000));

  // p1 = Start - 1 (1 when Start is 1); q1 = floor((End - 1) / 3).
  Long p1 = p;
  if (!p1.isone()) p1--;
  Long q1 = q;
  if (!q1.isone()) q1--;
  q1 = q1.third();

  // n: the largest exponent with 2^n <= q1.
  int n = 0;
  for (Long deg2(1); deg2 <= q1; deg2 *= 2) n++;
  n--;

  // Start and Start + 1 are the seeds.
  Long tmp = p;
  card m = tmp.len();
  Long tr = tmp;
  tmp++;
  card mm = tmp.len();
  if (mm > m) {
    m = mm;
    tr = tmp;
  }

  for (;;) {
    // k = floor(floor((Start - 1) / 2^(n+1)) / 3) + 1.
    Long k = p1;
    for (int i = 0; i <= n; i++) k = k.half();
    k = k.third();
    k++;

    // The chain starts at 6k - 2; each link t -> 2t - 1 is odd and 1 (mod 3),
    // so the process sends it to 2t and back to t: two steps more per link.
    Long t = k * 2;
    t--;
    t *= 3;
    t++;
    mm = t.len();
    while (t <= q) {
      tmp = t;
      t *= 2;
      t--;
      mm += 2;
    }
    // tmp is the largest link not above End; its length is mm - 2.
    if (tmp >= p) {
      mm -= 2;
      if (mm > m) {
        m = mm;
        tr = tmp;
      }
      break;
    }
    if (--n == 0) break;
  }
  *res = tr;
  return m;
}
