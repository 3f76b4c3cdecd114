// The time field of the verdict line gives elapsed ticks as seconds.
#pragma once

#include <cstddef>

#include "long/scalar.hpp"

namespace grador {

// The time field for a number of ticks at 0.055 s each is the seconds as a
// stream prints a double by default, then " s.". The notation follows an
// estimate of the decimal exponent, b * 2466 / 8192 for 2^b <= s < 2^(b+1)
// (lowered when too high): -4..6 gives fixed-point with six digits after the
// point (so from 0.0001 up to 2^24), anything else one digit, a point, six
// digits and an exponent of two digits at least; trailing zeros and a bare
// point are dropped, and zero is "0". time_field writes at most time_field_max
// characters to out and returns their count.
inline constexpr std::size_t time_field_max = 32;
std::size_t time_field(card ticks, char* out);

// Writes the seconds alone, in that format.
std::size_t format_seconds(double s, char* out);

}  // namespace grador
