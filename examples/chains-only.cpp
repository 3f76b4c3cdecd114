// An example strategy: the constructive idea alone, on every range. A number
// c * 2^j + 1 with c an odd multiple of 3 and j >= 1 is odd and 1 (mod 3), so
// two steps take it to c * 2^(j-1) + 1: its step length is that of c + 1 plus
// 2j. For j from the largest down, the largest such number not above End;
// the first one at least Start is the answer, Start when none is (a narrow
// range may hold no such number). It never measures Start's neighbours, and
// on a narrow or direct range a number it does not build may be longer.
#include <iostream>
#include <string>
#include <vector>

#include "long_ops.hpp"
#include "verdict/range.hpp"

int main() {
  std::string start, end;
  if (!(std::cin >> start >> end)) return 1;
  std::optional<grador::Range> range = grador::range_of(start, end);
  if (!range || range->end < range->start) {
    std::cout << start << '\n';
    return 0;
  }
  using grador::Long;
  // halves[j] = floor((End - 1) / 2^j), down to 0.
  Long e = range->end;
  e--;
  std::vector<Long> halves{e};
  while (!halves.back().iszero()) halves.push_back(half(halves.back()));
  for (std::size_t j = halves.size(); j-- > 0;) {
    // The largest c <= halves[j] with c = 3 (mod 6): c * 2^j + 1 <= End.
    const Long& h = halves[j];
    if (h < Long(3)) continue;
    const unsigned r2 = h.even() ? 0 : 1, r3 = mod3(h);
    const unsigned r6 = (4 * r3 + 3 * r2) % 6;  // h mod 6, from h mod 2 and h mod 3
    Long member = h - Long((r6 + 3) % 6);
    for (std::size_t i = 0; i < j; i++) member *= 2;
    member++;
    if (member >= range->start) {
      std::cout << member << '\n';
      return 0;
    }
  }
  std::cout << range->start << '\n';
  return 0;
}
