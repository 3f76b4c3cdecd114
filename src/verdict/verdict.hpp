// These define the verdict on an answer and the line that carries it: the
// format GRADOR prints, the harness parses and the front ends translate.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "long/long.hpp"
#include "verdict/timefield.hpp"

namespace grador {

// An answer earns this score when it is as long as the best found, or longer.
inline constexpr int max_score = 10;

// Scores an answer of step length answer_len when the search found
// found_len: max_score less the shortfall, never below 0; an answer longer
// than the one found counts as equal to it.
int score_of(card answer_len, card found_len);

struct Verdict {
  enum class Kind { not_numeric, not_in_range, graded };
  Kind kind = Kind::not_numeric;
  // For a graded answer: the score 0..max_score, the answer, the number the
  // search found and their step lengths, at full width.
  int score = 0;
  Long answer;
  Long found;
  card answer_len = 0;
  card found_len = 0;
};

// Names the verdict: "OK", "Output not numeric" or "Output not in range".
std::string_view verdict_text(const Verdict& v);

// GRADOR prints this line for arguments that give no range.
inline constexpr std::string_view usage_line = "Format: GRADOR <Start> <End> [<start ticks value text file>]\n";

// A Line is a line in fixed storage, with room for the longest one written
// here: the score field, two tabs, the longest time field, the longest verdict
// text and the line end.
struct Line {
  static constexpr std::size_t most = 96;
  char text[most];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
  // Precondition: s.size() <= most.
  static Line of(std::string_view s);
};
static_assert(Line::most >= 2 + 1 + time_field_max + 1 + std::string_view("Output not in range").size() + 1);
static_assert(Line::most >= usage_line.size());

// Writes the verdict line: the score field (two characters, right-aligned;
// " 0" for a rejection), a tab, the time field (given ticks, and only for a
// graded answer), a tab and the verdict text, then a line end.
Line verdict_line(const Verdict& v, std::optional<card> ticks);

// A ParsedLine is a verdict line as the harness reads it back.
struct ParsedLine {
  int score = 0;
  std::string_view time;     // the time field, possibly empty
  std::string_view verdict;  // the verdict text
};
// Parses the fields of a line verdict_line wrote; empty for any other text.
// The views point into line.
std::optional<ParsedLine> parse_line(std::string_view line);

// Words the verdict for a jury: its text and, for a graded answer, the step
// lengths compared, as in "OK: step length 1, the best found 4".
Line describe(const Verdict& v);

// Writes a score 0..max_score as a fraction of 1 with one decimal: "0.0" ..
// "1.0".
std::string_view score_fraction(int score);

}  // namespace grador
