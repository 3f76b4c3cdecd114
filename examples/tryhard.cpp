// An example program under test that tries hard: reads "Start End" from
// standard input and answers with the number the project's own searches find.
#include <iostream>
#include <string>

#include "grador/grade.hpp"
#include "search/search.hpp"

int main() {
  std::string start, end;
  if (!(std::cin >> start >> end)) return 1;
  std::optional<Range> range = range_of(start, end);
  if (!range || range->end < range->start) {
    std::cout << start << '\n';
    return 0;
  }
  Long found;
  if (range->end - range->start <= Long(100000))
    direct(range->start, range->end, &found);
  else
    fast(range->start, range->end, &found);
  std::cout << found << '\n';
  return 0;
}
