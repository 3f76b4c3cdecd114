// walk() runs the step process on the binary form as a walk that a caller can
// stop at any node: the one loop behind both steps() and the search's memo.
#pragma once

#include "long/wide.hpp"

namespace grador::wide {

// 3 * inv3 == 1 (mod 2^64). For any x, x * inv3 (mod 2^64) is x / 3 when 3
// divides x, and otherwise lands above max64 / 3: multiplication by inv3 is a
// bijection that maps the multiples of 3 exactly onto 0..max64 / 3.
inline constexpr u64 inv3 = 0xAAAAAAAAAAAAAAABull;
inline constexpr u64 third64 = 0x5555555555555555ull;
// The same holds at 128 bits.
inline constexpr u128 inv3_128 = (static_cast<u128>(0xAAAAAAAAAAAAAAAAull) << 64) | inv3;
inline constexpr u128 third128 = (static_cast<u128>(third64) << 64) | third64;

inline int ctz128(u128 a) {
  u64 lo = lo64(a);
  return lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(hi64(a));
}

// Divides a multiple x of 3 by 3, from the bottom limb up (exact division):
// q0 = w0 * inv3 is the low limb of the quotient and 3 * q0 == w0 + h * 2^64;
// the limbs above then hold 3 * (the rest of the quotient) + h.
inline void exact_third(u64& a, u64& b, u64& c) {
  u64 q0 = a * inv3;
  u64 h = hi64(static_cast<u128>(q0) * 3);
  u128 rest = ((static_cast<u128>(c) << 64) | b) - h;
  rest *= inv3_128;
  a = q0;
  b = lo64(rest);
  c = hi64(rest);
}

// Shifts out the trailing zeros of a non-zero value; returns how many.
inline card shift_out_twos(u64& a, u64& b, u64& c) {
  card n = 0;
  while (a == 0) {
    a = b;
    b = c;
    c = 0;
    n += 64;
  }
  int s = __builtin_ctzll(a);
  if (s != 0) {
    a = (a >> s) | (b << (64 - s));
    b = (b >> s) | (c << (64 - s));
    c >>= s;
  }
  return n + static_cast<card>(s);
}

// Runs the step process on x >= 1 in three stages by width: three limbs, two,
// one. Each round divides out every 3, then every 2 (halving keeps divisibility
// by 3 and dividing by 3 keeps parity, so this counts the same steps as taking
// them one at a time), then adds 1 unless the value is 1. Before each increment
// node(value, steps so far) is asked whether the length of the value is known;
// if it returns true it has set *total and the walk ends.
template <class Node>
inline card walk(const Wide& x, Node&& node) {
  card n = 0;
  card total = 0;
  u64 a = x.w[0], b = x.w[1], c = x.w[2];
  while (c != 0) {
    while (mod3(Wide{{a, b, c}}) == 0) {
      exact_third(a, b, c);
      n++;
    }
    n += shift_out_twos(a, b, c);
    if (c == 0) break;
    if (node(Wide{{a, b, c}}, n, &total)) return total;
    // The value is odd and not a multiple of 3, so not the largest value: the
    // increment carries nothing out.
    if (++a == 0 && ++b == 0) ++c;
    n++;
  }

  u128 y = (static_cast<u128>(b) << 64) | a;
  while (hi64(y) != 0) {
    for (u128 q = y * inv3_128; q <= third128; q = y * inv3_128) {
      y = q;
      n++;
    }
    int s = ctz128(y);
    y >>= s;
    n += static_cast<card>(s);
    if (hi64(y) == 0) break;
    if (node(Wide{{lo64(y), hi64(y), 0}}, n, &total)) return total;
    y++;
    n++;
  }

  u64 z = lo64(y);
  for (;;) {
    for (u64 q = z * inv3; q <= third64; q = z * inv3) {
      z = q;
      n++;
    }
    int s = __builtin_ctzll(z);
    z >>= s;
    n += static_cast<card>(s);
    if (z == 1) return n;
    if (node(Wide{{z, 0, 0}}, n, &total)) return total;
    z++;
    n++;
  }
}

}  // namespace grador::wide
