// grador-kattis <input> <judge answer> <feedback dir> [multiplier]: an output
// validator for the Kattis problem package format and DOMjudge, with the
// contestant's output on standard input. The test's input holds the range
// as its first two tokens; the judge answer is not read.
//
// A rejected answer: judgemessage.txt holds the verdict; exit 43. A graded
// one: score.txt holds the score 0..10 (or, with "multiplier",
// score_multiplier.txt the score as a fraction of 1) and judgemessage.txt the
// verdict with the step lengths compared; exit 42. A judge-side fault (no
// range in the input, a feedback folder that cannot be written): a message on
// standard error and exit 1.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "grador/grade.hpp"

namespace {

constexpr int accepted = 42;
constexpr int wrong_answer = 43;
constexpr int judge_error = 1;

bool write_file(const std::string& dir, const char* name, std::string_view text) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: grador-kattis <input> <judge answer> <feedback dir> [multiplier] < output\n");
    return judge_error;
  }
  std::string why;
  std::optional<Range> range = range_in_file(argv[1], &why);
  if (!range) {
    std::fprintf(stderr, "grador-kattis: %s\n", why.c_str());
    return judge_error;
  }
  bool multiplier = false;
  for (int i = 4; i < argc; i++) multiplier |= std::strcmp(argv[i], "multiplier") == 0;
  const std::string feedback = argv[3];

  Verdict v = judge(*range, read_answer(STDIN_FILENO));
  Line message = describe(v);
  std::string judgemessage(message.view());
  judgemessage += '\n';
  bool written = write_file(feedback, "judgemessage.txt", judgemessage);
  if (written && v.kind == Verdict::Kind::graded) {
    if (multiplier) {
      written = write_file(feedback, "score_multiplier.txt", std::string(score_fraction(v.score)) + "\n");
    } else {
      written = write_file(feedback, "score.txt", std::to_string(v.score) + "\n");
    }
  }
  if (!written) {
    std::fprintf(stderr, "grador-kattis: cannot write to the feedback folder %s\n", feedback.c_str());
    return judge_error;
  }
  return v.kind == Verdict::Kind::graded ? accepted : wrong_answer;
}
