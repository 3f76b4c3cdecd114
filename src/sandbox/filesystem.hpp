// What the run sees of the filesystem: a root of its own, built by the init
// in its mount namespace and entered with pivot_root. It holds
//   - the system's program folders (/usr, /bin, /sbin, /lib*) and what the
//     dynamic loader and the usual interpreters read from /etc, read-only;
//     an /etc/passwd and /etc/group that name the run's own ids only;
//   - a /dev of null, zero, full, random, urandom and the standard streams;
//   - a fresh /proc of the run's PID namespace;
//   - one tmpfs (at most the memory limit) shown as /tmp and /dev/shm both,
//     with the empty working folder /tmp/work;
//   - the program's files (its binary; a script and its interpreters) and
//     each folder or file the organizer binds, read-only at their paths.
// Nothing else of the host: no other program, no TESTS file, no output kept,
// no /home, /root, /run, /var, and so no unix socket or FIFO of the host.
//
// The init builds it in one tmpfs T mounted on the old /tmp: T/root is the
// new root's skeleton (bound onto itself, so that it is a mount point),
// T/tmp and T/shm the run's /tmp and /dev/shm. Every source is opened with
// O_PATH before the init changes ids, and bound from its descriptor: a file
// under a folder only the harness may enter is shown all the same. After
// pivot_root the old root is detached, and the new root made read-only.
#pragma once

#include <string>
#include <vector>

#include "sandbox/plan.hpp"

namespace grador::suite {

// The program's working folder inside its private /tmp.
inline constexpr const char* work_dir = "/tmp/work";

// What the filesystem part adds to the plan: the mounts of the run's root.
// The system's part is worked out once for the harness's life.
void plan_filesystem(const Program& program, const RunOptions& options, Plan* p);

// Opens the program's file and every mount's source with the rights the
// init has before it changes ids. A program's file that cannot be opened
// stays -1: the exec then says why.
void open_program_files(Plan& p);

// Builds the root and enters it; returns the protections the kernel refused
// (Missing), or reports a step without which there is no run and exits.
unsigned set_up_filesystem(Plan& p);

}  // namespace grador::suite
