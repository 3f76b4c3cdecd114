// The grading core: from the range and the answer to the verdict line,
// callable without a process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "grador/answer.hpp"
#include "long/long.hpp"

struct Range {
  Long start;
  Long end;
};

// Start and End as given on the command line: a range when both are digit
// strings that fit a Long (at most 45 significant digits) and Start is not 0,
// whose step length is undefined.
std::optional<Range> range_of(std::string_view start, std::string_view end);

// That rule in words, for messages about a range that breaks it.
inline constexpr std::string_view range_rule = "Start and End must be numbers of at most 45 digits, Start at least 1";

struct Verdict {
  enum class Kind : byte { not_numeric, not_in_range, graded };
  Kind kind = Kind::not_numeric;
  // For a graded answer: the score 0..10, the answer, the number the search
  // found and their step lengths, at full width.
  int score = 0;
  Long answer;
  Long found;
  card answer_len = 0;
  card found_len = 0;
};

// Checks the answer against the range and, when it lies inside, searches the
// range (directly up to a width of 100000, constructively above) and scores
// the answer by how far its step length falls short of the one found: 10
// less the shortfall, never below 0; an answer longer than the one found
// counts as equal to it.
Verdict judge(const Range& range, const Answer& answer);

// The verdict's text: "OK", "Output not numeric" or "Output not in range".
std::string_view verdict_text(const Verdict& v);

// The range that a test's input file holds as its first two
// whitespace-separated tokens; empty, with *why saying what is wrong, when
// the file cannot be read or holds no valid range.
std::optional<Range> range_in_file(const char* path, std::string* why);

// The line for arguments that give no range.
inline constexpr std::string_view usage_line = "Format: GRADOR <Start> <End> [<start ticks value text file>]\n";

// A verdict line in fixed storage.
struct Line {
  static constexpr std::size_t most = 96;
  char text[most];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
  // Precondition: s.size() <= most.
  static Line of(std::string_view s);
};

// The verdict line: the score field (two characters, right-aligned; " 0" for
// a rejection), a tab, the time field (given ticks, and only for a graded
// answer), a tab and the verdict text.
Line verdict_line(const Verdict& v, std::optional<card> ticks);

// A score 0..10 as a fraction of 1 with one decimal: "0.0" .. "1.0".
std::string_view score_fraction(int score);

// For a jury: the verdict text and, for a graded answer, the step lengths
// compared, as in "OK: step length 1, the best found 4".
Line describe(const Verdict& v);

// One complete run of GRADOR over its arguments (the program name first),
// its standard input and the tick clock: the line it prints. Reads the stamp
// file and samples the clock only for a numeric answer, right after reading
// it and before the search.
Line run(int argc, const char* const* argv, int input_fd);
