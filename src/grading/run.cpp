/*
 * Turns the arguments, the contestant's answer and the tick clock into one Line to print; a
 * missing or invalid range ends the run before any input is read.
 */
#include "grading/run.hpp"

#include "clock/clock.hpp"
#include "grading/judge.hpp"
#include "grading/stamp.hpp"

namespace grador {

Line run(int argc, const char* const* argv, int input_fd) {
  std::optional<Range> range;
  if (argc >= 3) range = range_of(argv[1], argv[2]);
  if (!range) return Line::of(usage_line);

  Answer answer = read_answer(input_fd);
  std::optional<card> ticks;
  if (answer.kind != Answer::Kind::not_numeric && argc > 3) {
    std::optional<card> t1 = read_stamp(argv[3]);
    card t2 = stampel();
    if (t1) ticks = elapsed_ticks(*t1, t2);
  }
  return verdict_line(judge(*range, answer), ticks);
}

}  // namespace grador
