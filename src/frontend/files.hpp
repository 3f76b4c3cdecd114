// These read what the judge front ends need from the judge's files.
#pragma once

#include <optional>
#include <string>

#include "verdict/range.hpp"

namespace grador {

// Reads the range that a test's input file holds as its first two
// whitespace-separated tokens; empty, with *why saying what is wrong, when
// the file cannot be read or holds no valid range.
std::optional<Range> range_in_file(const char* path, std::string* why);

}  // namespace grador
