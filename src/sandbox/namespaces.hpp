// The namespaces of a run and what the init sets up in them besides the
// filesystem: the loopback of its private network, and no user namespaces
// of the program's own (they would open the kernel's wider surface to it;
// its mounts stay locked read-only even there).
#pragma once

#include <sched.h>
#include <sys/types.h>

#include "sandbox/fd.hpp"

namespace grador::suite {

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

// clone_process(flags) with the child in the network namespace network_fd
// instead of a fresh one (flags' CLONE_NEWNET dropped), and in a copy of
// the mount namespace root_fd (make_root) instead of a copy of the
// caller's; either may be -1. The calling thread enters them for the clone
// and returns to its own, its root and its working folder. A network
// namespace is a thread's own, so other threads of the harness never leave
// theirs; a mount namespace is entered only by a single-threaded process
// (the kernel refuses others: EINVAL).
pid_t clone_in(int flags, int network_fd, int root_fd);

}  // namespace grador::suite
