/*
 * Grades an answer in steps, returning as soon as one settles the verdict, so the search runs only
 * for answers within the range.
 */
#include "grading/judge.hpp"

#include "search/search.hpp"

namespace grador {

Verdict judge(const Range& range, const Answer& answer) {
  Verdict v;
  if (answer.kind == Answer::Kind::not_numeric) return v;
  v.kind = Verdict::Kind::not_in_range;
  // More significant digits than any End has, so it lies above the range.
  if (answer.kind == Answer::Kind::too_long) return v;
  v.answer = Long(answer.text());
  if (v.answer < range.start || v.answer > range.end) return v;

  v.kind = Verdict::Kind::graded;
  v.found_len = search(range.start, range.end, &v.found);
  v.answer_len = v.answer.len();
  v.score = score_of(v.answer_len, v.found_len);
  return v;
}

}  // namespace grador
