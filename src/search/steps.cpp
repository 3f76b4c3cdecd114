#include "search/steps.hpp"

#include <cassert>
#include <cstring>

#include "search/search.hpp"

namespace wide {
namespace {

// 3 * inv3 == 1 (mod 2^64). For any x, x * inv3 (mod 2^64) is x / 3 when 3
// divides x, and otherwise lands above max64 / 3: multiplication by inv3 is a
// bijection that maps the multiples of 3 exactly onto 0..max64 / 3.
constexpr u64 inv3 = 0xAAAAAAAAAAAAAAABull;
constexpr u64 third64 = 0x5555555555555555ull;
// The same at 128 bits.
constexpr u128 inv3_128 = (static_cast<u128>(0xAAAAAAAAAAAAAAAAull) << 64) | inv3;
constexpr u128 third128 = (static_cast<u128>(third64) << 64) | third64;

inline u64 hi64(u128 a) { return static_cast<u64>(a >> 64); }
inline u64 lo64(u128 a) { return static_cast<u64>(a); }

inline int ctz128(u128 a) {
  u64 lo = lo64(a);
  return lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(hi64(a));
}

// x / 3 for a multiple x of 3, from the bottom word up (exact division):
// q0 = w0 * inv3 is the low word of the quotient and 3 * q0 == w0 + h * 2^64;
// the words above then hold 3 * (the rest of the quotient) + h.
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

// The step process on x >= 1, in three stages by width: three words, two, one.
// Each round divides out every 3, then every 2 (halving keeps divisibility by
// 3 and dividing by 3 keeps parity, so this counts the same steps as taking
// them one at a time), then adds 1 unless the value is 1. Before each
// increment node(value, steps so far) is asked whether the length of the value
// is known; if it returns true it has set *total and the walk ends.
template <class Node>
card walk(const Wide& x, Node&& node) {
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
    // Odd and not a multiple of 3, so not the largest value: no carry out.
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

bool is_zero(const Wide& x) { return (x.w[0] | x.w[1] | x.w[2]) == 0; }

}  // namespace

Wide to_wide(const Long& a) {
  Wide r{{0, 0, 0}};
  for (int i = a.count - 1; i >= 0; i--) {
    // r = r * base + limb, word by word from the bottom.
    u128 carry = a.arr[i];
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
  Long r(0);
  r.count = 0;
  do {
    // x = x / base, the remainder becomes the next limb.
    u128 rem = 0;
    for (int i = 2; i >= 0; i--) {
      u128 cur = (rem << 64) | x.w[i];
      x.w[i] = lo64(cur / base);
      rem = cur % base;
    }
    assert(r.count < Long::capacity);
    r.arr[r.count++] = static_cast<card>(rem);
  } while (!is_zero(x));
  return r;
}

card steps(const Wide& x) {
  assert(!is_zero(x));
  return walk(x, [](const Wide&, card, card*) { return false; });
}

std::uint32_t Memo::hash(const Wide& x) {
  u64 h = x.w[0] ^ (x.w[1] * 0x9E3779B97F4A7C15ull) ^ (x.w[2] * 0xC2B2AE3D27D4EB4Full);
  h *= 0xFF51AFD7ED558CCDull;
  return static_cast<std::uint32_t>(h >> (64 - bits));
}

bool Memo::find(const Wide& x, card* len) const {
  constexpr u64 low48 = (u64{1} << 48) - 1;
  const Slot& s = table_[hash(x)];
  if (s.w[0] != x.w[0] || s.w[1] != x.w[1] || (s.w[2] & low48) != x.w[2]) return false;
  *len = static_cast<card>(s.w[2] >> 48);
  return true;
}

void Memo::put(const Wide& x, card len) {
  table_[hash(x)] = Slot{{x.w[0], x.w[1], x.w[2] | (static_cast<u64>(len) << 48)}};
}

void Memo::clear() { std::memset(table_, 0, sizeof table_); }

card Memo::steps(const Wide& x) {
  assert(!is_zero(x));
  // The values met before the walk ran into a known one, with the steps taken
  // to reach each: each one's own length is the total less those steps.
  struct Met {
    Wide x;
    card n;
  };
  constexpr int most = 64;
  Met met[most];
  int n_met = 0;

  card total = walk(x, [&](const Wide& v, card n, card* t) {
    // Keys leave the top 16 bits of w[2] free for the length, and a length
    // always fits them: it is far below 2^16 for any value below 2^192.
    if (v.w[2] >> 48 != 0) return false;
    card known;
    if (find(v, &known)) {
      *t = n + known;
      return true;
    }
    if (n_met < most) met[n_met++] = Met{v, n};
    return false;
  });
  for (int k = 0; k < n_met; k++) put(met[k].x, total - met[k].n);
  return total;
}

Memo& memo() {
  static Memo m;
  return m;
}

}  // namespace wide

card Long::len() const {
  assert(!iszero());
  return wide::steps(wide::to_wide(*this));
}

card decimal_len(const Long& x) {
  assert(!x.iszero());
  Long t = x;
  card n = 0;
  while (!t.isone()) {
    while (t.mod3() == 0) {
      t = t.third();
      n++;
    }
    while (t.even()) {
      t = t.half();
      n++;
    }
    if (!t.isone()) {
      t++;
      n++;
    }
  }
  return n;
}
