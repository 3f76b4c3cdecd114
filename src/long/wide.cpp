#include "long/wide.hpp"

#include <cassert>

namespace grador::wide {

Wide to_wide(const Long& a) {
  Wide r{{0, 0, 0}};
  for (int i = a.limbs() - 1; i >= 0; i--) {
    // r = r * base + limb, 64-bit limb by limb from the bottom.
    u128 carry = a.limb(i);
    for (u64& w : r.w) {
      u128 p = static_cast<u128>(w) * base + carry;
      w = lo64(p);
      carry = p >> 64;
    }
    assert(carry == 0);
  }
  return r;
}

Long to_long(const Wide& a) {
  Wide x = a;
  card limbs[Long::capacity];
  int n = 0;
  do {
    // x = x / base, the remainder becomes the next limb.
    u128 rem = 0;
    for (int i = 2; i >= 0; i--) {
      u128 cur = (rem << 64) | x.w[i];
      x.w[i] = lo64(cur / base);
      rem = cur % base;
    }
    assert(n < Long::capacity);
    limbs[n++] = static_cast<card>(rem);
  } while (!is_zero(x));
  return Long::from_limbs(limbs, n);
}

}  // namespace grador::wide
