// An example strategy: the largest odd number in the range (End, or End - 1
// when End is even), since an even number's first step only halves it; Start
// when the range holds no odd number.
#include <iostream>
#include <string>

#include "verdict/range.hpp"

int main() {
  std::string start, end;
  if (!(std::cin >> start >> end)) return 1;
  std::optional<grador::Range> range = grador::range_of(start, end);
  if (!range || range->end < range->start) {
    std::cout << start << '\n';
    return 0;
  }
  grador::Long odd = range->end;
  if (odd.even()) odd--;
  std::cout << (odd >= range->start ? odd : range->start) << '\n';
  return 0;
}
