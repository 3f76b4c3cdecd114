// The grading core in-process: the answer token, the stamp count, the
// midnight rule, the time field, the tick clock and the choice of search.
#include <gtest/gtest.h>

#include <string>

#include "clock/clock.hpp"
#include "frontend/files.hpp"
#include "grading/answer.hpp"
#include "grading/judge.hpp"
#include "grading/run.hpp"
#include "grading/stamp.hpp"
#include "reference.hpp"
#include "verdict/timefield.hpp"

namespace grador {
namespace {

using namespace std::string_literals;

// Failures then print words instead of an enumerator's number. The switch has no default, so
// compilers that warn about unhandled enumerators can point here when a kind is added.
std::string kind_name(Answer::Kind k) {
  switch (k) {
    case Answer::Kind::not_numeric:
      return "not numeric";
    case Answer::Kind::numeric:
      return "numeric";
    case Answer::Kind::too_long:
      return "too long";
  }
  return "?";
}

TEST(AnswerToken, Table) {
  struct Row {
    std::string name, stream;
    Answer::Kind kind;
    std::string text;  // significant digits, numeric answers only
  };
  using K = Answer::Kind;
  const std::string digits45(45, '9');
  // Junk outweighs length: 46 digits alone are too long, but with an x behind them they are not
  // numeric, so the reader must go on to the end of the token. The rows with NUL need the s
  // suffix, as a plain literal would be cut at the first NUL.
  const Row rows[] = {
      {"empty", "", K::not_numeric, ""},
      {"whitespace only", " \t\n\v\f\r", K::not_numeric, ""},
      {"plain", "7", K::numeric, "7"},
      {"line end", "7\n", K::numeric, "7"},
      {"carriage return", "7\r\n", K::numeric, "7"},
      {"first token of two", "  42 17 \n", K::numeric, "42"},
      {"after every whitespace", " \t\n\v\f\r42\v", K::numeric, "42"},
      {"zero", "0", K::numeric, "0"},
      {"zeros", "0000", K::numeric, "0"},
      {"leading zeros", "0000000007", K::numeric, "7"},
      {"ten million zeros", std::string(10000000, '0') + "7", K::numeric, "7"},
      {"capacity", digits45, K::numeric, digits45},
      {"capacity behind zeros", "000" + digits45, K::numeric, digits45},
      {"46 digits", "1" + digits45, K::too_long, ""},
      {"46 digits then junk", "1" + digits45 + "x", K::not_numeric, ""},
      {"minus", "-5", K::not_numeric, ""},
      {"plus", "+5", K::not_numeric, ""},
      {"point", "5.0", K::not_numeric, ""},
      {"hex", "0x10", K::not_numeric, ""},
      {"digit then NUL", "7\0"s, K::not_numeric, ""},
      {"NUL alone", "\0"s, K::not_numeric, ""},
      {"byte above 127", "7\xb5", K::not_numeric, ""},
      {"non-breaking space is no whitespace", "7\xa0", K::not_numeric, ""},
      {"junk after the token is never read", "7 x", K::numeric, "7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer whole = answer_of(row.stream);
    EXPECT_EQ(kind_name(whole.kind), kind_name(row.kind));
    // The text is compared with the table for numeric answers only; for the other kinds the row
    // has nothing to say about it.
    if (row.kind == K::numeric) {
      EXPECT_EQ(whole.text(), row.text);
    }
    // Only the row with ten million zeros is longer than 100 bytes. It is checked in one piece and
    // not byte by byte.
    if (row.stream.size() > 100) continue;
    // Fed a byte at a time, the same answer.
    AnswerReader r;
    // A true from feed ends the feeding, so the answer must be settled by then without the rest of
    // the stream.
    for (char c : row.stream)
      if (r.feed(std::string_view(&c, 1))) break;
    Answer pieces = r.finish();
    EXPECT_EQ(kind_name(pieces.kind), kind_name(row.kind));
    EXPECT_EQ(pieces.text(), whole.text());
  }
}

TEST(StampCount, FormattedExtraction) {
  struct Row {
    std::string text;
    // nullopt means that no number was found, which is not the same as a count of 0.
    std::optional<card> count;
  };
  // The prefix picks the base: "012" is octal 10, and "08" stops at the 8 and leaves 0. Values are
  // taken modulo 2^32, so 4294967297 gives 1 and -1 gives 4294967295. A bare "0x" is no number,
  // although its 0 alone would be one.
  const Row rows[] = {
      {"42\n", 42},
      {"42\r\n", 42},
      {" \t\n\v\f\r42", 42},
      {"+42", 42},
      {"-1", 4294967295u},
      {"-0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0xffffffff", 4294967295u},
      {"0x100000001", 1},
      {"012", 10},
      {"08", 0},
      {"0", 0},
      {"0\n", 0},
      {"12abc", 12},
      {"7 8", 7},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"0x", std::nullopt},
      {"0X\n", std::nullopt},
      {"0xg", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"\xb5", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(count_of(row.text), row.count);
    CountReader r;
    for (char c : row.text)
      if (r.feed(std::string_view(&c, 1))) break;
    EXPECT_EQ(r.finish(), row.count);
  }
  // Ten million digits: accumulated modulo 2^32. 10^k mod 2^32 for the
  // string "1" followed by k zeros is 0 from k = 32 on.
  EXPECT_EQ(count_of("1" + std::string(10000000, '0')), 0u);
  // However many zeros lead, the base stays octal: 123 is 64 + 16 + 3 = 83.
  EXPECT_EQ(count_of(std::string(10000000, '0') + "123"), 0123u);  // octal
}

TEST(StampCount, Midnight) {
  struct Row {
    card t1, t2, ticks;
  };
  // A day has 1573040 ticks, which are added when the second sample is smaller: 1573000 to 40 is
  // 40 + 1573040 - 1573000 = 80. A first sample of 1573040 or more gets no such correction, only
  // the wrap modulo 2^32, so 4294967295 to 5 gives 6.
  const Row rows[] = {
      {100, 120, 20},
      {5, 5, 0},
      {0, 1573039, 1573039},
      // A midnight passed: the sample restarted from 0.
      {1573039, 0, 1},
      {1573000, 40, 80},
      {1, 0, 1573039},
      // Not a valid count: the subtraction wraps.
      {1573040, 0, 4294967295u - 1573040 + 1},
      {4294967295u, 5, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.t1) + " -> " + std::to_string(r.t2));
    EXPECT_EQ(elapsed_ticks(r.t1, r.t2), r.ticks);
  }
}

TEST(TimeField, Table) {
  struct Row {
    card ticks;
    std::string field;
  };
  // Each tick counts as 0.055 s: 182 ticks are 10.01 s. A full day's 1573039 ticks thus show as
  // 86517.145 s, more than the 86400 s of a day.
  const Row rows[] = {
      {0, "0 s."},
      {1, "0.055 s."},
      {10, "0.55 s."},
      {20, "1.1 s."},
      {182, "10.01 s."},
      {1000, "55 s."},
      {65536, "3604.48 s."},
      {181818182, "10000000.01 s."},
      {305040291, "1.677722e+07 s."},
      {4294967295u, "2.362232e+08 s."},
      // Just below and at 2^24 seconds: the notation changes there.
      {305040290, "16777215.95 s."},
      {1573039, "86517.145 s."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ticks);
    char buf[time_field_max];
    // The returned length marks the end of the text; the test does not rely on a terminating NUL.
    std::size_t n = time_field(r.ticks, buf);
    EXPECT_EQ(std::string(buf, n), r.field);
  }
}

TEST(SecondsFormat, BothNotations) {
  struct Row {
    double s;
    std::string text;
  };
  // Plain notation holds from 0.0001 to just below 2^24 = 16777216, and the exponent form is used
  // outside that. It keeps at most six decimals and drops trailing zeros, so 1e10 gives 1e+10.
  const Row rows[] = {
      {1, "1"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {1234567.25, "1234567.25"},
      {16777216, "1.677722e+07"},
      {1e10, "1e+10"},
      {0.00001, "1e-05"},
      {123456789012.0, "1.234568e+11"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char buf[64];
    // The arguments are evaluated before the string is built, so buf is already filled when the
    // constructor reads it.
    EXPECT_EQ(std::string(buf, format_seconds(r.s, buf)), r.text);
  }
}

TEST(TickClock, TicksSinceMidnight) {
  constexpr std::uint64_t s = 1000000000;
  struct Row {
    std::uint64_t ns;
    card ticks;
  };
  // Ticks are rounded down: 0.055 s * 18.206 is about 1.001 and gives 1. Half a second past the
  // day's end would compute to 1573049 but is held at 1573039, since elapsed_ticks treats counts
  // from 1573040 on as invalid.
  const Row rows[] = {
      {0, 0},
      {s - 1, 18},  // 1573040 / 86400 = 18.206...
      {s, 18},
      {55 * s / 1000, 1},   // 0.055 s > one tick of 0.0549 s
      {43200 * s, 786520},  // noon
      {86400 * s - 1, 1573039},
      {86400 * s + s / 2, 1573039},  // a leap second stays inside the day
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ns);
    EXPECT_EQ(ticks_at(r.ns), r.ticks);
  }
  // The live clock has no known value, so only its upper bound can be checked.
  card now = stampel();
  EXPECT_LT(now, ticks_per_day);
}

TEST(StampLine, DecimalLineThatTheStampReaderReadsBack) {
  struct Row {
    card ticks;
    std::string line;
  };
  const Row rows[] = {
      {0, "0\n"},
      {1, "1\n"},
      {9, "9\n"},
      {10, "10\n"},
      {786520, "786520\n"},
      {1573039, "1573039\n"},  // the last count of a day
      {1573040, "1573040\n"},
      {999999999, "999999999\n"},
      {1000000000, "1000000000\n"},
      {4294967295u, "4294967295\n"},  // every digit a card can have
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    StampLine l = stamp_line(r.ticks);
    // The size is asserted before the text is read, so a wrong one cannot lead past the array. The
    // longest line is 4294967295 with its newline, 11 characters.
    ASSERT_LE(l.size, sizeof l.text);
    EXPECT_EQ(std::string(l.text, l.size), r.line);
    // The line must survive the round trip through the stamp reader. No leading zero may appear,
    // or the reader would take the digits as octal.
    EXPECT_EQ(count_of(std::string_view(l.text, l.size)), std::optional<card>(r.ticks));
  }
}

TEST(Judge, WidthDecidesTheSearch) {
  // Up to a width of 100000 the direct search, above it the constructive one.
  for (int width : {100000, 100001}) {
    SCOPED_TRACE(width);
    // The ranges are 1 to 100001 and 1 to 100002, the last width on one side of the limit and the
    // first on the other.
    mpz_class p = 1, q = p + width, want;
    if (width <= 100000)
      ref::direct(p, q, &want);
    else
      ref::constructive(p, q, &want);
    std::optional<Range> range = range_of("1", q.get_str());
    // This has to stop the test, because *range below is undefined for an empty optional.
    ASSERT_TRUE(range);
    Verdict v = judge(*range, answer_of("7"));
    ASSERT_EQ(v.kind, Verdict::Kind::graded);
    EXPECT_EQ(ref::value(v.found), want);
    // The length is checked against the steps of the reference's number, so a right number with a
    // wrong length still fails.
    EXPECT_EQ(v.found_len, ref::steps(want));
    EXPECT_EQ(v.answer_len, 4u);
  }
}

TEST(Judge, RangeArguments) {
  struct Row {
    std::string start, end;
    bool valid;
  };
  const std::string nines45(45, '9');
  // Only Start has a lower bound: "1" to "0" is a valid range, "0" to "10" is not, and neither is
  // "000", which is zero too. The limit of 45 digits holds for both ends.
  const Row rows[] = {
      {"1", "10", true},
      {"10", "1", true},  // every answer is then out of range
      {"0", "10", false},
      {"000", "10", false},
      {"1", "0", true},
      {"1x", "10", false},
      {"1", "", false},
      {"-1", "10", false},
      {nines45, nines45, true},
      {"1", "1" + nines45, false},
      {"1" + nines45, "1" + nines45, false},
      {"0000000001", "10", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.start + ".." + r.end);
    EXPECT_EQ(range_of(r.start, r.end).has_value(), r.valid);
  }
}

}  // namespace
}  // namespace grador
