// STAMPEL prints the tick count, one decimal line, for the stamp file. It exits
// 0 once the line is written; a line that cannot be written makes it exit 1
// with the cause on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock/clock.hpp"

int main() {
  // It writes the same line the harness writes into its stamp files.
  grador::StampLine line = grador::stamp_line(grador::stampel());
  errno = 0;
  if (std::fwrite(line.text, 1, line.size, stdout) != line.size || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "STAMPEL: cannot write the tick count: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}
