// An example strategy: measures the first thousand numbers of the range (all
// of a narrower one) and answers with the first of the longest.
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
  grador::Long x = range->start, best = x;
  grador::card longest = x.len();
  for (int i = 1; i < 1000 && x < range->end; i++) {
    x++;
    if (grador::card len = x.len(); len > longest) {
      longest = len;
      best = x;
    }
  }
  std::cout << best << '\n';
  return 0;
}
