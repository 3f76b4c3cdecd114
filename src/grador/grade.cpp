#include "grador/grade.hpp"

#include <algorithm>
#include <cstring>

#include "clock/clock.hpp"
#include "grador/stamp.hpp"
#include "search/search.hpp"

namespace {

Line line_of(std::string_view s) {
  Line l;
  std::memcpy(l.text, s.data(), s.size());
  l.size = s.size();
  return l;
}

}  // namespace

std::optional<Range> range_of(std::string_view start, std::string_view end) {
  if (!fits(start) || !fits(end)) return std::nullopt;
  Range r{Long(start), Long(end)};
  if (r.start.iszero()) return std::nullopt;
  return r;
}

Verdict judge(const Range& range, const Answer& answer) {
  Verdict v;
  if (answer.kind == Answer::Kind::not_numeric) return v;
  v.kind = Verdict::Kind::not_in_range;
  if (answer.kind == Answer::Kind::too_long) return v;
  v.answer = Long(answer.text());
  if (v.answer < range.start || v.answer > range.end) return v;

  v.kind = Verdict::Kind::graded;
  if (range.end - range.start <= Long(100000))
    direct(range.start, range.end, &v.found);
  else
    fast(range.start, range.end, &v.found);
  v.answer_len = v.answer.len();
  v.found_len = v.found.len();
  card counted = std::min(v.answer_len, v.found_len);
  card shortfall = v.found_len - counted;
  v.score = shortfall >= 10 ? 0 : 10 - static_cast<int>(shortfall);
  return v;
}

Line verdict_line(const Verdict& v, std::optional<card> ticks) {
  switch (v.kind) {
    case Verdict::Kind::not_numeric:
      return line_of(not_numeric_line);
    case Verdict::Kind::not_in_range:
      return line_of(not_in_range_line);
    case Verdict::Kind::graded:
      break;
  }
  Line l;
  char* p = l.text;
  *p++ = v.score == 10 ? '1' : ' ';
  *p++ = static_cast<char>('0' + v.score % 10);
  *p++ = '\t';
  if (ticks) p += time_field(*ticks, p);
  std::memcpy(p, "\tOK\n", 4);
  l.size = static_cast<std::size_t>(p + 4 - l.text);
  return l;
}

Line run(int argc, const char* const* argv, int input_fd) {
  std::optional<Range> range;
  if (argc >= 3) range = range_of(argv[1], argv[2]);
  if (!range) return line_of(usage_line);

  Answer answer = read_answer(input_fd);
  std::optional<card> ticks;
  if (answer.kind != Answer::Kind::not_numeric && argc > 3) {
    std::optional<card> t1 = read_stamp(argv[3]);
    card t2 = stampel();
    if (t1) ticks = elapsed_ticks(*t1, t2);
  }
  return verdict_line(judge(*range, answer), ticks);
}
