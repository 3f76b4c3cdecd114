// The run sees, of the filesystem, a root of its own, built by the init in its
// mount namespace and entered with pivot_root. It holds
//   - the system's program folders (/usr, /bin, /sbin, /lib*) and what the
//     dynamic loader and the usual interpreters read from /etc, read-only;
//     an /etc/passwd and /etc/group that name the run's own ids only;
//   - a /dev of null, zero, full, random, urandom and the standard streams;
//   - a fresh /proc of the run's PID namespace;
//   - two tmpfs mounts, /tmp and /dev/shm (each at most the memory limit,
//     counted together), with the empty working folder /tmp/work;
//   - the program's files (its binary; a script and its interpreters) and
//     each folder or file the organizer binds, read-only at their paths
//     (one that a folder shown holds at its path through that folder's
//     bind, with no mount of its own).
// It holds nothing else of the host: no other program, no TESTS file, no output
// kept, no /home, /root, /run, /var, and so no unix socket or FIFO of the host.
//
// The root has two parts. The shared part (the skeleton) is the same for
// every run of a program on a core: a small tmpfs T mounted on the old /tmp,
// whose T/root is the new root (bound onto itself, so that it is a mount
// point), holding the mount points, the binds of the host's folders and
// files, /etc/passwd and /etc/group, all made read-only; and /dev's devices.
// A skeleton made once (below) holds /etc's part as copies instead of binds
// and /dev as a tmpfs of its own with the devices' nodes, so that each copy
// of it holds few mounts: the kernel copies each mount at every run's clone
// and frees it at its end.
// The run's own part is made every run: the two tmpfs mounts, /proc, and the
// program's files that lie in /tmp or /dev/shm. Every source is opened with
// O_PATH before the init changes ids, and bound from its descriptor: a file
// under a folder only the harness may enter is shown all the same.
//
// Either the init builds both parts, enters the root with pivot_root and
// detaches the old one; or the skeleton was made once, in a mount namespace
// of its own (make_root), and the init starts in a copy of it and adds its
// own part there, a few mounts instead of some forty (each mount takes the
// kernel's one lock of all mount namespaces, and a detach waits for an RCU
// grace period). Such a skeleton holds the run's own part's files too, at
// their paths, where the run's tmpfs mounts cover them once the init has
// opened them, and the host's /proc, which the run's fresh /proc covers.
// A copy's mounts are locked by the kernel: the run's user namespace is not
// the one that owns the skeleton, so no mount can be removed, moved or made
// writable from the run; and since the skeleton is read-only throughout, no
// run leaves anything in it for the next.
#pragma once

#include <string>
#include <vector>

#include "sandbox/failure.hpp"
#include "sandbox/fd.hpp"
#include "sandbox/plan.hpp"

namespace grador::sandbox {

// The program works in this folder inside its private /tmp.
inline constexpr const char* work_dir = "/tmp/work";

// Adds the filesystem's part to the plan: the mounts of the run's root.
// The system's part is worked out once for the harness's life.
void plan_filesystem(const Program& program, const RunOptions& options, Plan* p);

// Opens the program's file and every mount's source with the rights the
// init has before it changes ids (with a skeleton made already, the run's
// own part's only, at their paths in the skeleton). A program's file that
// cannot be opened stays -1: the exec then says why.
void open_program_files(Plan& p);

// Builds the root (or, with a skeleton made already, the run's own part of
// it) and enters it; returns the protections the kernel refused (Missing),
// or reports a step without which there is no run and exits.
unsigned set_up_filesystem(Plan& p);

// Makes the skeleton of the root of program's runs with options (their core, so
// their ids, included), in a mount namespace owned by the caller's user
// namespace, for a job slot's runs (slot.hpp). The failure (EPERM) where
// the caller is not root (the namespace must be beyond any run's reach), or
// where the kernel refuses a part of it (a run then builds its own, and
// reports what is missing).
Result<Fd> make_root(const Program& program, const RunOptions& options);

}  // namespace grador::sandbox
