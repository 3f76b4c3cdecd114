// grador-kattis <input> <judge answer> <feedback dir> is an output validator
// for the Kattis problem package format and DOMjudge, with the contestant's
// output on standard input. The test's input holds the range as its first two
// tokens; the judge answer is not read.
//
// For a rejected answer judgemessage.txt holds the verdict, no score.txt is
// written, and it exits 43. For a graded one score.txt holds the score with a
// decimal point, "0.0" .. "10.0", judgemessage.txt the verdict with the step
// lengths compared, and it exits 42. A judge-side fault (no range in the input,
// an unreadable output, a feedback folder that cannot be written, an argument
// it does not know) puts the reason on standard error and in judgeerror.txt,
// writes no score.txt, and exits 1. Files of ours that an earlier run left in
// the feedback folder are removed first, so that none of them outlives the
// verdict it belonged to.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "frontend/files.hpp"
#include "frontend/io.hpp"
#include "grading/answer.hpp"
#include "grading/judge.hpp"

using namespace grador;

namespace {

constexpr int accepted = 42;
constexpr int wrong_answer = 43;
constexpr int judge_error = 1;

constexpr const char* usage = "usage: grador-kattis <input> <judge answer> <feedback dir> < contestant output\n";

// Tells a judge-side fault on standard error and, when the feedback folder
// takes it, in judgeerror.txt (which DOMjudge shows the jury and problemtools
// prints with the judge error).
int fault(const std::string& feedback, const std::string& why) {
  std::fprintf(stderr, "grador-kattis: %s\n", why.c_str());
  std::string ignored;
  if (!feedback.empty()) frontend::write_file(feedback + "/judgeerror.txt", why + "\n", &ignored);
  return judge_error;
}

}  // namespace

int main(int argc, char** argv) {
  if (cli::Lone lone = cli::lone_option(argc, argv); lone.help || lone.version)
    return lone.help ? cli::print("grador-kattis", usage, "the usage")
                     : cli::print("grador-kattis", cli::version_text("grador-kattis"), "the version");
  if (argc < 4) {
    std::fputs(usage, stderr);
    return judge_error;
  }
  const std::string feedback = argv[3];
  std::string why;
  for (const char* name : {"score.txt", "judgemessage.txt", "judgeerror.txt"})
    if (!frontend::remove_file(feedback + "/" + name, &why)) return fault("", why);
  if (argc > 4) return fault(feedback, std::string("unknown argument after the feedback folder: ") + argv[4]);

  std::optional<Range> range = range_in_file(argv[1], &why);
  if (!range) return fault(feedback, why);
  std::optional<Answer> answer = frontend::read_output(STDIN_FILENO, &why);
  if (!answer) return fault(feedback, "cannot read the contestant's output on standard input: " + why);

  Verdict v = judge(*range, *answer);
  Line message = describe(v);
  std::string judgemessage(message.view());
  judgemessage += '\n';
  if (!frontend::write_file(feedback + "/judgemessage.txt", judgemessage, &why)) return fault(feedback, why);
  if (v.kind != Verdict::Kind::graded) return wrong_answer;
  if (!frontend::write_file(feedback + "/score.txt", std::to_string(v.score) + ".0\n", &why)) {
    std::string ignored;
    frontend::remove_file(feedback + "/score.txt", &ignored);  // no partial score is left behind
    return fault(feedback, why);
  }
  return accepted;
}
