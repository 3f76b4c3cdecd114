// A Range is the range a grading is about, as it comes in from outside.
#pragma once

#include <optional>
#include <string_view>

#include "long/long.hpp"

namespace grador {

struct Range {
  Long start;
  Long end;
};

// Reads Start and End as given on the command line: they make a range when
// both are digit strings that fit a Long (at most Long::max_digits
// significant digits) and Start is not 0, whose step length is undefined.
// Start may exceed End (then no answer lies in the range).
std::optional<Range> range_of(std::string_view start, std::string_view end);

// States that rule in words, for messages about a range that breaks it.
inline constexpr std::string_view range_rule = "Start and End must be numbers of at most 45 digits, Start at least 1";

}  // namespace grador
