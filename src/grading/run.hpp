// run() makes one complete run of GRADOR, callable without a process.
#pragma once

#include "verdict/verdict.hpp"

namespace grador {

// Returns the line GRADOR prints for its arguments (the program name first),
// its standard input and the tick clock. Reads the stamp file and samples the
// clock only for a numeric answer, right after reading it and before the
// search. It is not reentrant (see judge).
Line run(int argc, const char* const* argv, int input_fd);

}  // namespace grador
