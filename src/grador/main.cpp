// GRADOR <Start> <End> [<start ticks value text file>] grades the answer on
// standard input and prints one verdict line. It exits 0 once the line is
// written; a line that cannot be written makes it exit 1 with the cause on
// standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "frontend/io.hpp"
#include "grading/run.hpp"

int main(int argc, char** argv) {
  grador::Line line = grador::run(argc, argv, STDIN_FILENO);
  if (int error = 0; !grador::frontend::write_all(STDOUT_FILENO, line.view(), &error)) {
    std::fprintf(stderr, "GRADOR: cannot write the verdict line: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}
