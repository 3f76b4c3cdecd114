/*
 * Scores an answer and converts verdicts to and from text. verdict_line() and describe() share the
 * wording of verdict_text() and build their result in a Line's own buffer, recording its size at
 * the end. parse_line() takes apart the tab-separated layout that verdict_line() writes, so the
 * two must change together.
 */
#include "verdict/verdict.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace grador {

int score_of(card answer_len, card found_len) {
  // Taking the smaller length keeps the difference from going below zero. With 9 found, an answer
  // of 5 falls short by 4 and scores 6, while an answer of 12 scores the full 10.
  card shortfall = found_len - std::min(answer_len, found_len);
  return shortfall >= static_cast<card>(max_score) ? 0 : max_score - static_cast<int>(shortfall);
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

Line Line::of(std::string_view s) {
  assert(s.size() <= most);
  Line l;
  std::memcpy(l.text, s.data(), s.size());
  l.size = s.size();
  return l;
}

// The score field is two characters, so the largest score must fit them.
static_assert(max_score >= 0 && max_score <= 99);

Line verdict_line(const Verdict& v, std::optional<card> ticks) {
  bool graded = v.kind == Verdict::Kind::graded;
  int score = graded ? v.score : 0;
  assert(score >= 0 && score <= max_score);
  Line l;
  char* p = l.text;
  *p++ = score >= 10 ? static_cast<char>('0' + score / 10) : ' ';
  *p++ = static_cast<char>('0' + score % 10);
  *p++ = '\t';
  // The field stays empty without ticks or a grade, but both tabs are still written, as
  // parse_line() needs the second.
  if (graded && ticks) p += time_field(*ticks, p);
  *p++ = '\t';
  std::string_view text = verdict_text(v);
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '\n';
  l.size = static_cast<std::size_t>(p - l.text);
  return l;
}

std::optional<ParsedLine> parse_line(std::string_view line) {
  // The length comes first, so that the fixed positions read here and below exist.
  if (line.size() < 4 || line.back() != '\n' || line[2] != '\t') return std::nullopt;
  std::size_t tab2 = line.find('\t', 3);
  if (tab2 == std::string_view::npos) return std::nullopt;
  char tens = line[0], units = line[1];
  // A leading zero is refused: " 7" passes and "07" does not.
  if (units < '0' || units > '9' || (tens != ' ' && (tens < '1' || tens > '9'))) return std::nullopt;
  ParsedLine r;
  r.score = (tens == ' ' ? 0 : tens - '0') * 10 + (units - '0');
  if (r.score > max_score) return std::nullopt;
  r.time = line.substr(3, tab2 - 3);
  // The 2 stands for the second tab and the line feed. In " 7\t\tOK\n", of 7 characters, tab2 is
  // 3, which leaves 2 for "OK".
  r.verdict = line.substr(tab2 + 1, line.size() - tab2 - 2);
  return r;
}

// The longest description is "Output not in range: step length 4294967295,
// the best found 4294967295".
static_assert(Line::most > 19 + 14 + 10 + 17 + 10);

Line describe(const Verdict& v) {
  Line l;
  std::string_view text = verdict_text(v);
  // The precision bounds the read, since a string_view need not end in a null.
  int n = std::snprintf(l.text, Line::most, "%.*s", static_cast<int>(text.size()), text.data());
  if (v.kind == Verdict::Kind::graded)
    n += std::snprintf(l.text + n, Line::most - static_cast<std::size_t>(n), ": step length %u, the best found %u",
                       static_cast<unsigned>(v.answer_len), static_cast<unsigned>(v.found_len));
  l.size = static_cast<std::size_t>(n);
  return l;
}

std::string_view score_fraction(int score) {
  static constexpr std::string_view fractions[] = {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5",
                                                   "0.6", "0.7", "0.8", "0.9", "1.0"};
  // The score is the index, so a change to max_score stops the build until the table matches; 7
  // gives "0.7".
  static_assert(std::size(fractions) == max_score + 1, "one fraction for each score");
  assert(score >= 0 && score <= max_score);
  return fractions[score];
}

}  // namespace grador
