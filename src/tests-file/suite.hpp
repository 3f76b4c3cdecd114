// The tests file of grade-suite: one test a line, "Start End".
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace grador::suite {

struct Test {
  int line = 0;  // where it stands in the file, from 1
  std::string start;
  std::string end;
};

struct Parsed {
  std::vector<Test> tests;
  std::string error;  // empty when the file is well formed and holds a test
};

// The longest line the file may hold, its line feed not counted.
inline constexpr std::size_t longest_line = 4096;

// Blank lines and lines whose first non-blank character is '#' are skipped.
// Every other line holds exactly two numbers that GRADOR takes as a range:
// digit strings of at most 45 significant digits, Start not 0 and not above
// End. A line longer than longest_line, a UTF-8 byte-order mark, and a file
// with no test at all are errors too. The first fault is the error, with its
// line number.
Parsed parse(std::istream& in);

// The TESTS file at path, "-" meaning standard input, parsed. A file that
// cannot be opened or read is an error as well; every error names the file
// ("standard input" for "-").
Parsed read(const std::string& path);

}  // namespace grador::suite
