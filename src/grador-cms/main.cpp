// grador-cms <input> <correct output> <contestant output>: a CMS comparator.
// The test's input holds the range as its first two tokens; the correct
// output is not read. Standard output: the score as a fraction of 1;
// standard error: the translated verdict and a message for the jury.
// Exit 0 whenever it graded; a judge-side fault (an unreadable file, no
// range in the input) exits 1 with a message instead of a score.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "grador/grade.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: grador-cms <input> <correct output> <contestant output>\n");
    return 1;
  }
  std::string why;
  std::optional<Range> range = range_in_file(argv[1], &why);
  if (!range) {
    std::fprintf(stderr, "grador-cms: %s\n", why.c_str());
    return 1;
  }
  int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "grador-cms: cannot read %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  Answer answer = read_answer(fd);
  ::close(fd);

  Verdict v = judge(*range, answer);
  int score = v.kind == Verdict::Kind::graded ? v.score : 0;
  std::string_view fraction = score_fraction(score);
  std::printf("%.*s\n", static_cast<int>(fraction.size()), fraction.data());
  const char* translated = score == 10 ? "success" : score > 0 ? "partial" : "wrong";
  Line message = describe(v);
  std::fprintf(stderr, "translate:%s\nADMIN_MESSAGE: %.*s\n", translated, static_cast<int>(message.size), message.text);
  return 0;
}
