// An example program under test that tries hard: reads "Start End" from
// standard input and answers with the number the project's own search finds.
#include <iostream>
#include <string>

#include "search/search.hpp"
#include "verdict/range.hpp"

int main() {
  std::string start, end;
  if (!(std::cin >> start >> end)) return 1;
  std::optional<grador::Range> range = grador::range_of(start, end);
  if (!range || range->end < range->start) {
    std::cout << start << '\n';
    return 0;
  }
  grador::Long found;
  grador::search(range->start, range->end, &found);
  std::cout << found << '\n';
  return 0;
}
