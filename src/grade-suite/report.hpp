// The results of grade-suite: a table a test a line and the total, or the
// same as tab-separated rows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace grador::suite {

struct Result {
  int number = 0;  // 1, 2, ... in the order of the tests file
  std::string start, end;
  int score = 0;
  std::string time;     // GRADOR's time field, possibly empty
  std::string verdict;  // GRADOR's verdict, or "Time limit exceeded"
  std::string status;   // how the program ended: "0", "exit 3", "signal 11", "time limit"
};

// A long number as its first and last digits around "...", so that a table
// of 45-digit ranges stays readable: at most 15 characters.
std::string shorten(const std::string& number);

// The table: a header, a row a test (a range whose Start is long shows as
// Start +width), then "Total: S / 10*N".
void print_table(std::ostream& out, const std::vector<Result>& results);
// A header, a row a test with the numbers whole, then a total row.
void print_tsv(std::ostream& out, const std::vector<Result>& results);

}  // namespace grador::suite
