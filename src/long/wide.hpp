// Wide is the binary form of a Long, in which the step process runs fast.
#pragma once

#include <cstdint>

#include "long/long.hpp"

namespace grador::wide {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// A Wide is a natural number below 2^192 in three 64-bit limbs: w[0] + w[1] *
// 2^64 + w[2] * 2^128. Every Long (below 10^54 < 2^180) has one; there is no
// normal form to keep, the limbs simply are the value.
struct Wide {
  u64 w[3];
};

inline u64 hi64(u128 a) { return static_cast<u64>(a >> 64); }
inline u64 lo64(u128 a) { return static_cast<u64>(a); }

inline int cmp(const Wide& a, const Wide& b) {
  for (int i = 2; i >= 0; i--)
    if (a.w[i] != b.w[i]) return a.w[i] > b.w[i] ? 1 : -1;
  return 0;
}

// Precondition: the value is below 2^192 - 1.
inline void inc(Wide& a) {
  if (++a.w[0] != 0) return;
  if (++a.w[1] != 0) return;
  ++a.w[2];
}

inline bool is_zero(const Wide& a) { return (a.w[0] | a.w[1] | a.w[2]) == 0; }

// Gives a + b. Precondition: the sum is below 2^192.
inline Wide plus(Wide a, u64 b) {
  u128 s = static_cast<u128>(a.w[0]) + b;
  a.w[0] = static_cast<u64>(s);
  if ((s >> 64) != 0 && ++a.w[1] == 0) ++a.w[2];
  return a;
}

// Gives a - b. Precondition: a >= b.
inline Wide minus(Wide a, u64 b) {
  if (a.w[0] < b && a.w[1]-- == 0) a.w[2]--;
  a.w[0] -= b;
  return a;
}

inline u64 mod3(const Wide& a) {
  // 2^64 == 1 (mod 3), so the value is the sum of its limbs mod 3.
  return (a.w[0] % 3 + a.w[1] % 3 + a.w[2] % 3) % 3;
}

Wide to_wide(const Long& a);
Long to_long(const Wide& a);

}  // namespace grador::wide
