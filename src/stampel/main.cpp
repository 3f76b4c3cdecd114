// STAMPEL: prints the tick count, one decimal line, for the stamp file.
#include <cstdio>

#include "clock/clock.hpp"

int main() {
  std::printf("%lu\n", static_cast<unsigned long>(stampel()));
  return 0;
}
