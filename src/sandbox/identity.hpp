// The program runs as an unprivileged uid and gid (nobody when the harness runs
// as root, the caller's own otherwise), with no supplementary groups and, from
// its exec on, no capability and no way to gain one.
#pragma once

#include <sys/types.h>

#include "sandbox/failure.hpp"
#include "sandbox/plan.hpp"

namespace grador::sandbox {

// The harness's side: maps the program's uid and gid to themselves in the user
// namespace of the init (before it goes on); returns the failure where the
// kernel refuses.
Result<> map_ids(pid_t init, const Plan& p);

// Does the same for any process and ids; setgroups stays allowed (root, who
// maps ids of another) or is denied first (an ordinary user mapping its own,
// where the kernel demands it).
Result<> map_ids(pid_t pid, uid_t uid, gid_t gid, bool root);

// The init's side, in its user namespace: takes the program's ids. A uid 0
// that the namespace does not map is never had, so the capabilities the
// namespace gave stay with the init for its mounts, and every mount point it
// makes belongs to the program's uid. Fails the run when refused.
void take_ids_in_namespace(const Plan& p);

// The program's side, before its exec, takes two steps around its working
// folder and rlimits (which it sets as its own uid): the first empties the
// bounding set while the capability to do it is there and takes the ids (the
// fallback as root); the second drops every capability and sets no_new_privs,
// so that no set-uid or file-capability program gives any back. Each fails the
// run when refused.
void become_program(const Plan& p);
void drop_capabilities(const Plan& p);

}  // namespace grador::sandbox
