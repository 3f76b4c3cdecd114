// The stamp file holds the count the harness stored before the program ran.
#pragma once

#include <optional>
#include <string_view>

#include "long/scalar.hpp"

namespace grador {

// Extracts one unsigned count, as a C++ stream reads an unsigned integer whose
// base is taken from its prefix: leading whitespace, an optional + or -, then
// 0x or 0X and hexadecimal digits, 0 and octal digits, or decimal digits.
// Digits accumulate modulo 2^32 and a - negates the result modulo 2^32. It
// gives empty when no digit can be read (no input, letters, "0x" with no
// hexadecimal digit after it, a lone sign).
class CountReader {
 public:
  // Takes the next bytes; returns true once the count has ended.
  bool feed(std::string_view bytes);
  std::optional<card> finish() const;

 private:
  enum class State { space, sign, zero, x, digits, done };
  // Takes one byte before the digits (white space, the sign, a leading 0 and
  // its x): true when it is taken so or ends the count (state_ done), false
  // when it is the first digit in base_ (state_ digits).
  bool before_digits(char c);
  State state_ = State::space;
  bool negative_ = false;
  bool any_digit_ = false;
  card base_ = 10;
  card value_ = 0;
};

std::optional<card> count_of(std::string_view bytes);

// Reads the count in the file at path; empty when it cannot be opened or read
// or holds no number.
std::optional<card> read_stamp(const char* path);

// Counts the ticks from the stamp t1 to the sample t2. A sample below a stamp that is a
// valid count means a midnight passed; anything else wraps modulo 2^32.
card elapsed_ticks(card t1, card t2);

}  // namespace grador
