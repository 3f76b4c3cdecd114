// grador-cms <input> <correct output> <contestant output> [<task kind>] is a
// CMS comparator. The test's input holds the range as its first two tokens; the
// correct output is not read; the fourth argument, which CMS's BatchAndOutput
// task type adds ("batch" or "outputonly"), is ignored. It writes the score as
// a fraction of 1 on standard output, and the translated verdict and a message
// for the jury on standard error. It exits 0 whenever it graded and both lines
// were written; a judge-side fault (an unreadable file, no range in the input,
// a lost line) exits 1 with a message instead.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.hpp"
#include "frontend/files.hpp"
#include "frontend/io.hpp"
#include "grading/answer.hpp"
#include "grading/judge.hpp"

using namespace grador;

namespace {

constexpr const char* usage = "usage: grador-cms <input> <correct output> <contestant output> [<task kind>]\n";

int fault(const std::string& why) {
  std::fprintf(stderr, "grador-cms: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (cli::Lone lone = cli::lone_option(argc, argv); lone.help || lone.version)
    return lone.help ? cli::print("grador-cms", usage, "the usage")
                     : cli::print("grador-cms", cli::version_text("grador-cms"), "the version");
  if (argc != 4 && argc != 5) {
    std::fputs(usage, stderr);
    return 1;
  }
  std::string why;
  std::optional<Range> range = range_in_file(argv[1], &why);
  if (!range) return fault(why);
  int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fault(std::string("cannot read ") + argv[3] + ": " + std::strerror(errno));
  std::optional<Answer> answer = frontend::read_output(fd, &why);
  ::close(fd);
  if (!answer) return fault(std::string("cannot read ") + argv[3] + ": " + why);

  Verdict v = judge(*range, *answer);
  int score = v.kind == Verdict::Kind::graded ? v.score : 0;
  std::string_view fraction = score_fraction(score);
  std::printf("%.*s\n", static_cast<int>(fraction.size()), fraction.data());
  if (!frontend::flushed(stdout, &why)) return fault("cannot write the score: " + why);
  const char* translated = score == max_score ? "success" : score > 0 ? "partial" : "wrong";
  Line message = describe(v);
  std::fprintf(stderr, "translate:%s\nADMIN_MESSAGE: %.*s\n", translated, static_cast<int>(message.size), message.text);
  // Standard error is where the failure would be told: the status says it.
  return frontend::flushed(stderr, &why) ? 0 : 1;
}
