// What the run sees of the filesystem, set up by the init in its own mount
// namespace: the whole tree read-only and nosuid, a private tmpfs on /tmp
// and on /dev/shm, the program's files bound into it at their paths, a fresh
// /proc, and an empty working folder.
#pragma once

#include "sandbox/plan.hpp"

namespace grador::suite {

// The program's working folder inside its private /tmp.
inline constexpr const char* work_dir = "/tmp/work";

// Opens the program's files (the binary to exec, the files to keep) with the
// rights the init has before it changes ids, so that they need not be
// reachable by the program's uid. A file that cannot be opened stays -1:
// the exec then says why.
void open_program_files(Plan& p);

// Sets up the mount namespace; returns the protections the kernel refused
// (Missing), or reports a step without which there is no run and exits.
unsigned set_up_filesystem(Plan& p);

}  // namespace grador::suite
