// The namespaces of a run and what the init sets up in them besides the
// filesystem: the loopback of its private network, and no user namespaces
// of the program's own (they would open the kernel's wider surface to it;
// its mounts stay locked read-only even there).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include "sandbox/fd.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

inline constexpr int namespace_flags =
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;

// user.max_user_namespaces set to 0 in the run's user namespace (its /proc
// mounted); missing_userns_limit when the kernel refuses, else 0.
unsigned limit_user_namespaces();

// The private network's loopback up (already up in a job slot's namespace,
// where the run may change nothing); missing_loopback when refused, else 0.
unsigned bring_up_loopback();

// A network namespace for the runs of one job slot to enter in turn
// (RunOptions::network_fd), its loopback up, owned by the harness's user
// namespace so that no run may reconfigure it. Made by the calling thread,
// which stays in its own. Invalid, with errno, where the kernel refuses: a
// harness without privilege over its own namespace (an ordinary user's).
Fd make_network();

// The namespaces of a job slot that a run's init enters instead of fresh
// ones, each -1 for a fresh one: a network namespace (make_network), the
// mount namespace of the root's skeleton (make_root), of which the init gets
// a copy, and a user namespace (make_users).
struct Entered {
  int network_fd = -1, root_fd = -1, users_fd = -1;
};

using Child = void (*)(void*);

// clone_process(flags) in where's namespaces (flags' CLONE_NEWNET and
// CLONE_NEWUSER dropped for those entered), the child running child(arg),
// which must not return. Returns the child's pid, or -1 with errno. The
// calling thread enters the network and mount namespaces for the clone and
// returns to its own, its root and its working folder; a user namespace,
// which cannot be left, is entered by a helper that clones the child as the
// caller's own. A network namespace is a thread's own, so other threads of
// the harness never leave theirs; a mount namespace is entered only by a
// single-threaded process (the kernel refuses others: EINVAL).
pid_t clone_in(int flags, const Entered& where, Child child, void* arg);

// A user namespace for the runs of one job slot on one core to enter in
// turn (Entered::users_fd), never two at once: uid and gid mapped to
// themselves, no user namespace to be made in it, owned by the harness's
// user namespace. Invalid, with errno, where the caller is not root (who
// alone may map a uid other than its own). The ids are those of options'
// core (run_id).
Fd make_users(const RunOptions& options);

// The namespace kind ("mnt", "user") of holder, a child of the caller that
// waits to be ended, opened; then holder is killed and reaped. Invalid, with
// errno, where it cannot be opened.
Fd take_namespace(pid_t holder, const char* kind);

}  // namespace grador::sandbox
