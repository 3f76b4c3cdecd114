// GRADOR and STAMPEL share the tick clock: timer ticks since local midnight, as
// the PC BIOS counts them (about 18.2 a second).
#pragma once

#include <cstddef>
#include <cstdint>

#include "long/scalar.hpp"

namespace grador {

inline constexpr card ticks_per_day = 1573040;

// Gives the tick count at ns nanoseconds after midnight: floor(ns *
// ticks_per_day / (86400 * 10^9)), held to 0..ticks_per_day - 1 (a leap second
// would otherwise reach past the day).
card ticks_at(std::uint64_t ns);

// Reads the tick count now from the local wall clock.
card stampel();

// A StampLine holds the stamp as STAMPEL prints it and a stamp file holds it:
// the count's decimal digits (no leading zero; "0" for 0), then a line feed.
// text holds size bytes, at most 10 digits and the line feed.
struct StampLine {
  char text[11];
  std::size_t size;
};
StampLine stamp_line(card ticks);

}  // namespace grador
