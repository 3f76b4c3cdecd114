#include "search/pruned.hpp"

#include <algorithm>
#include <cassert>

#include "long/wide.hpp"
#include "search/memo.hpp"
#include "search/prune_tables.hpp"
#include "search/search.hpp"

namespace grador {
namespace {

using wide::u128;
using wide::u64;
using wide::Wide;

constexpr std::uint32_t largest_wheel() {
  std::uint32_t m = 0;
  for (const prune::Tier& t : prune::tiers) m = std::max(m, t.wheel);
  return m;
}
constexpr u64 floor_value = 2 * u64{largest_wheel()};
static_assert(floor_value < base, "the floor is one limb");

// Each tier starts where the one before ends.
constexpr bool reaches_grow() {
  for (std::size_t i = 1; i < std::size(prune::tiers); i++)
    if (prune::tiers[i].reach <= prune::tiers[i - 1].reach) return false;
  return prune::tiers[0].reach > 3;  // the leading numbers lie below it
}
static_assert(reaches_grow());

// Gives a mod m, for m >= 1.
u64 mod(const Wide& a, u64 m) {
  u128 r = a.w[2] % m;
  r = ((r << 64) | a.w[1]) % m;
  r = ((r << 64) | a.w[0]) % m;
  return static_cast<u64>(r);
}

Wide lesser(const Wide& a, const Wide& b) { return wide::cmp(a, b) <= 0 ? a : b; }

// Calls f on each x in lo..hi whose residue is open in t, in increasing order.
template <class F>
void scan(const prune::Tier& t, const Wide& lo, const Wide& hi, F& f) {
  if (t.count == 0) return;
  const u64 r = mod(lo, t.wheel);
  Wide period = minus(lo, r);  // a multiple of the wheel
  std::uint32_t i = static_cast<std::uint32_t>(std::lower_bound(t.open, t.open + t.count, r) - t.open);
  for (;;) {
    if (i == t.count) {
      period = plus(period, t.wheel);
      i = 0;
    }
    Wide x = plus(period, t.open[i]);
    if (wide::cmp(x, hi) > 0) return;
    f(x);
    i++;
  }
}

// Calls f on every candidate of p..q that is not proved beaten, in increasing
// order (see pruned_direct). Precondition: pruned_applies(p, q).
template <class F>
void visit(const Wide& p, const Wide& q, F&& f) {
  const std::size_t n = std::size(prune::tiers);
  // Below the first reach the candidates are those of the plain search: every
  // number up to the first one prime to 6 and then the numbers prime to 6.
  const Wide first_end = lesser(q, plus(p, prune::tiers[0].reach - 1));
  Wide x = p;
  u64 m6 = mod(p, 6);
  bool lead = true;
  for (;;) {
    bool prime_to_6 = m6 == 1 || m6 == 5;
    if (prime_to_6) lead = false;
    if (lead || prime_to_6) f(x);
    if (wide::cmp(x, first_end) == 0) break;
    wide::inc(x);
    m6 = m6 == 5 ? 0 : m6 + 1;
  }
  // From Start + reach on, a residue not open in a tier is beaten by a
  // candidate x - d with d <= reach, so x - d >= Start.
  for (std::size_t k = 0; k < n; k++) {
    const Wide lo = plus(p, prune::tiers[k].reach);
    if (wide::cmp(lo, q) > 0) break;
    const Wide hi = k + 1 < n ? lesser(q, plus(p, prune::tiers[k + 1].reach - 1)) : q;
    scan(prune::tiers[k], lo, hi, f);
  }
}

}  // namespace

std::span<const prune::Tier> pruned_tiers() { return prune::tiers; }

Long pruned_floor() { return Long(static_cast<card>(floor_value)); }

bool pruned_applies(const Long& p, const Long& q) { return q - p > Long(narrow_width) && p >= pruned_floor(); }

card pruned_direct(Long p, Long q, Long* res) {
  assert(pruned_applies(p, q));
  wide::Memo& memo = wide::memo();
  memo.clear();
  const Wide start = wide::to_wide(p);
  Wide best = start;
  card r = 0;
  visit(start, wide::to_wide(q), [&](const Wide& x) {
    card t = memo.steps(x);
    if (t > r) {
      r = t;
      best = x;
    }
  });
  *res = wide::to_long(best);
  return r;
}

std::vector<Long> pruned_measured(const Long& p, const Long& q) {
  assert(pruned_applies(p, q));
  std::vector<Long> out;
  visit(wide::to_wide(p), wide::to_wide(q), [&](const Wide& x) { out.push_back(wide::to_long(x)); });
  return out;
}

card direct(Long p, Long q, Long* res) {
  if (pruned_applies(p, q)) return pruned_direct(p, q, res);
  return memo_direct(p, q, res);
}

}  // namespace grador
