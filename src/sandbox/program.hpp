// The program's own process sets up, from the init's fork to the exec, its
// standard streams, its working folder, its rlimits and no privilege, then
// execs. An exec that fails reports its errno on the report channel.
#pragma once

#include <sys/types.h>

#include "sandbox/plan.hpp"

namespace grador::sandbox {

[[noreturn]] void exec_program(Plan& p);

// Starts the program's process in the init: a clone that shares the
// init's memory until it execs (CLONE_VM and CLONE_VFORK, as posix_spawn
// makes one), on a stack of its own, running exec_program(p). The init
// resumes once the program has exec'd or failed to, its plan as before.
// Returns the pid, or -1 with errno.
pid_t start_program(Plan& p);

}  // namespace grador::sandbox
