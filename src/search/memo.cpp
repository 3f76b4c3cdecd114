#include "search/memo.hpp"

#include <cassert>
#include <cstring>

#include "long/walk.hpp"

namespace grador::wide {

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
  if (is_zero(x)) return 0;  // without assertions: 0 would halve forever
  // The walk keeps the values it met before it ran into a known one, with the
  // steps taken to reach each: each one's own length is the total less those
  // steps.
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

}  // namespace grador::wide
