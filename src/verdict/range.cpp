/*
 * Checks that both strings fit before building a Long from either, then rejects a zero start.
 */
#include "verdict/range.hpp"

namespace grador {

std::optional<Range> range_of(std::string_view start, std::string_view end) {
  if (!fits(start) || !fits(end)) return std::nullopt;
  Range r{Long(start), Long(end)};
  if (r.start.iszero()) return std::nullopt;
  return r;
}

}  // namespace grador
