#include "suite-gen/gen.hpp"

#include <algorithm>
#include <cassert>
#include <sstream>
#include <string_view>

#include "cli/cli.hpp"
#include "long/long.hpp"
#include "search/search.hpp"
#include "suite-gen/rng.hpp"
#include "tests-file/suite.hpp"

namespace grador::gen {
namespace {

const std::string top(Long::max_digits, '9');  // 10^45 - 1, the largest Start or End
constexpr unsigned pruned_floor = 17915904;    // the pruned direct search's least Start
constexpr int draws = 64;                      // candidates for each range where simple answers fall short
constexpr card enough_short = 3;               // steps short that end the draws early

// Gives a + b in decimal. Preconditions: both digit strings without leading
// zeros. Long has no sum of two numbers: it holds only the operations the
// grader itself performs, and no grading adds two of them (Long's extra
// arithmetic lives with the tests, which this program does not link), so the
// sum is taken on the digits; the difference below is Long's own.
std::string add(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  // The carry keeps the loop going past the longer number: 999 + 1 gives the digits 0, 0, 0 and
  // then the carry 1, reversed below to 1000.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; i++) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(r.begin(), r.end());
  return r;
}

std::string text(const Long& a) {
  std::ostringstream o;
  o << a;
  return o.str();
}

// Gives a - b in decimal. Precondition: a >= b.
std::string minus(const std::string& a, const std::string& b) {
  Long r(a);
  r -= Long(b);
  return text(r);
}

bool chosen(const Options& o, Kind k) {
  return k == Kind::narrow ? o.narrow : k == Kind::direct ? o.direct : o.constructive;
}

// The order is fixed whatever the order of --kinds, so "constructive,narrow" and
// "narrow,constructive" give the same suite and the same header.
std::vector<Kind> kinds(const Options& o) {
  std::vector<Kind> ks;
  for (Kind k : {Kind::narrow, Kind::direct, Kind::constructive})
    if (chosen(o, k)) ks.push_back(k);
  return ks;
}

// Draws a number of exactly `digits` digits, each digit in turn. One of 45
// digits starts with 1 to 8, so that adding a width of at most 44 digits
// stays within 45.
std::string draw_number(Rng& rng, unsigned digits) {
  std::string s(1, static_cast<char>('1' + rng.below(digits == static_cast<unsigned>(Long::max_digits) ? 8 : 9)));
  for (unsigned i = 1; i < digits; i++) s.push_back(static_cast<char>('0' + rng.below(10)));
  return s;
}

// Draws a width of the kind for a Start of `digits` digits: narrow 1 to 10 (a
// single number leaves nothing to choose), direct 11 to 100000, constructive
// from 100001 up to a number of as many digits as Start (at least 6, at most
// 44), its digit count drawn first. Start + width then stays below 10^45
// (draw_number's 45-digit Starts start with 1 to 8).
std::string draw_width(Rng& rng, Kind kind, unsigned digits) {
  switch (kind) {
    case Kind::narrow:
      return std::to_string(1 + rng.below(narrow_width));
    case Kind::direct:
      // 11 + below(99990) covers 11 to 100000, both ends included.
      return std::to_string(narrow_width + 1 + rng.below(direct_width - narrow_width));
    case Kind::constructive: {
      // A 3-digit Start gives most = 6, so the width has 6 digits; a 45-digit Start gives 44, so
      // the width has 6 to 44.
      const unsigned most = std::min(std::max(6u, digits), static_cast<unsigned>(Long::max_digits) - 1);
      std::string w = draw_number(rng, 6 + static_cast<unsigned>(rng.below(most - 6 + 1)));
      // Strings of equal length compare as numbers do, hence the size test first. The least
      // 6-digit draw, 100000, is still direct, so it becomes 100001.
      if (w.size() == 6 && w <= std::to_string(direct_width)) w = std::to_string(direct_width + 1);
      return w;
    }
  }
  return "0";
}

std::string describe(Kind kind, const std::string& start, const std::string& end) {
  return std::string(name_of(kind)) + ", Start of " + std::to_string(start.size()) +
         (start.size() == 1 ? " digit" : " digits") + ", width " + minus(end, start);
}

// Collects the tests group by group: group() opens one, test() adds to the last one opened, and
// done() closes it, dropping it when nothing passed the filter. test() and done() need an open
// group, since they use groups.back(). The options are held by reference and must outlive the
// Builder.
struct Builder {
  const Options& o;
  std::vector<Group> groups;

  bool takes(Kind k, const std::string& start) const {
    return chosen(o, k) && start.size() >= o.min_digits && start.size() <= o.max_digits;
  }
  void group(std::string title) { groups.push_back({std::move(title), {}}); }
  // Adds the test Start..End, when its kind and Start's digits are chosen.
  void test(const std::string& start, const std::string& end, const std::string& why) {
    // The kind is worked out from the range itself, so the filter and the note agree with the real
    // width whatever the caller meant to draw.
    Kind k = kind_of(start, end);
    if (!takes(k, start)) return;
    std::string note = describe(k, start, end);
    if (!why.empty()) note += ": " + why;
    groups.back().tests.push_back({start, end, k, note});
  }
  void done() {
    if (groups.back().tests.empty()) groups.pop_back();
  }
};

// Tells how far the longest and the shortest of Start, End and the largest odd
// number in the range fall short of the search's best (0 when as long).
struct Shortfall {
  card least, most;
};
// With a best of 12 and lengths 9, 12 and 10 for the three numbers, least is 0 (one of them
// reaches the best) and most is 3. So most > 0 means that some simple answer fails, least > 0 that
// all three do.
Shortfall shortfall(const std::string& start, const std::string& end) {
  Long p(start), q(end), found;
  const card best = search(p, q, &found);
  card longest = std::max(p.len(), q.len()), shortest = std::min(p.len(), q.len());
  Long odd = q;
  if (odd.even()) odd--;
  // A range of a single even number holds no odd one: for 8..8 odd is 7, below Start, and must not
  // count.
  if (odd >= p) {
    longest = std::max(longest, odd.len());
    shortest = std::min(shortest, odd.len());
  }
  return {best > longest ? best - longest : 0, best > shortest ? best - shortest : 0};
}

// Draws a range from a Start of `digits` digits and a width from width(): it
// takes the first of up to `draws` where some simple answer falls short, so
// that no test is one every strategy solves (else the last drawn).
template <class Width>
std::pair<std::string, std::string> draw_range(Rng& rng, unsigned digits, Width width) {
  std::string start, end;
  for (int t = 0; t < draws; t++) {
    // Start is drawn before the width, in a statement of its own, which fixes the order in which
    // the two take random numbers.
    start = draw_number(rng, digits);
    end = add(start, width());
    if (shortfall(start, end).most > 0) break;
  }
  return {start, end};
}

// Draws a digit count for a Start, from min_digits to max_digits.
unsigned draw_digits(Rng& rng, const Options& o) {
  return o.min_digits + static_cast<unsigned>(rng.below(o.max_digits - o.min_digits + 1));
}

const std::string narrow = std::to_string(narrow_width), direct = std::to_string(direct_width),
                  constructive = std::to_string(direct_width + 1);

void least_start(Builder& b) {
  b.group("Start 1, the least Start");
  b.test("1", "2", "the narrowest range with a choice; Start is 0 steps long");
  b.test("1", add("1", narrow), "the widest narrow range from 1");
  b.test("1", add("1", direct), "the widest direct range from 1, below the pruned floor");
  b.test("1", top, "every number there is");
  b.done();
}

void top_end(Builder& b) {
  b.group("The 45-digit top, 10^45 - 1");
  b.test(minus(top, "1"), top, "the narrowest range at the top");
  b.test(minus(top, narrow), top, "the widest narrow range below the top");
  b.test(minus(top, direct), top, "the widest direct range below the top");
  b.test(minus(top, constructive), top, "the narrowest constructive range below the top");
  b.test("1" + std::string(Long::max_digits - 1, '0'), top, "every 45-digit number");
  b.done();
}

// Adds each width at the edge of a class, from a Start of a chosen digit count.
void width_class_edges(Builder& b, Rng& rng) {
  b.group("The edges of the width classes: 10 (narrow), 11 (direct), 100000 (direct), 100001 (constructive)");
  for (const std::string& w : {narrow, std::to_string(narrow_width + 1), direct, constructive}) {
    auto [start, end] = draw_range(rng, draw_digits(rng, b.o), [&] { return w; });
    b.test(start, end, "");
  }
  b.done();
}

void pruned_floor_edge(Builder& b) {
  b.group("The direct search's pruned floor, 17915904: below it every candidate is measured");
  const std::string floor = std::to_string(pruned_floor), below = std::to_string(pruned_floor - 1);
  b.test(below, add(below, "1000"), "Start just below the floor");
  b.test(floor, add(floor, "1000"), "Start at the floor");
  b.done();
}

void every_digit_count(Builder& b, Rng& rng, const std::vector<Kind>& ks) {
  b.group("Every digit count of Start, the kinds in turn");
  for (unsigned d = b.o.min_digits; d <= b.o.max_digits; d++) {
    Kind k = ks[(d - b.o.min_digits) % ks.size()];
    auto [start, end] = draw_range(rng, d, [&] { return draw_width(rng, k, d); });
    b.test(start, end, "");
  }
  b.done();
}

// Adds count ranges, the kinds in turn, each the one of up to `draws` where
// the simple answers fall furthest short (the draws end early at
// enough_short).
void simple_answers_short(Builder& b, Rng& rng, const std::vector<Kind>& ks) {
  b.group("Where simple answers fall short: Start, End and the largest odd number in the range");
  for (unsigned i = 0; i < b.o.count; i++) {
    Kind k = ks[i % ks.size()];
    std::string best_start, best_end;
    card best = 0;
    for (int t = 0; t < draws && (t == 0 || best < enough_short); t++) {
      unsigned digits = draw_digits(rng, b.o);
      std::string start = draw_number(rng, digits), end = add(start, draw_width(rng, k, digits));
      card s = shortfall(start, end).least;
      if (t == 0 || s > best) {
        best = s;
        best_start = start;
        best_end = end;
      }
    }
    b.test(best_start, best_end,
           "the best of them " + std::to_string(best) + (best == 1 ? " step" : " steps") + " short");
  }
  b.done();
}

}  // namespace

const char* name_of(Kind k) {
  switch (k) {
    case Kind::narrow:
      return "narrow";
    case Kind::direct:
      return "direct";
    case Kind::constructive:
      return "constructive";
  }
  return "";
}

Kind kind_of(const std::string& start, const std::string& end) {
  // The classes are tested from the narrowest up, so each comparison needs just its upper bound:
  // 10 is narrow, 11 direct, 100001 constructive.
  Long w = Long(end) - Long(start);
  if (w <= Long(narrow_width)) return Kind::narrow;
  if (w <= Long(direct_width)) return Kind::direct;
  return Kind::constructive;
}

std::vector<Group> generate(const Options& o) {
  assert(1 <= o.min_digits && o.min_digits <= o.max_digits && o.max_digits <= static_cast<unsigned>(Long::max_digits));
  const std::vector<Kind> ks = kinds(o);
  assert(!ks.empty());
  Rng rng(o.seed);
  Builder b{o, {}};
  least_start(b);
  top_end(b);
  width_class_edges(b, rng);
  pruned_floor_edge(b);
  every_digit_count(b, rng, ks);
  simple_answers_short(b, rng, ks);
  return b.groups;
}

std::string render(const Options& o, const std::vector<Group>& groups) {
  std::string kinds_list;
  for (Kind k : kinds(o)) kinds_list += (kinds_list.empty() ? "" : ",") + std::string(name_of(k));
  std::string digits = std::to_string(o.min_digits);
  if (o.max_digits != o.min_digits) digits += "-" + std::to_string(o.max_digits);
  // Each option is written out, defaults too, so the line makes the same suite again even if a
  // default changes.
  std::string s = "# grador-gen --seed " + std::to_string(o.seed) + " --count " + std::to_string(o.count) +
                  " --digits " + digits + " --kinds " + kinds_list + "\n";
  s += "# One test a line, Start End. The width is End - Start: narrow up to 10\n";
  s += "# (every number measured), direct up to 100000, constructive above.\n";
  for (const Group& g : groups) {
    s += "\n# " + g.title + ".\n";
    // The note goes behind a single #, so it must hold no line break: a second line would be read
    // as a test.
    for (const Test& t : g.tests) s += "# " + t.note + "\n" + t.start + " " + t.end + "\n";
  }
  return s;
}

// Precondition: why is not null, since success clears it and failure fills it. An empty result
// means failure, as the text of a good suite has at least its header.
std::string suite_text(const Options& o, std::string* why) {
  const std::vector<Group> groups = generate(o);
  std::string s = render(o, groups);
  std::istringstream in(s);
  suite::Parsed p = suite::parse(in);
  std::size_t n = 0;
  for (const Group& g : groups) n += g.tests.size();
  if (!p.error.empty()) {
    *why = "the suite written does not read back: " + p.error;
    return "";
  }
  if (p.tests.size() != n) {
    *why = "the suite written reads back as " + std::to_string(p.tests.size()) + " tests, not " + std::to_string(n);
    return "";
  }
  why->clear();
  return s;
}

namespace {

std::string quoted(std::string_view v) { return "'" + std::string(v) + "'"; }

// Sets the digit counts from "A" or "A-B", 1 <= A <= B <= 45.
std::string set_digits(Parsed& p, std::string_view v) {
  const std::size_t dash = v.find('-');
  const std::string_view a = v.substr(0, dash), b = dash == std::string_view::npos ? a : v.substr(dash + 1);
  const std::uint64_t most = static_cast<std::uint64_t>(Long::max_digits);
  const std::optional<std::uint64_t> lo = cli::whole_number(a, 1, most), hi = cli::whole_number(b, 1, most);
  if (!lo || !hi || *lo > *hi) return "takes A or A-B with 1 <= A <= B <= 45, not " + quoted(v);
  p.options.min_digits = static_cast<unsigned>(*lo);
  p.options.max_digits = static_cast<unsigned>(*hi);
  return "";
}

// Sets the kinds from a comma-separated list of them, at least one.
std::string set_kinds(Parsed& p, std::string_view v) {
  Options& o = p.options;
  // The list replaces the defaults and any earlier --kinds instead of adding to them.
  o.narrow = o.direct = o.constructive = false;
  for (;;) {
    const std::size_t comma = v.find(',');
    const std::string_view k = v.substr(0, comma);
    if (k == "narrow") {
      o.narrow = true;
    } else if (k == "direct") {
      o.direct = true;
    } else if (k == "constructive") {
      o.constructive = true;
    } else {
      // An empty item ends up here too, as in "", "narrow," or "narrow,,direct", so a list that is
      // accepted has set at least one kind.
      return "takes a comma-separated list of narrow, direct and constructive, not " + quoted(k);
    }
    if (comma == std::string_view::npos) return "";
    v.remove_prefix(comma + 1);
  }
}

// These are grador-gen's options, in the order of its help.
const cli::Option<Parsed> table[] = {
    {"--seed", "N", "the random numbers' seed, 0 to 2^64 - 1 (default 1)",
     [](Parsed& p, std::string_view v) {
       const std::optional<std::uint64_t> seed = cli::whole_number(v, 0, UINT64_MAX);
       if (!seed) return "takes a whole number from 0 to 2^64 - 1, not " + quoted(v);
       p.options.seed = *seed;
       return std::string();
     }},
    {"--count", "K", "ranges where simple answers fall short, 0 to 10000 (default 16)",
     [](Parsed& p, std::string_view v) {
       const std::optional<std::uint64_t> n = cli::whole_number(v, 0, most_count);
       if (!n) return "takes a whole number from 0 to 10000, not " + quoted(v);
       p.options.count = static_cast<unsigned>(*n);
       return std::string();
     }},
    {"--digits", "A[-B]", "the digit counts of Start, 1 <= A <= B <= 45 (default 1-45)", set_digits},
    {"--kinds", "LIST",
     "the width classes, a comma-separated list of narrow, direct and constructive (default all three)", set_kinds},
    {"-h, --help", "", "this text",
     [](Parsed& p, std::string_view) {
       p.help = true;
       return std::string();
     },
     true},
    {"--version", "", "the program's version",
     [](Parsed& p, std::string_view) {
       p.version = true;
       return std::string();
     },
     true},
};

}  // namespace

Parsed parse_options(const std::vector<std::string>& args) {
  Parsed p;
  cli::Arguments a = cli::parse<Parsed>(args, table, {}, p);
  p.error = a.error;
  // An error from the options comes first; otherwise the first operand alone is named.
  if (p.error.empty() && !a.operands.empty()) p.error = "takes no operand, not " + quoted(a.operands[0]);
  return p;
}

// The option lines come from the table that parse_options() reads, so the two stay in step. The
// limits in the prose are typed by hand and must follow the constants.
std::string usage_text() {
  return "usage: grador-gen [options] > TESTS\n"
         "\n"
         "Writes a test suite, one \"Start End\" a line with a # comment above each\n"
         "test and group saying what it covers, to standard output: Start 1, the\n"
         "45-digit top, the edges of the width classes (End - Start up to 10,\n"
         "measured number by number; up to 100000, searched directly; above,\n"
         "searched constructively), the direct search's pruned floor, every digit\n"
         "count of Start, and K ranges where Start, End and the largest odd number\n"
         "in the range all fall short of the best the search finds. The same\n"
         "options write the same bytes on every machine.\n"
         "\n"
         "options (also as --option=VALUE):\n" +
         cli::options_text<Parsed>(table) +
         "\n"
         "exit status: 0 when the suite was written; 2 for a usage error; 1 when\n"
         "standard output cannot be written.\n";
}

}  // namespace grador::gen
