// This libFuzzer target runs over the grading core. An input is split at its
// first three NUL bytes into Start, End, the stamp file and the answer stream;
// an empty stamp field means no stamp file, otherwise the stamp's content is
// the field less its first byte. The answer stream, last, may hold anything.
//
// For every input the verdict line must have one of the shapes GRADOR prints
// and agree with a plain reading of the input; a run that takes longer than
// libFuzzer's -timeout is a finding too.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "grading/answer.hpp"
#include "grading/judge.hpp"
#include "grading/stamp.hpp"
#include "long_ops.hpp"
#include "verdict/range.hpp"
#include "verdict/timefield.hpp"

namespace grador {
namespace {

void fail(const char* why) {
  std::fprintf(stderr, "finding: %s\n", why);
  std::abort();
}

void expect(bool ok, const char* why) {
  if (!ok) fail(why);
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }
std::string_view significant(std::string_view s) {
  std::size_t i = s.find_first_not_of('0');
  return i == std::string_view::npos ? std::string_view("0") : s.substr(i);
}
// Compares decimal strings without leading zeros as numbers.
int compare(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// Gives the plain reading: what the verdict must be.
enum class Plain { usage, not_numeric, not_in_range, graded };

Plain plain_reading(std::string_view start, std::string_view end, std::string_view stream) {
  if (!digits(start) || !digits(end)) return Plain::usage;
  std::string_view s = significant(start), e = significant(end);
  if (s.size() > 45 || e.size() > 45 || s == "0") return Plain::usage;
  std::size_t i = 0;
  while (i < stream.size() && space(stream[i])) i++;
  std::size_t j = i;
  while (j < stream.size() && !space(stream[j])) j++;
  std::string_view token = stream.substr(i, j - i);
  if (!digits(token)) return Plain::not_numeric;
  std::string_view a = significant(token);
  if (compare(a, s) < 0 || compare(a, e) > 0) return Plain::not_in_range;
  return Plain::graded;
}

// Tells whether a stamp's content starts with a number as a stream reads one:
// whitespace, an optional sign, then a decimal digit, unless it is a 0 that an
// x follows without a hexadecimal digit after it.
bool stamp_has_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) i++;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  if (s[i] != '0' || i + 1 >= s.size() || (s[i + 1] != 'x' && s[i + 1] != 'X')) return true;
  return i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 2])) != 0;
}

// Checks the time field's own shape: a decimal number or one in exponent form,
// then " s.".
bool time_shape(std::string_view f) {
  if (f.empty()) return true;
  if (f.size() < 4 || f.substr(f.size() - 3) != " s.") return false;
  f.remove_suffix(3);
  return !f.empty() && f.find_first_not_of("0123456789.e+") == std::string_view::npos && f[0] >= '0' && f[0] <= '9';
}

}  // namespace
}  // namespace grador

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace grador;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view field[4];
  for (int k = 0; k < 3; k++) {
    std::size_t cut = in.find('\0');
    if (cut == std::string_view::npos) return -1;  // not an input of this shape
    field[k] = in.substr(0, cut);
    in.remove_prefix(cut + 1);
  }
  field[3] = in;
  std::string_view start = field[0], end = field[1], stamp = field[2], stream = field[3];

  // The run goes as GRADOR makes it: range, answer, stamp, verdict. The answer
  // is fed in pieces whose sizes come from the input, to cross piece borders.
  std::optional<Range> range = range_of(start, end);
  Line line;
  if (!range) {
    line = Line::of(usage_line);
  } else {
    AnswerReader reader;
    std::size_t piece = 1 + (stream.empty() ? 0 : static_cast<unsigned char>(stream.back()) % 7);
    for (std::size_t at = 0; at < stream.size(); at += piece)
      if (reader.feed(stream.substr(at, piece))) break;
    Answer answer = reader.finish();
    std::optional<card> ticks;
    if (!stamp.empty()) {
      std::optional<card> t1 = count_of(stamp.substr(1));
      if (t1) ticks = elapsed_ticks(*t1, 1000000);
    }
    Verdict v = judge(*range, answer);
    line = verdict_line(v, ticks);
    if (v.kind == Verdict::Kind::graded) {
      expect(v.answer >= range->start && v.answer <= range->end, "graded answer outside the range");
      expect(v.found >= range->start && v.found <= range->end, "found number outside the range");
      // The search returns the length of the number it chose; both lengths are
      // checked against the plain step process on the decimal limbs.
      expect(v.found_len == decimal_len(v.found), "the search's length is not its number's");
      expect(v.answer_len == decimal_len(v.answer), "answer length");
      card plain_short = v.found_len > v.answer_len ? v.found_len - v.answer_len : 0;
      expect(v.score == (plain_short >= 10 ? 0 : 10 - static_cast<int>(plain_short)), "score");
    }
  }

  // The line must have one of the shapes.
  std::string_view out = line.view();
  expect(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1, "not exactly one line");
  Plain want = plain_reading(start, end, stream);
  if (out == usage_line) {
    expect(want == Plain::usage, "usage line for valid arguments");
    return 0;
  }
  if (out == " 0\t\tOutput not numeric\n") {
    expect(want == Plain::not_numeric, "not numeric, wrongly");
    return 0;
  }
  if (out == " 0\t\tOutput not in range\n") {
    expect(want == Plain::not_in_range, "not in range, wrongly");
    return 0;
  }
  expect(want == Plain::graded, "graded, wrongly");
  std::string_view score = out.substr(0, 2);
  expect(score == "10" || (score[0] == ' ' && score[1] >= '0' && score[1] <= '9'), "score field");
  expect(out.size() > 6 && out[2] == '\t' && out.substr(out.size() - 4) == "\tOK\n", "graded line layout");
  std::string_view time = out.substr(3, out.size() - 7);
  expect(time_shape(time), "time field");
  expect(time.empty() == (stamp.empty() || !stamp_has_number(stamp.substr(1))), "time field present or not");
  return 0;
}
