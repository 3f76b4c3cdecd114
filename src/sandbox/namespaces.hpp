// These make the namespaces of a run, in which the init sets up, besides the
// filesystem, the loopback of its private network and a limit of no user
// namespaces of the program's own (they would open the kernel's wider surface
// to it; its mounts stay locked read-only even there).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <memory>

#include "sandbox/failure.hpp"
#include "sandbox/fd.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

inline constexpr int namespace_flags =
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;

// Sets user.max_user_namespaces to 0 in the run's user namespace (its /proc
// mounted); returns missing_userns_limit when the kernel refuses, else 0.
unsigned limit_user_namespaces();

// Brings the private network's loopback up (already up in a job slot's
// namespace, where the run may change nothing); returns missing_loopback when
// refused, else 0.
unsigned bring_up_loopback();

// Makes a network namespace for the runs of one job slot to enter in turn
// (slot.hpp), its loopback up, owned by the harness's user namespace so that no
// run may reconfigure it. The calling thread makes it and stays in its own.
// Returns the failure where the kernel refuses: a harness without privilege
// over its own namespace (an ordinary user's).
Result<Fd> make_network();

// Makes an IPC namespace for the runs of one job slot to enter in turn, owned
// by the harness's user namespace so that no run may change its settings.
// Only in a build with the system-call filter, which refuses every kind of
// IPC object but SysV shared memory (message queues, semaphore sets and POSIX
// message queues all outlive their processes, and the last has no list to
// look in): the init counts the segments left once the run has ended
// (Run::ipc_left). The calling thread makes it and stays in its own. Returns
// the failure where the kernel refuses (an ordinary user's harness) or the
// build has no filter.
Result<Fd> make_ipc();

// Makes a user namespace for the runs of one job slot on one core to enter in
// turn, never two at once: uid and gid mapped to themselves, no user namespace
// to be made in it, owned by the harness's user namespace. Returns the failure
// (EPERM) where the caller is not root, who alone may map a uid other than its
// own. The ids are those of options' core (run_id).
Result<Fd> make_users(const RunOptions& options);

// Opens the namespace kind ("mnt", "user") of holder, a child of the caller
// that waits to be ended; then holder is killed and reaped (either way).
Result<Fd> take_namespace(pid_t holder, const char* kind);

// Borrowed holds what a run borrows of its job slot (slot.hpp) for its clone:
// the slot's network and IPC namespaces, the mount namespace of the root's skeleton, of
// which the init gets a copy, and the user namespace, each a descriptor the
// slot owns, or -1 for a fresh one. users_held is the slot's token of its user
// namespace, held by the one run it is lent to from its clone to its end;
// made says which of the slot's network and IPC namespaces these are (the
// slot counts each time it makes one again).
struct Borrowed {
  int network = -1, ipc = -1, root = -1, users = -1;
  std::shared_ptr<const int> users_held;
  unsigned long made = 0;
};

using Child = void (*)(void*);

// Clones as clone_process(flags) does, the child running child(arg), which must
// not return, in the namespaces borrowed (flags' CLONE_NEWNET, CLONE_NEWIPC and
// CLONE_NEWUSER dropped for those entered; CLONE_NEWNS kept: the child's mount namespace is a
// copy of the skeleton's). Returns the child's pid, or the failure. The caller
// never leaves its own namespaces: a helper process that shares its memory
// enters them and clones the child as the caller's own (any thread may call
// it).
Result<pid_t> clone_in(int flags, const Borrowed& where, Child child, void* arg);

// prepare_run makes a run with the namespaces a slot lends it (slot.hpp), held
// by the prepared run until it is used up; borrowed_by gives what a prepared
// run borrowed (nullptr for an empty one).
PreparedRun prepare_run(const Program& program, const RunOptions& options, Borrowed where);
const Borrowed* borrowed_by(const PreparedRun& run);

}  // namespace grador::sandbox
