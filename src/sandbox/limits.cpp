/*
 * Applies the plan's limits and core to the calling process by direct system calls, handing the
 * first refusal to report_and_exit.
 */
#include "sandbox/limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include "sandbox/channel.hpp"

namespace grador::sandbox {

void apply_rlimits(const Plan& p) {
  // The chain stops at the first refusal, leaving later limits unset; without set_nproc the
  // inherited RLIMIT_NPROC stays.
  if (::setrlimit(RLIMIT_AS, &p.as) != 0 || ::setrlimit(RLIMIT_CPU, &p.cpu_time) != 0 ||
      ::setrlimit(RLIMIT_FSIZE, &p.fsize) != 0 || ::setrlimit(RLIMIT_CORE, &p.core) != 0 ||
      ::setrlimit(RLIMIT_STACK, &p.stack) != 0 || ::setrlimit(RLIMIT_NOFILE, &p.nofile) != 0 ||
      ::setrlimit(RLIMIT_MSGQUEUE, &p.msgqueue) != 0 || ::setrlimit(RLIMIT_SIGPENDING, &p.sigpending) != 0 ||
      (p.set_nproc && ::setrlimit(RLIMIT_NPROC, &p.nproc) != 0))
    report_and_exit(p.report, "setrlimit");
}

void pin_to_core(const Plan& p) {
  if (p.cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Core 3 sets bit 3 alone; the early return keeps negatives from this cast.
  CPU_SET(static_cast<unsigned>(p.cpu), &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) report_and_exit(p.report, "sched_setaffinity");
}

}  // namespace grador::sandbox
