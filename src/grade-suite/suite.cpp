/*
 * Reads tests line by line, skipping blanks and comments, and stops at the first malformed line.
 */
#include "grade-suite/suite.hpp"

#include <sstream>

#include "verdict/range.hpp"

namespace grador::suite {

Parsed parse(std::istream& in) {
  Parsed p;
  std::string text;
  for (int line = 1; std::getline(in, text); line++) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream fields(text);
    std::string start, end, extra;
    if (!(fields >> start)) continue;  // blank
    if (start[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      p.error = "line " + std::to_string(line) + ": " + why;
      // Dropped so that a faulty file does not yield a partial suite.
      p.tests.clear();
      return p;
    };
    // The third read must fail: "1 10 5" is refused just as "1" is.
    if (!(fields >> end) || (fields >> extra)) return fail("expected two numbers, Start and End");
    if (!grador::range_of(start, end)) return fail(std::string(grador::range_rule));
    p.tests.push_back({line, start, end});
  }
  return p;
}

}  // namespace grador::suite
