// The namespaces of a run and what the init sets up in them besides the
// filesystem: the loopback of its private network, and no user namespaces
// of the program's own (they would open the kernel's wider surface to it;
// its mounts stay locked read-only even there).
#pragma once

#include <sched.h>

namespace grador::suite {

inline constexpr int namespace_flags =
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;

// user.max_user_namespaces set to 0 in the run's user namespace (its /proc
// mounted); missing_userns_limit when the kernel refuses, else 0.
unsigned limit_user_namespaces();

// The private network's loopback up; missing_loopback when refused, else 0.
unsigned bring_up_loopback();

}  // namespace grador::suite
