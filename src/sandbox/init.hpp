// The init is pid 1 of the run's PID namespace (or, in the fallback, a
// subreaper). It waits for the harness's go (the id maps written), sets up what
// the run sees and starts the program's process, which makes itself ready,
// waits for the harness's start (the input written), reports it and execs; then
// the init watches: the program's exit, or the harness's stop (asked, or the
// harness gone), ends the run; it kills every process that is left, reaps them,
// and reports the program's wait status and the whole tree's CPU time and peak
// memory.
#pragma once

#include "sandbox/plan.hpp"

namespace grador::sandbox {

[[noreturn]] void init_main(Plan& p);

}  // namespace grador::sandbox
