/*
 * Keeps one status line on standard error, with the terminal test made once, at construction.
 */
#include "suite-run/progress.hpp"

#include <unistd.h>

#include <iostream>

namespace grador::suite {

Progress::Progress() : on_(::isatty(STDERR_FILENO) != 0) {}

void Progress::show(std::size_t program, std::size_t programs, const std::string& name, std::size_t test,
                    std::size_t tests) {
  if (!on_) return;
  std::string shown = name;
  // Where char is signed, bytes from 0x80 up are negative; without the cast UTF-8 names would turn
  // into question marks.
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  // Erasing to the line's end leaves no tail of a longer earlier line.
  std::cerr << "\r\033[K[" << program << "/" << programs << "] " << shown << ": test " << test << " of " << tests
            << std::flush;
}

void Progress::clear() {
  if (on_) std::cerr << "\r\033[K" << std::flush;
}

}  // namespace grador::suite
