// The suite generator: its random numbers against the published algorithms,
// the suite it writes read back and checked on GMP for what each test is meant
// to cover, and grador-gen as a process.
#include "suite-gen/gen.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "reference.hpp"
#include "suite-gen/rng.hpp"
#include "tests-file/suite.hpp"

namespace grador {
namespace {

const std::string gen_exe = GRADOR_GEN_EXE;
// This is 10^45 - 1, the greatest number with 45 digits. Its prefixes build the numbers just
// below: 44 nines and an 8 make 10^45 - 2.
const std::string top(45, '9');

// A test as the file holds it: the comment line above it and the line.
struct Line {
  // The numbers stay text because 45 digits fit no built-in integer, and because the length of
  // start serves as its digit count.
  std::string comment, start, end;
};

// The tests of a TESTS text read plainly, each with the comment just above.
std::vector<Line> lines_of(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string previous;
  // previous = line also runs after continue, which is how a comment line is remembered. If a test
  // had no comment, its comment field would hold whatever line came before, and
  // DefaultCoversEveryClass would notice the missing "# ".
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Line l;
    fields >> l.start >> l.end;
    l.comment = previous;
    lines.push_back(l);
  }
  return lines;
}

// The name does not clash with the namespace in suite::parse, because lookup before :: ignores
// functions.
std::string suite(const gen::Options& o) {
  std::string why;
  std::string text = gen::suite_text(o, &why);
  EXPECT_EQ(why, "");
  return text;
}

// The class of a range by its width on GMP: 0 narrow, 1 direct, 2 constructive.
int class_of(const Line& l) {
  // GMP takes the base from the prefix of the text, so the lines must have no leading zeros, which
  // would mean octal. Widths 10 and 11 fall into classes 0 and 1, widths 100000 and 100001 into 1
  // and 2.
  mpz_class w = mpz_class(l.end) - mpz_class(l.start);
  return w <= 10 ? 0 : w <= 100000 ? 1 : 2;
}

// The first outputs of xoshiro256** seeded with splitmix64, from the
// algorithms' published definitions (computed apart from this code).
TEST(Rng, FirstOutputsAreTheAlgorithms) {
  // Seed 0 is a case of its own: xoshiro256** gives nothing but zeros from an all-zero state, so
  // the seed has to go through splitmix64 first.
  const struct {
    std::uint64_t seed;
    std::uint64_t out[3];
  } rows[] = {
      {0, {0x99ec5f36cb75f2b4u, 0xbf6e1f784956452au, 0x1a5f849d4933e6e0u}},
      {1, {0xb3f2af6d0fc710c5u, 0x853b559647364ceau, 0x92f89756082a4514u}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("seed " + std::to_string(row.seed));
    gen::Rng rng(row.seed);
    for (std::uint64_t want : row.out) EXPECT_EQ(rng.next(), want);
  }
}

TEST(Rng, BelowStaysBelowAndRejectsTheUnevenTail) {
  // n = 2^63 + 1: 2^64 mod n = 2^63 - 1, so outputs below that are drawn
  // again; every result is below n.
  const struct {
    const char* name;
    std::uint64_t n;
  } rows[] = {{"1", 1}, {"2", 2}, {"10", 10}, {"2^63 + 1", (std::uint64_t{1} << 63) + 1}, {"2^64 - 1", UINT64_MAX}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Two generators with one seed run side by side: rng through below, plain with the rejection
    // replayed by hand. One draw too many or too few in below would shift every later comparison.
    gen::Rng rng(7), plain(7);
    // 0 - n wraps to 2^64 - n, so this is 2^64 mod n without a wider type. For n = 10 it is 6:
    // outputs 0 to 5 are dropped, and the 2^64 - 6 left divide evenly by 10. For n = 1 or 2 it is
    // 0 and nothing is dropped.
    const std::uint64_t skip = (0 - row.n) % row.n;
    for (int i = 0; i < 1000; i++) {
      std::uint64_t r = rng.below(row.n), p;
      do p = plain.next();
      while (p < skip);
      EXPECT_LT(r, row.n);
      EXPECT_EQ(r, p % row.n);
    }
  }
  // Each of ten values about a tenth of the time.
  gen::Rng rng(3);
  std::map<std::uint64_t, int> seen;
  // The standard deviation of each count is about 95 (the root of 100000 * 0.1 * 0.9), so a margin
  // of 500 is more than five of them. The seed is fixed, so the outcome does not vary between
  // runs.
  for (int i = 0; i < 100000; i++) seen[rng.below(10)]++;
  // A value that was not drawn has no entry in the map, and the loop below would pass over it in
  // silence.
  ASSERT_EQ(seen.size(), 10u);
  for (const auto& [v, n] : seen) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(n, 10000, 500);
  }
}

TEST(Suite, SameSeedSameBytesAndPinnedLines) {
  gen::Options o;
  const std::string a = suite(o), b = suite(o);
  EXPECT_EQ(a, b);
  gen::Options other = o;
  other.seed = 2;
  // Without this, a generator that ignored its seed would pass the comparison above.
  EXPECT_NE(suite(other), a);

  // The header, the fixed tests by their definition, and the first drawn
  // test: with seed 1, Start's digit count is 1 + below(45) = 23 and its
  // digits follow (worked out apart from this code from the algorithms).
  EXPECT_EQ(a.substr(0, a.find('\n')),
            "# grador-gen --seed 1 --count 16 --digits 1-45 --kinds narrow,direct,constructive");
  // The newlines at both ends make each entry match a whole line, so "1 11" is not found inside "1
  // 110". The ranges ending at the top have widths 1, 10, 100000 and 100001; for example, 999999 -
  // 899999 = 100000 in the last six digits.
  for (const std::string& line :
       {std::string("\n1 2\n"), std::string("\n1 11\n"), std::string("\n1 100001\n"), "\n1 " + top + "\n",
        "\n" + top.substr(0, 44) + "8 " + top + "\n", "\n" + top.substr(0, 43) + "89 " + top + "\n",
        "\n" + top.substr(0, 39) + "899999 " + top + "\n", "\n" + top.substr(0, 39) + "899998 " + top + "\n",
        "\n1" + std::string(44, '0') + " " + top + "\n", std::string("\n17915903 17916903\n"),
        std::string("\n17915904 17916904\n"), std::string("\n20312691810131951075770 20312691810131951075780\n")}) {
    SCOPED_TRACE(line);
    EXPECT_NE(a.find(line), std::string::npos);
  }
}

TEST(Suite, DefaultCoversEveryClass) {
  const std::string text = suite(gen::Options{});
  std::istringstream in(text);
  suite::Parsed p = suite::parse(in);
  ASSERT_EQ(p.error, "");
  const std::vector<Line> lines = lines_of(text);
  // The plain reader and the real parser must see the same number of tests, or the checks below
  // would speak of other lines than the grader reads.
  ASSERT_EQ(lines.size(), p.tests.size());

  std::set<int> classes;
  std::set<std::size_t> digits;
  std::set<mpz_class> widths;
  std::map<int, int> short_of_best;  // class -> tests where simple answers fall short
  bool start1 = false, top_start = false, top_end = false;
  for (const Line& l : lines) {
    SCOPED_TRACE(l.start + " " + l.end);
    ASSERT_EQ(l.comment.rfind("# ", 0), 0u) << "each test has its comment";
    mpz_class s(l.start), e(l.end);
    ASSERT_TRUE(1 <= s && s <= e && e <= mpz_class(top));
    classes.insert(class_of(l));
    digits.insert(l.start.size());
    widths.insert(e - s);
    start1 |= s == 1;
    top_start |= l.start == top.substr(0, 44) + "8";  // 10^45 - 2, the narrowest range at the top
    top_end |= l.end == top;
    // The comment claims that simple answers fall short, and the reference search checks it:
    // Start, End and the greatest odd number up to End must each have fewer steps than the best.
    if (l.comment.find("steps short") != std::string::npos) {
      // If the range is a single even number, odd lies below it: 8 to 8 gives 7. That is why odd
      // is compared with s before it is used.
      mpz_class found, odd = e % 2 == 0 ? mpz_class(e - 1) : e;
      unsigned best = e - s <= 100000 ? ref::direct(s, e, &found) : ref::constructive(s, e, &found);
      EXPECT_LT(ref::steps(s), best);
      EXPECT_LT(ref::steps(e), best);
      if (odd >= s) {
        EXPECT_LT(ref::steps(odd), best);
      }
      short_of_best[class_of(l)]++;
    }
  }
  EXPECT_EQ(classes, (std::set<int>{0, 1, 2}));
  // Digit counts are those of Start. Together the tests must reach each length from 1 to 45.
  for (std::size_t d = 1; d <= 45; d++) EXPECT_TRUE(digits.count(d)) << d << " digits";
  // These widths sit on both sides of the class limits, 10 | 11 and 100000 | 100001, where an
  // error of one would change the class.
  for (unsigned w : {1u, 10u, 11u, 100000u, 100001u}) EXPECT_TRUE(widths.count(w)) << "width " << w;
  EXPECT_TRUE(start1);
  EXPECT_TRUE(top_start);
  EXPECT_TRUE(top_end);
  // The counts add up to 16, the default --count seen in the pinned header. Changing that default
  // or the order of the kinds can move them.
  EXPECT_EQ(short_of_best, (std::map<int, int>{{0, 6}, {1, 5}, {2, 5}}));
}

TEST(Suite, OptionsChooseDigitsAndKinds) {
  const struct {
    const char* name;
    unsigned lo, hi;
    bool narrow, direct, constructive;
    unsigned count;
  } rows[] = {
      {"20 digits, direct", 20, 20, false, true, false, 4},
      {"1 to 3 digits, narrow and constructive", 1, 3, true, false, true, 5},
      {"45 digits, constructive", 45, 45, false, false, true, 2},
      {"1 digit, narrow, no drawn tests", 1, 1, true, false, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gen::Options o;
    o.min_digits = row.lo;
    o.max_digits = row.hi;
    o.narrow = row.narrow;
    o.direct = row.direct;
    o.constructive = row.constructive;
    o.count = row.count;
    const std::string text = suite(o);
    std::istringstream in(text);
    ASSERT_EQ(suite::parse(in).error, "");
    // Drawn tests are told from fixed ones by " short" in the comment. A fixed test with that word
    // would upset the count.
    unsigned drawn = 0;
    for (const Line& l : lines_of(text)) {
      SCOPED_TRACE(l.start + " " + l.end);
      // Only Start is held to the digit limits, since End cannot always be: with Start 1 and a
      // width of 100001, End is 100002 and has six digits, although the row asks for at most
      // three.
      EXPECT_GE(l.start.size(), row.lo);
      EXPECT_LE(l.start.size(), row.hi);
      const int c = class_of(l);
      EXPECT_TRUE((c == 0 && row.narrow) || (c == 1 && row.direct) || (c == 2 && row.constructive));
      drawn += l.comment.find(" short") != std::string::npos;
    }
    EXPECT_EQ(drawn, row.count);
  }
}

TEST(Options, ParsedOrRefused) {
  const std::string digits = "--digits takes A or A-B with 1 <= A <= B <= 45, not ";
  const std::string kinds = "--kinds takes a comma-separated list of narrow, direct and constructive, not ";
  // The number ending in 615 is 2^64 - 1 and is accepted; the next one must be refused, not
  // wrapped to 0. An error for --digits quotes the whole value, one for --kinds only the item at
  // fault, hence '' for "narrow,,direct".
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } rows[] = {
      {{}, ""},
      {{"--seed", "18446744073709551615"}, ""},
      {{"--seed=0", "--count=0", "--digits=45", "--kinds=direct"}, ""},
      {{"--digits", "1-45", "--kinds", "constructive,narrow"}, ""},
      {{"--seed", "18446744073709551616"},
       "--seed takes a whole number from 0 to 2^64 - 1, not '18446744073709551616'"},
      {{"--seed", "-1"}, "--seed takes a whole number from 0 to 2^64 - 1, not '-1'"},
      {{"--seed", ""}, "--seed takes a whole number from 0 to 2^64 - 1, not ''"},
      {{"--count", "10001"}, "--count takes a whole number from 0 to 10000, not '10001'"},
      {{"--count"}, "--count needs a value"},
      {{"--digits", "0"}, digits + "'0'"},
      {{"--digits", "46"}, digits + "'46'"},
      {{"--digits", "9-8"}, digits + "'9-8'"},
      {{"--digits", "3-"}, digits + "'3-'"},
      {{"--digits", "1-2-3"}, digits + "'1-2-3'"},
      {{"--kinds", "wide"}, kinds + "'wide'"},
      {{"--kinds", "narrow,,direct"}, kinds + "''"},
      {{"--kinds", "narrow,"}, kinds + "''"},
      {{"--kinds", ""}, kinds + "''"},
      {{"--help=1"}, "--help takes no value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"suite.txt"}, "takes no operand, not 'suite.txt'"},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(gen::parse_options(row.args).error, row.error);
  }
  // The table above compares error texts alone, so the parsed values are checked here, with both
  // ways of giving a value mixed.
  gen::Parsed p = gen::parse_options({"--seed=42", "--count", "3", "--digits", "5-7", "--kinds", "narrow"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.seed, 42u);
  EXPECT_EQ(p.options.count, 3u);
  EXPECT_EQ(p.options.min_digits, 5u);
  EXPECT_EQ(p.options.max_digits, 7u);
  // All three kinds are on by default, so naming one must also switch the others off.
  EXPECT_TRUE(p.options.narrow && !p.options.direct && !p.options.constructive);
}

TEST(Program, ArgumentsToOutput) {
  gen::Options o;
  o.seed = 5;
  o.count = 2;
  // The expected output comes from the generator called in-process with the same options, so the
  // program must add nothing to it and lose nothing. In the third row the later --seed wins.
  const std::string seed5 = suite(o);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;         // exact
    std::string err_prefix;  // the start of standard error
  } rows[] = {
      {{"--seed", "5", "--count", "2"}, 0, seed5, ""},
      {{"--count=2", "--seed=5"}, 0, seed5, ""},
      {{"--seed", "1", "--seed", "5", "--count", "2"}, 0, seed5, ""},
      {{"--digits", "0"},
       2,
       "",
       "grador-gen: --digits takes A or A-B with 1 <= A <= B <= 45, not '0'\nTry 'grador-gen --help' for more "
       "information.\n"},
      {{"--kinds", "none"}, 2, "", "grador-gen: --kinds takes a comma-separated list"},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const std::string& a : row.args) name += a + " ";
    SCOPED_TRACE(name);
    proc::Outcome r = proc::run(gen_exe, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    // Only the start is compared, and an empty prefix matches anything. Successful rows therefore
    // need the exact check that follows.
    EXPECT_EQ(r.err.substr(0, row.err_prefix.size()), row.err_prefix);
    if (row.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
  proc::Outcome help = proc::run(gen_exe, {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so this means "begins with".
  EXPECT_EQ(help.out.rfind("usage: grador-gen [options]", 0), 0u);
  for (const char* option : {"--seed N", "--count K", "--digits A[-B]", "--kinds LIST"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(Program, FullOutputIsAFailure) {
  for (const char* what : {"the suite", "the usage"}) {
    SCOPED_TRACE(what);
    std::vector<std::string> args;
    if (std::string(what) == "the usage") args = {"--help"};
    // On Linux, writes to /dev/full fail for lack of space. With buffered output the error may
    // show only at the flush, so the program has to check that before it reports success.
    proc::Outcome r = proc::run(gen_exe, args, {}, 60, {}, "/dev/full");
    // Exit 1 separates a failed write from a refused option, which exits 2. With 0, a cut-off
    // suite would pass for a whole one.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("grador-gen: cannot write ") + what + ": No space left on device\n");
  }
}

}  // namespace
}  // namespace grador
