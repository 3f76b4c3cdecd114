/*
 * Turns the local time of day into nanoseconds, scales that to ticks and formats a count as text.
 */
#include "clock/clock.hpp"

#include <ctime>

namespace grador {

card ticks_at(std::uint64_t ns) {
  __extension__ typedef unsigned __int128 u128;
  constexpr std::uint64_t ns_per_day = 86400ull * 1000000000ull;
  // A day's 8.64e13 ns times ticks_per_day is about 1.36e20, past 64 bits, hence the wider
  // product. Noon gives 786520.
  u128 t = static_cast<u128>(ns) * ticks_per_day / ns_per_day;
  return t < ticks_per_day ? static_cast<card>(t) : ticks_per_day - 1;
}

card stampel() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::uint64_t s = static_cast<std::uint64_t>(local.tm_hour) * 3600 + static_cast<std::uint64_t>(local.tm_min) * 60 +
                    static_cast<std::uint64_t>(local.tm_sec);
  return ticks_at(s * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec));
}

StampLine stamp_line(card ticks) {
  char digits[10];
  std::size_t n = 0;
  // Digits come out lowest first and are copied backwards below; do-while gives zero its one
  // digit.
  do digits[n++] = static_cast<char>('0' + ticks % 10), ticks /= 10;
  while (ticks > 0);
  StampLine line{};
  while (n > 0) line.text[line.size++] = digits[--n];
  line.text[line.size++] = '\n';
  return line;
}

}  // namespace grador
