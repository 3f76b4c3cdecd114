// The init: pid 1 of the run's PID namespace (or, in the fallback, a
// subreaper). It waits for the harness's go (the id maps written), sets up
// what the run sees, waits for the harness's start (the input written),
// starts the program, and then watches: the program's
// exit, or the harness's stop (asked, or the harness gone), ends the run; it
// kills every process that is left, reaps them, and reports the program's
// wait status and the whole tree's CPU time and peak memory.
#pragma once

#include "sandbox/plan.hpp"

namespace grador::suite {

[[noreturn]] void init_main(Plan& p);

}  // namespace grador::suite
