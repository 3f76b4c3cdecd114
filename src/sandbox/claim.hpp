// A claim holds one of the machine's cores against every grade-suite on it,
// root and ordinary users alike: a run takes a core for itself (it is pinned
// there) and the uid that goes with the core, and gives both back when it ends.
//
// A claim is an abstract unix socket bound to "grador/core/N" in the
// network namespace the harness was started in (the host's): a name is bound
// by one socket at a time, whoever binds it, and the kernel frees it when
// the socket closes, so a harness that crashes or is killed gives its claims
// back at once, and there is no file to leave behind, to own or to remove.
// The socket is close-on-exec, and the sandbox's init closes every
// descriptor it does not need: no run holds a claim past its harness.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox/fd.hpp"

namespace grador::sandbox {

// When the harness is root, the runs on each core take that core's own uid
// (and gid), first_run_uid + core. The range lies above the ranges systemd and
// the usual container tools hand out (below 1879048192) and below 2^31;
// run_uids_taken checks that no account uses one.
constexpr uid_t first_run_uid = 1879048192;
constexpr int run_uid_count = 4096;  // cores 0..4095

class CoreClaim {
 public:
  CoreClaim() = default;
  // Claims the core if no one holds it (nor this process already).
  static CoreClaim try_claim(int core);
  bool held() const { return static_cast<bool>(socket_); }
  int core() const { return core_; }
  void release() {
    socket_.reset();
    core_ = -1;
  }

 private:
  Fd socket_;
  int core_ = -1;
};

// Claims one of cores, the first free from start on, waiting while they
// are all held; an empty claim when interrupt_fd (if >= 0) becomes readable
// first.
CoreClaim claim_one(const std::vector<int>& cores, std::size_t start, int interrupt_fd);

// Gives the uid a run on core has when the harness is root.
uid_t run_uid(int core);

// Returns empty when no account or group of the system's databases has the id
// of a run on one of cores; else names which does. It looks them up in a child
// process, so that the caller maps none of the databases' modules: the caller
// must have one thread only (the child may take the C library's locks).
std::string run_uids_taken(const std::vector<int>& cores);

}  // namespace grador::sandbox
