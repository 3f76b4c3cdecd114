/*
 * Grades one answer and puts the result into words. run() passes the arguments through range_of
 * and the input through read_answer, takes the elapsed ticks if a stamp is given, and lets
 * verdict_line lay out what judge() returns. range_in_file, describe and score_fraction are not
 * used by run(); they serve callers that take the range from a file or report in another form.
 */
#include "grador/grade.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "clock/clock.hpp"
#include "grador/stamp.hpp"
#include "search/search.hpp"

// Copies the bytes without a terminating null, so readers must go by size or view().
Line Line::of(std::string_view s) {
  assert(s.size() <= most);
  Line l;
  std::memcpy(l.text, s.data(), s.size());
  l.size = s.size();
  return l;
}

std::optional<Range> range_of(std::string_view start, std::string_view end) {
  // Both strings are checked before either is converted to a Long. Start above End is not refused
  // here.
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
  // If Start is above End, no number passes both tests, so the subtraction below is reached only
  // when End is at least Start.
  if (v.answer < range.start || v.answer > range.end) return v;

  v.kind = Verdict::Kind::graded;
  if (range.end - range.start <= Long(100000))
    direct(range.start, range.end, &v.found);
  else
    fast(range.start, range.end, &v.found);
  v.answer_len = v.answer.len();
  v.found_len = v.found.len();
  // Capping at v.found_len keeps the unsigned subtraction from wrapping. Lengths 3 against 7 give
  // a shortfall of 4 and a score of 6; 9 against 7 counts as 7 and scores 10.
  card counted = std::min(v.answer_len, v.found_len);
  card shortfall = v.found_len - counted;
  v.score = shortfall >= 10 ? 0 : 10 - static_cast<int>(shortfall);
  return v;
}

Line verdict_line(const Verdict& v, std::optional<card> ticks) {
  bool graded = v.kind == Verdict::Kind::graded;
  int score = graded ? v.score : 0;
  Line l;
  char* p = l.text;
  *p++ = score == 10 ? '1' : ' ';
  *p++ = static_cast<char>('0' + score % 10);
  *p++ = '\t';
  if (graded && ticks) p += time_field(*ticks, p);
  *p++ = '\t';
  std::string_view text = verdict_text(v);
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '\n';
  l.size = static_cast<std::size_t>(p - l.text);
  return l;
}

Line run(int argc, const char* const* argv, int input_fd) {
  std::optional<Range> range;
  if (argc >= 3) range = range_of(argv[1], argv[2]);
  if (!range) return Line::of(usage_line);

  Answer answer = read_answer(input_fd);
  std::optional<card> ticks;
  if (answer.kind != Answer::Kind::not_numeric && argc > 3) {
    std::optional<card> t1 = read_stamp(argv[3]);
    card t2 = stampel();
    // Without a readable stamp ticks stays empty, and the line is printed with a blank time field.
    if (t1) ticks = elapsed_ticks(*t1, t2);
  }
  return verdict_line(judge(*range, answer), ticks);
}

std::string_view verdict_text(const Verdict& v) {
  switch (v.kind) {
    case Verdict::Kind::not_numeric:
      return "Output not numeric";
    case Verdict::Kind::not_in_range:
      return "Output not in range";
    case Verdict::Kind::graded:
      break;
  }
  return "OK";
}

Line describe(const Verdict& v) {
  Line l;
  std::string_view text = verdict_text(v);
  int n = std::snprintf(l.text, Line::most, "%.*s", static_cast<int>(text.size()), text.data());
  // Appends after the n characters already written. With two ten-digit lengths the text comes to
  // 53 characters, well below Line::most, so n is the true length.
  if (v.kind == Verdict::Kind::graded)
    n += std::snprintf(l.text + n, Line::most - static_cast<std::size_t>(n), ": step length %u, the best found %u",
                       static_cast<unsigned>(v.answer_len), static_cast<unsigned>(v.found_len));
  l.size = static_cast<std::size_t>(n);
  return l;
}

std::optional<Range> range_in_file(const char* path, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string start, end;
  if (!(in >> start >> end)) {
    *why = std::string(path) + " does not begin with two numbers, Start and End";
    return std::nullopt;
  }
  std::optional<Range> r = range_of(start, end);
  if (!r) *why = std::string(path) + ": " + std::string(range_rule);
  return r;
}

std::string_view score_fraction(int score) {
  static constexpr std::string_view fractions[] = {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5",
                                                   "0.6", "0.7", "0.8", "0.9", "1.0"};
  assert(score >= 0 && score <= 10);
  return fractions[score];
}
