#include "tests-file/suite.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "verdict/range.hpp"

namespace grador::suite {

Parsed parse(std::istream& in) {
  Parsed p;
  auto fail = [&](int line, const std::string& why) {
    p.error = "line " + std::to_string(line) + ": " + why;
    p.tests.clear();
    return p;
  };
  int line = 0;
  for (;;) {
    // One line, read no further than one byte past the longest allowed.
    std::string text;
    int c = std::char_traits<char>::eof();
    // get() turns a failed read (a folder, an I/O error) into badbit, which
    // the caller sees, and the end of the input.
    while ((c = in.get()) != std::char_traits<char>::eof() && c != '\n') {
      if (text.size() == longest_line) return fail(line + 1, "longer than " + std::to_string(longest_line) + " bytes");
      text.push_back(static_cast<char>(c));
    }
    if (c == std::char_traits<char>::eof() && text.empty()) break;
    line++;
    if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0)
      return fail(line, "starts with a UTF-8 byte-order mark; save the file without it");
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream fields(text);
    std::string start, end, extra;
    if (!(fields >> start)) continue;  // blank
    if (start[0] == '#') continue;
    if (!(fields >> end) || (fields >> extra)) return fail(line, "expected two numbers, Start and End");
    std::optional<Range> range = range_of(start, end);
    if (!range) return fail(line, std::string(range_rule));
    if (range->end < range->start) return fail(line, "Start is above End");
    p.tests.push_back({line, start, end});
    if (c == std::char_traits<char>::eof()) break;
  }
  if (p.tests.empty()) p.error = "no tests";
  return p;
}

Parsed read(const std::string& path) {
  Parsed p;
  if (path == "-") {
    errno = 0;
    p = parse(std::cin);
    // std::cin reads through stdio, which keeps a read error to itself.
    if (std::cin.bad() || std::ferror(stdin))
      return Parsed{{},
                    "cannot read the tests from standard input" +
                        (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string())};
    if (!p.error.empty()) p.error = "standard input: " + p.error;
    return p;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Parsed{{}, "cannot read " + path + ": " + std::strerror(errno)};
  errno = 0;
  p = parse(in);
  if (in.bad()) return Parsed{{}, "cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "")};
  if (!p.error.empty()) p.error = path + ": " + p.error;
  return p;
}

}  // namespace grador::suite
