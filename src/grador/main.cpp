// GRADOR <Start> <End> [<start ticks value text file>]: grades the answer on
// standard input and prints one verdict line. Exit 0 once the line is
// written; a line that cannot be written is exit 1 with the cause on
// standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grading/run.hpp"

int main(int argc, char** argv) {
  grador::Line line = grador::run(argc, argv, STDIN_FILENO);
  std::string_view out = line.view();
  while (!out.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "GRADOR: cannot write the verdict line: %s\n",
                   n < 0 ? std::strerror(errno) : "nothing written");
      return 1;
    }
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}
