// This header defines the scalar types of the grader and the limb product.
#pragma once

#include <cassert>
#include <cstdint>

namespace grador {

using card = std::uint32_t;  // a limb, a tick count, a step length
using word = std::uint16_t;  // a limb count
using byte = std::uint8_t;   // a small counter

inline constexpr card base = 1000000000;  // the limb base, 10^9

// A card64 holds the product of two cards split at base: hi * base + lo == a *
// b, lo < base.
struct card64 {
  card lo;
  card hi;
};

// Precondition: a < base, so that hi fits a card.
constexpr card64 mul(card a, card b) {
  assert(a < base);
  std::uint64_t p = static_cast<std::uint64_t>(a) * b;
  return {static_cast<card>(p % base), static_cast<card>(p / base)};
}

static_assert(mul(base - 1, ~card{0}).hi == 4294967290u && mul(base - 1, ~card{0}).lo == 705032705u);

}  // namespace grador
