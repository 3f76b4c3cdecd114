// The generator's random numbers are the same on every machine for the same
// seed.
#pragma once

#include <cstdint>

namespace grador::gen {

// The generator is xoshiro256** (Blackman and Vigna, 2018) over 64-bit words,
// its state the first four outputs of splitmix64 started at the seed, as the
// authors recommend. Nothing here depends on the platform: only 64-bit unsigned
// arithmetic, which C++ defines modulo 2^64.
//
// Representation: s_ is xoshiro256**'s state; never all zero (splitmix64's
// outputs of four consecutive counters are never all zero).
class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  // Returns the next 64-bit output.
  std::uint64_t next();

  // Draws a number in 0..n-1, each equally likely: outputs below 2^64 mod n are
  // drawn again, so the rest, a whole multiple of n in count, reduce evenly
  // mod n. Precondition: n >= 1.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t s_[4];
};

}  // namespace grador::gen
