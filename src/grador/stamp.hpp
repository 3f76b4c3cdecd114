// The stamp file and the time field of the verdict line.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "long/long.hpp"

// Formatted extraction of one unsigned count, as a C++ stream reads an
// unsigned integer whose base is taken from its prefix: leading whitespace,
// an optional + or -, then 0x or 0X and hexadecimal digits, 0 and octal
// digits, or decimal digits. Digits accumulate modulo 2^32 and a - negates
// the result modulo 2^32. Empty when no digit can be read (no input, letters,
// "0x" with no hexadecimal digit after it, a lone sign).
class CountReader {
 public:
  // Takes the next bytes; returns true once the count has ended.
  bool feed(std::string_view bytes);
  std::optional<card> finish() const;

 private:
  enum class State : unsigned char { space, sign, zero, x, digits, done };
  State state_ = State::space;
  bool negative_ = false;
  bool any_digit_ = false;
  card base_ = 10;
  card value_ = 0;
};

std::optional<card> count_of(std::string_view bytes);

// The count in the file at path; empty when it cannot be opened or read or
// holds no number.
std::optional<card> read_stamp(const char* path);

// Ticks from the stamp t1 to the sample t2. A sample below a stamp that is a
// valid count means a midnight passed; anything else wraps modulo 2^32.
card elapsed_ticks(card t1, card t2);

// The time field for a number of ticks at 0.055 s each: the seconds as a
// stream prints a double by default, then " s.". The notation follows an
// estimate of the decimal exponent, b * 2466 / 8192 for 2^b <= s < 2^(b+1)
// (lowered when too high): -4..6 gives fixed-point with six digits after the
// point (so from 0.0001 up to 2^24), anything else one digit, a point, six
// digits and an exponent of two digits at least; trailing zeros and a bare
// point are dropped, and zero is "0".
// Writes at most time_field_max characters to out and returns their count.
inline constexpr std::size_t time_field_max = 32;
std::size_t time_field(card ticks, char* out);

// The seconds alone, in that format.
std::size_t format_seconds(double s, char* out);
