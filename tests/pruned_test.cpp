// The pruned direct search against the plain one, which measures every
// candidate, and the pruning's claim itself: every candidate it skips has an
// earlier candidate at least as long.
#include "search/pruned.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "long/steps.hpp"
#include "long/wide.hpp"
#include "long_ops.hpp"
#include "reference.hpp"
#include "search/search.hpp"

namespace grador {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int scale = 8;  // the sanitizers make each step length ~10x dearer
#else
constexpr int scale = 1;
#endif

// A random number of exactly n digits.
std::string digits_of(int n, std::mt19937_64& gen) {
  std::string s(static_cast<std::size_t>(n), '0');
  for (char& c : s) c = static_cast<char>('0' + gen() % 10);
  if (s[0] == '0') s[0] = static_cast<char>('1' + gen() % 9);
  return s;
}

Long plus(Long a, card d) {
  for (card i = 0; i < d; i++) a++;
  return a;
}

// The plain search's candidates of p..q, from its rule alone: every number
// when q - p <= 10, else every number up to the first one prime to 6, then
// the numbers prime to 6.
// Each with its offset from Start.
struct Candidate {
  Long x;
  card offset;
};
std::vector<Candidate> candidates(Long p, const Long& q) {
  std::vector<Candidate> out;
  bool narrow = q - p <= Long(10), lead = true;
  for (card offset = 0; p <= q; p++, offset++) {
    bool prime_to_6 = !p.even() && mod3(p) != 0;
    if (prime_to_6) lead = false;
    if (narrow || lead || prime_to_6) out.push_back(Candidate{p, offset});
  }
  return out;
}

void expect_same_search(const Long& p, const Long& q) {
  Long got(0), want(0);
  card got_len = direct(p, q, &got);
  card want_len = memo_direct(p, q, &want);
  EXPECT_EQ(got_len, want_len);
  EXPECT_EQ(got, want);
}

// Widths at the narrow limit, at the reaches of the tables' tiers (16, 64,
// 256, 1024, 4096) and up to the widest direct range.
const card widths[] = {10, 11, 12, 15, 16, 17, 63, 64, 65, 300, 1023, 1024, 1025, 4095, 4096, 4097, 20000, 100000};

TEST(PrunedSearch, AgreesWithThePlainSearchAtEveryDigitCount) {
  std::mt19937_64 gen(1213);
  for (int n = 1; n <= Long::max_digits; n++) {
    for (card width : widths) {
      if (width >= 20000 && (n % scale != 0)) continue;
      for (int round = 0; round < (width >= 20000 ? 1 : 3); round++) {
        Long p(digits_of(n, gen)), q = plus(p, width);
        SCOPED_TRACE(testing::Message() << p << " + " << width);
        expect_same_search(p, q);
      }
    }
  }
}

TEST(PrunedSearch, AgreesWithGmpOnWideRanges) {
  // The plain search is itself checked against GMP; this closes the loop on
  // a few ranges the pruned search takes.
  std::mt19937_64 gen(1214);
  for (int n : {8, 9, 19, 20, 27, 38, 45}) {
    mpz_class p(digits_of(n, gen));
    if (p < ref::value(pruned_floor())) p += ref::value(pruned_floor());
    mpz_class q = p + 5000 * (n == 45 ? 20 / scale : 1);
    SCOPED_TRACE(p.get_str() + ".." + q.get_str());
    ASSERT_TRUE(pruned_applies(ref::make(p), ref::make(q)));
    mpz_class want;
    unsigned want_len = ref::direct(p, q, &want);
    Long got(0);
    EXPECT_EQ(direct(ref::make(p), ref::make(q), &got), want_len);
    EXPECT_EQ(ref::value(got), want);
  }
}

// One step on a value below 2^192, taken plainly. Precondition: x > 1.
wide::Wide step(wide::Wide x) {
  if (wide::mod3(x) == 0) {
    // Long division by 3, 32 bits at a time.
    wide::u64 rem = 0;
    for (int i = 2; i >= 0; i--) {
      wide::u64 hi = (rem << 32) | (x.w[i] >> 32);
      rem = hi % 3;
      wide::u64 lo = (rem << 32) | (x.w[i] & 0xFFFFFFFFu);
      rem = lo % 3;
      x.w[i] = ((hi / 3) << 32) | (lo / 3);
    }
  } else if ((x.w[0] & 1) == 0) {
    x.w[0] = (x.w[0] >> 1) | (x.w[1] << 63);
    x.w[1] = (x.w[1] >> 1) | (x.w[2] << 63);
    x.w[2] >>= 1;
  } else {
    wide::inc(x);
  }
  return x;
}

bool is_one(const wide::Wide& x) { return x.w[0] == 1 && x.w[1] == 0 && x.w[2] == 0; }

struct WideHash {
  std::size_t operator()(const wide::Wide& x) const {
    return std::hash<wide::u64>()(x.w[0] ^ (x.w[1] * 0x9E3779B97F4A7C15ull) ^ (x.w[2] * 0xC2B2AE3D27D4EB4Full));
  }
};
struct WideEq {
  bool operator()(const wide::Wide& a, const wide::Wide& b) const { return wide::cmp(a, b) == 0; }
};

// The claim the tables make, checked on whole ranges. Every candidate of
// Start..End that the pruned search does not measure
//  - has an earlier candidate whose length is at least its own, so it is not
//    the first longest (what the result needs), and
//  - is beaten the way the tables' proofs beat it: the walk of an earlier
//    candidate y >= Start meets its walk at a value reached in at least as
//    many steps from y as from x, within the first `prefix` steps (a proof's
//    walks are decided for at most 2 * (12 + 7) + 1 forms) and with
//    x - y <= 4096 (the largest reach; the walks of the last 4096 to 8191
//    numbers are kept). This one fails when a proof leans on a y below
//    Start, which the first rarely shows.
// The measured numbers are candidates, in increasing order. Since the
// measured set of Start..End' is that of Start..End cut at End' (checked
// too), this covers every range from each Start tried up to the End tried.
void expect_skips_only_beaten(const Long& p, const Long& q) {
  constexpr int prefix = 40;
  constexpr card reach = 4096;
  std::vector<Candidate> cand = candidates(p, q);
  std::vector<Long> measured = pruned_measured(p, q);
  ASSERT_FALSE(measured.empty());
  EXPECT_EQ(measured.front(), p);
  std::size_t m = 0;
  card longest = 0;  // over the candidates before the current one
  std::size_t skipped = 0;
  // Each value on the first steps of an earlier candidate's walk, with the
  // most steps any earlier candidate took to reach it: met[g % 2] for the
  // candidates at offsets g * reach .. (g + 1) * reach - 1.
  std::unordered_map<wide::Wide, int, WideHash, WideEq> met[2];
  card generation = 0;
  for (const auto& [x, offset] : cand) {
    if (offset / reach != generation) {
      generation = offset / reach;
      met[generation % 2].clear();
    }
    wide::Wide w = wide::to_wide(x);
    card len = wide::steps(w);
    wide::Wide walk[prefix];
    int n = 0;
    for (wide::Wide v = w; n < prefix; v = step(v)) {
      walk[n++] = v;
      if (is_one(v)) break;
    }
    if (m < measured.size() && measured[m] == x) {
      m++;
    } else {
      ASSERT_TRUE(m == measured.size() || x < measured[m]) << measured[m] << " is not a candidate";
      ASSERT_GE(longest, len) << x << " is skipped, but no earlier candidate is as long";
      bool beaten = false;
      for (int a = 0; a < n && !beaten; a++) {
        for (const auto& g : met) {
          auto it = g.find(walk[a]);
          beaten = beaten || (it != g.end() && it->second >= a);
        }
      }
      ASSERT_TRUE(beaten) << x << " is skipped, but no earlier candidate's walk meets its walk";
      skipped++;
    }
    longest = std::max(longest, len);
    for (int b = 0; b < n; b++) {
      auto [it, fresh] = met[generation % 2].try_emplace(walk[b], b);
      if (!fresh) it->second = std::max(it->second, b);
    }
  }
  EXPECT_EQ(m, measured.size()) << "measured numbers beyond the candidates";
  for (card cut : {11u, 15u, 16u, 17u, 1024u, 4095u, 4096u, 4097u, 30000u}) {
    Long q2 = plus(p, cut);
    if (q2 > q) continue;
    std::vector<Long> part = pruned_measured(p, q2);
    std::size_t k = static_cast<std::size_t>(std::upper_bound(measured.begin(), measured.end(), q2) - measured.begin());
    EXPECT_EQ(part, std::vector<Long>(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(k)))
        << "cut at Start + " << cut;
  }
  if (q - p >= Long(100000)) {
    // The point of the tables: few candidates left to measure.
    EXPECT_LT(measured.size() * 50, cand.size());
  }
  EXPECT_EQ(skipped + measured.size(), cand.size());
}

TEST(PrunedSearch, SkipsOnlyCandidatesBeatenByEarlierOnes) {
  std::mt19937_64 gen(1215);
  for (int n = 8; n <= Long::max_digits; n++) {
    if (n % scale != 0) continue;
    for (int round = 0; round < 2; round++) {
      Long p(digits_of(n, gen));
      if (p < pruned_floor()) p = plus(pruned_floor(), static_cast<card>(gen() % 1000));
      // The widest range at every fifth digit count, else ranges of 5000:
      // every tier's zone, and past them the largest wheel's table.
      Long q = plus(p, round == 0 && n % 5 == 0 ? 100000 : 5000);
      SCOPED_TRACE(testing::Message() << p << ".." << q);
      expect_skips_only_beaten(p, q);
    }
  }
}

TEST(PrunedSearch, SkipsOnlyBeatenCandidatesNearTheReaches) {
  // Where a tier's zone starts, a proof's y may be Start itself: many Starts,
  // each range just past a reach.
  std::mt19937_64 gen(1216);
  for (int round = 0; round < 400 / scale; round++) {
    Long p(digits_of(8 + static_cast<int>(gen() % 38), gen));
    if (p < pruned_floor()) p = plus(pruned_floor(), static_cast<card>(gen() % 1000));
    const card ends[] = {20, 70, 260, 1030, 4100};
    Long q = plus(p, ends[round % 5 == 4 ? 4 : gen() % 4]);
    SCOPED_TRACE(testing::Message() << p << ".." << q);
    expect_skips_only_beaten(p, q);
  }
}

// x mod m, m >= 1.
wide::u64 mod(const wide::Wide& a, wide::u64 m) {
  wide::u128 r = a.w[2] % m;
  r = ((r << 64) | a.w[1]) % m;
  r = ((r << 64) | a.w[0]) % m;
  return static_cast<wide::u64>(r);
}

bool open_in(const prune::Tier& t, wide::u64 r) {
  return std::binary_search(t.open, t.open + t.count, static_cast<std::uint32_t>(r));
}

TEST(PrunedTables, AreSortedResiduesPrimeTo6WithTheFloorAboveTwiceEachWheel) {
  std::span<const prune::Tier> tiers = pruned_tiers();
  ASSERT_FALSE(tiers.empty());
  for (std::size_t k = 0; k < tiers.size(); k++) {
    const prune::Tier& t = tiers[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(t.wheel % 6, 0u);
    EXPECT_GE(pruned_floor(), Long(2 * t.wheel));
    if (k > 0) {
      EXPECT_GT(t.reach, tiers[k - 1].reach);
    }
    for (std::uint32_t i = 0; i < t.count; i++) {
      ASSERT_LT(t.open[i], t.wheel);
      ASSERT_TRUE(t.open[i] % 2 == 1 && t.open[i] % 3 != 0) << t.open[i];
      if (i > 0) {
        ASSERT_LT(t.open[i - 1], t.open[i]);
      }
    }
  }
}

// The tables' claim, from the walks themselves: for numbers x of residues not
// open in a tier, some even d <= reach gives y = x - d prime to 6 whose walk
// meets x's walk after at least as many steps (within the first 40).
TEST(PrunedTables, EveryClosedResidueIsBeatenWithinItsReach) {
  std::mt19937_64 gen(1217);
  constexpr int prefix = 40;
  for (const prune::Tier& t : pruned_tiers()) {
    SCOPED_TRACE(testing::Message() << "reach " << t.reach);
    for (int sample = 0; sample < 40 / scale;) {
      // Some x just above the floor, most of up to 45 digits.
      Long base = sample % 4 == 0 ? plus(pruned_floor(), t.reach) : Long(digits_of(20 + sample % 26, gen));
      wide::Wide x = wide::to_wide(base);
      for (wide::u64 k = gen() % t.wheel; k > 0; k--) wide::inc(x);
      wide::u64 r = mod(x, t.wheel);
      if (r % 2 == 0 || r % 3 == 0 || open_in(t, r)) continue;
      sample++;
      // x's first values with their steps, in a small open-addressed set.
      struct Slot {
        wide::Wide v;
        int a = -1;
      };
      Slot xs[128];
      auto slot = [](const wide::Wide& u) { return static_cast<std::size_t>((u.w[0] * 0x9E3779B97F4A7C15ull) >> 57); };
      wide::Wide v = x;
      for (int a = 0; a < prefix && !is_one(v); a++, v = step(v)) {
        std::size_t i = slot(v);
        while (xs[i].a >= 0) i = (i + 1) % 128;
        xs[i] = Slot{v, a};
      }
      auto steps_to = [&](const wide::Wide& u) {
        for (std::size_t i = slot(u); xs[i].a >= 0; i = (i + 1) % 128)
          if (wide::cmp(xs[i].v, u) == 0) return xs[i].a;
        return -1;
      };
      bool beaten = false;
      wide::Wide y = x;
      for (std::uint32_t d = 1; d <= t.reach && !beaten; d++) {
        // y = x - d (x is far above reach).
        if (y.w[0]-- == 0 && y.w[1]-- == 0) y.w[2]--;
        if (d % 2 != 0 || wide::mod3(y) == 0) continue;
        wide::Wide u = y;
        for (int b = 0; b < prefix && !beaten && !is_one(u); b++, u = step(u)) {
          int a = steps_to(u);
          beaten = a >= 0 && a <= b;
        }
      }
      ASSERT_TRUE(beaten) << wide::to_long(x) << " (residue " << r << ") is not beaten within " << t.reach;
    }
  }
}

// The search measures every candidate the tables leave open: below Start +
// the first reach all of them, and from each reach on those whose residue is
// open in that tier. Checked around each reach, from many Starts.
TEST(PrunedSearch, MeasuresEveryCandidateTheTablesLeaveOpen) {
  std::mt19937_64 gen(1218);
  std::span<const prune::Tier> tiers = pruned_tiers();
  const card widest = tiers.back().reach + 40;
  for (int round = 0; round < 3000 / scale; round++) {
    Long p(digits_of(8 + static_cast<int>(gen() % 38), gen));
    if (p < pruned_floor()) p = plus(pruned_floor(), static_cast<card>(gen() % 100000));
    Long q = plus(p, widest);
    std::vector<Long> measured = pruned_measured(p, q);
    std::vector<wide::Wide> have;
    for (const Long& m : measured) have.push_back(wide::to_wide(m));
    auto is_measured = [&](const wide::Wide& x) {
      return std::binary_search(have.begin(), have.end(), x,
                                [](const wide::Wide& a, const wide::Wide& b) { return wide::cmp(a, b) < 0; });
    };
    wide::Wide x = wide::to_wide(p);
    for (card offset = 0; offset <= widest; offset++, wide::inc(x)) {
      std::size_t k = 0;
      while (k < tiers.size() && tiers[k].reach <= offset) k++;
      // Only near the start and near each reach, where a zone's edge lies.
      bool near = offset < tiers[0].reach;
      for (const prune::Tier& t : tiers) near = near || (offset + 8 >= t.reach && offset < t.reach + 8);
      if (!near || x.w[0] % 2 == 0 || wide::mod3(x) == 0) continue;
      bool needed = k == 0 || open_in(tiers[k - 1], mod(x, tiers[k - 1].wheel));
      if (needed) {
        ASSERT_TRUE(is_measured(x)) << "Start " << p << " + " << offset;
      }
    }
  }
}

TEST(PrunedSearch, FallbackEdges) {
  const Long floor = pruned_floor();
  const Long top(std::string(Long::max_digits, '9'));
  struct Row {
    const char* what;
    Long p;
  };
  const Row rows[] = {
      {"floor - 2", floor - Long(2)}, {"floor - 1", floor - Long(1)}, {"floor", floor},
      {"floor + 1", plus(floor, 1)},  {"floor + 5", plus(floor, 5)},
  };
  for (const Row& row : rows) {
    for (card width : widths) {
      if (width == 100000 && scale > 1) continue;
      Long q = plus(row.p, width);
      SCOPED_TRACE(testing::Message() << row.what << " + " << width);
      EXPECT_EQ(pruned_applies(row.p, q), row.p >= floor && width > 10);
      expect_same_search(row.p, q);
      if (pruned_applies(row.p, q) && width <= 4097) expect_skips_only_beaten(row.p, q);
    }
  }
  // At the top of the 45-digit numbers, where the walk passes End.
  for (card width : widths) {
    Long p = top - Long(width);
    SCOPED_TRACE(testing::Message() << "top - " << width);
    expect_same_search(p, top);
    if (width > 10 && width <= 4097) expect_skips_only_beaten(p, top);
  }
}

}  // namespace
}  // namespace grador
