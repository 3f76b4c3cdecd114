// prune_gen: writes the tables of the pruned direct search (a C++ header) and
// proves, class by class, every claim the tables make.
//
// # What a table claims
//
// The direct search keeps the first candidate with the longest step length
// len(). A candidate x need not be measured when an earlier candidate y has
// len(y) >= len(x): then x cannot be the first longest. A tier of the tables
// is a wheel M = 2^K * 3^J, a reach D and a sorted list of open residues. Its
// claim: for every residue r mod M that is prime to 6 and not open there is a
// d, even, 2 <= d <= D, with r - d prime to 6, such that every x == r (mod M)
// with x >= 2M and x - d >= 2M satisfies len(x - d) >= len(x).
//
// # Why a claim holds
//
// Write T for one step (v / 3 when 3 | v, else v / 2 when v is even, else
// v + 1; no step from 1) and len(v) for the steps from v to 1.
//
// (1) Meeting walks. If T^a(x) = T^b(y) = z with b >= a, then
//     len(y) = b + len(z) >= a + len(z) = len(x).
//
// (2) A class walked symbolically. For x = M t + r (0 <= r < M, t an integer)
//     keep the value as a form m t + c with m = 2^k 3^j and c >= 0, starting
//     at (M, r). While the form decides the next step, take it:
//       - j > 0 and 3 | c: 3 divides every value of the form: (m/3, c/3);
//       - j > 0, 3 does not divide c, k > 0: no value is a multiple of 3, and
//         every value is even when c is even: (m/2, c/2), else odd: (m, c+1);
//       - otherwise (j = 0, or k = 0 with the value not a multiple of 3) the
//         step depends on t and the symbolic walk stops.
//     m >= 1 and c >= 0 throughout, so every value of every form is >= t.
//     Hence for t >= 2 no value on the way is 1, each step is really taken,
//     and the a-th form (m_a, c_a) is exactly T^a(x) = m_a t + c_a. This is
//     the bound that values stay large enough: x >= 2M gives t >= 2.
//
// (3) The pair. y = x - d = M t' + r' with r' = (r - d) mod M and
//     t' = t - delta, delta = (r' - (r - d)) / M >= 0. The forms of y's walk
//     (m'_b, c'_b) in t' read, in t, (m'_b, c'_b - m'_b delta), valid for
//     t' >= 2, that is y >= 2M. When some pair of forms is the same pair of
//     integers, m_a = m'_b and c_a = c'_b - m'_b delta, with b >= a, the
//     values T^a(x) and T^b(y) are equal for every t, and (1) gives the claim
//     for every x of the class with x >= 2M and y >= 2M.
//
// (4) Refinement. The residues are tried over a chain of wheels, each
//     dividing the next. A claim proved mod M_i holds for every subclass
//     mod M_n (a subset, and x >= 2 M_n >= 2 M_i); so only the residues left
//     open are split into their subclasses at the next wheel. The open list
//     of a tier is what remains open at its last wheel.
//
// # How the search uses it
//
// With Start >= 2 * (the largest wheel), a candidate x >= Start + D of a
// residue not open in the tier has y = x - d >= Start: y is prime to 6 and in
// the range, so a candidate itself (every number prime to 6 from Start to End
// is one in a range wider than 10), earlier than x, and at least as long.
// Candidates below Start + (the smallest reach) are all measured.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;

// A Form is the value m * t + c of the symbolic walk.
struct Form {
  i64 m, c;
};

// Writes the forms of a walk from (M, r), M = 2^k 3^j, up to the first
// undecided step: out[0] is (M, r). Returns how many. There are at most 2(k +
// j) + 1 forms: each step that keeps m (the increment) is followed by one that
// divides it.
int forms(i64 m, int k, int j, i64 c, Form* out) {
  int n = 0;
  for (;;) {
    out[n++] = Form{m, c};
    if (j == 0) return n;
    if (c % 3 == 0) {
      m /= 3;
      c /= 3;
      j--;
      continue;
    }
    if (k == 0) return n;
    if (c % 2 == 0) {
      m /= 2;
      c /= 2;
      k--;
    } else {
      c++;
    }
  }
}

struct Wheel {
  int k, j;
  i64 size() const {
    i64 m = 1;
    for (int i = 0; i < k; i++) m *= 2;
    for (int i = 0; i < j; i++) m *= 3;
    return m;
  }
};

constexpr int most_forms = 2 * (16 + 16) + 1;

// Finds the smallest d that proves the class r mod wheel with reach, by (2)
// and (3); 0 when none does.
i64 proof(const Wheel& w, i64 r, i64 reach) {
  const i64 M = w.size();
  Form xs[most_forms], ys[most_forms];
  int nx = forms(M, w.k, w.j, r, xs);
  for (i64 d = 2; d <= reach; d += 2) {
    i64 s = r - d, delta = 0;
    if (s < 0) {
      delta = (-s + M - 1) / M;
      s += delta * M;
    }
    if (s % 3 == 0) continue;  // y must be prime to 6: d even keeps it odd
    int ny = forms(M, w.k, w.j, s, ys);
    // m never grows along a walk, so the forms of equal m are found by
    // merging the two lists on m.
    int a = 0;
    for (int b = 0; b < ny; b++) {
      i64 m = ys[b].m, c = ys[b].c - m * delta;
      while (a < nx && xs[a].m > m) a++;
      for (int i = a; i < nx && i <= b && xs[i].m == m; i++)
        if (xs[i].c == c) return d;
    }
  }
  return 0;
}

struct Tier {
  std::vector<Wheel> chain;  // each wheel divides the next
  i64 reach;
  std::vector<i64> open;  // residues mod the last wheel, sorted
  std::vector<i64> tried;
};

void build(Tier& t) {
  std::vector<i64> open;
  i64 prev = 0;
  for (const Wheel& w : t.chain) {
    if (w.k < 1 || w.j < 1 || 2 * (w.k + w.j) + 1 > most_forms || w.k > 20 || w.j > 12) {
      std::fprintf(stderr, "prune_gen: wheel 2^%d 3^%d is outside what the proofs handle\n", w.k, w.j);
      std::exit(1);
    }
    const i64 M = w.size();
    std::vector<i64> cand;
    if (prev == 0) {
      for (i64 r = 1; r < M; r += 2)
        if (r % 3 != 0) cand.push_back(r);
    } else {
      if (M % prev != 0) {
        std::fprintf(stderr, "prune_gen: wheel %lld does not divide %lld\n", static_cast<long long>(prev),
                     static_cast<long long>(M));
        std::exit(1);
      }
      for (i64 r : open)
        for (i64 q = 0; q < M / prev; q++) cand.push_back(r + q * prev);
    }
    open.clear();
    for (i64 r : cand)
      if (proof(w, r, t.reach) == 0) open.push_back(r);
    t.tried.push_back(static_cast<i64>(cand.size()));
    prev = M;
  }
  std::sort(open.begin(), open.end());
  t.open = open;
}

// Lists the tiers by reach. Each reach starts where the one before ends; the
// wheels grow with the reach because long proofs need long decided walks.
std::vector<Tier> tiers() {
  const std::vector<Wheel> chain = {{6, 3}, {7, 4}, {8, 4}, {9, 5}, {10, 5}, {11, 6}, {12, 7}};
  auto upto = [&](std::ptrdiff_t n) { return std::vector<Wheel>(chain.begin(), chain.begin() + n); };
  return {
      {upto(3), 16, {}, {}},   {upto(3), 64, {}, {}},   {upto(4), 256, {}, {}},
      {upto(5), 1024, {}, {}}, {upto(7), 4096, {}, {}},
  };
}

bool write_tables(const char* path, const std::vector<Tier>& ts) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "prune_gen: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::fprintf(f,
               "// Generated by prune_gen (src/search/gen/prune_gen.cpp), which proves every\n"
               "// claim made here; see there. Do not edit.\n"
               "#pragma once\n\n#include <cstdint>\n\n#include \"search/prune_tier.hpp\"\n\n"
               "namespace grador::prune {\n\n");
  for (std::size_t i = 0; i < ts.size(); i++) {
    const Tier& t = ts[i];
    std::fprintf(f, "// Reach %lld, wheel %lld: %zu residues open of %lld prime to 6 (tried per wheel:",
                 static_cast<long long>(t.reach), static_cast<long long>(t.chain.back().size()), t.open.size(),
                 static_cast<long long>(t.chain.back().size() / 3));
    for (i64 n : t.tried) std::fprintf(f, " %lld", static_cast<long long>(n));
    std::fprintf(f, ").\ninline constexpr std::uint32_t open%zu[] = {", i);
    for (std::size_t n = 0; n < t.open.size(); n++)
      std::fprintf(f, "%s%lld,", n % 12 == 0 ? "\n    " : " ", static_cast<long long>(t.open[n]));
    std::fprintf(f, "\n};\n\n");
  }
  std::fprintf(f, "inline constexpr Tier tiers[] = {\n");
  for (std::size_t i = 0; i < ts.size(); i++)
    std::fprintf(f, "    {%lld, %lld, open%zu, %zu},\n", static_cast<long long>(ts[i].chain.back().size()),
                 static_cast<long long>(ts[i].reach), i, ts[i].open.size());
  std::fprintf(f, "};\n\n}  // namespace grador::prune\n");
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "prune_gen: cannot write %s: %s\n", path, std::strerror(errno));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    if (std::printf("usage: prune_gen OUTPUT\nWrites the pruned direct search's tables to OUTPUT, a C++ header.\n") <
            0 ||
        std::fflush(stdout) != 0)
      return 1;
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: prune_gen OUTPUT\n");
    return 2;
  }
  std::vector<Tier> ts = tiers();
  for (std::size_t i = 0; i < ts.size(); i++) {
    build(ts[i]);
    // An empty list would be an empty array, which C++ does not have.
    if (ts[i].open.empty() || (i > 0 && ts[i].reach <= ts[i - 1].reach)) {
      std::fprintf(stderr, "prune_gen: tier %zu has no open residue or does not reach past the one before\n", i);
      return 1;
    }
  }
  return write_tables(argv[1], ts) ? 0 : 1;
}
