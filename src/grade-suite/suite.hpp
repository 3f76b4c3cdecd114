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
  std::string error;  // empty when every line was well formed
};

// Blank lines and lines whose first non-blank character is '#' are skipped.
// Every other line holds exactly two numbers that GRADOR takes as a range:
// digit strings of at most 45 significant digits, Start not 0. The first
// line that does not is the error, with its number.
Parsed parse(std::istream& in);

}  // namespace grador::suite
