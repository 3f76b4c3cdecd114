// GRADOR <Start> <End> [<start ticks value text file>]: grades the answer on
// standard input and prints one verdict line.
#include <unistd.h>

#include <cerrno>

#include "grador/grade.hpp"

int main(int argc, char** argv) {
  Line line = run(argc, argv, STDIN_FILENO);
  std::string_view out = line.view();
  while (!out.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}
