/*
 * Turns what was observed of a run into its verdict and figures, and the bits for absent
 * protections into text. classify copies those bits from the init's report into the Run, and
 * describe_missing gives one line for each bit it knows, or an empty string for none.
 */
#include "sandbox/ending.hpp"

#include <sys/wait.h>

#include <algorithm>

namespace grador::sandbox {

void classify(const Observed& seen, Run* r) {
  if (!r->error.empty() || r->exec_errno != 0 || !seen.started) {
    r->end = Run::End::not_started;
    if (r->error.empty() && r->exec_errno == 0) r->error = "the sandbox ended before the program started";
    return;
  }
  const bool reported = seen.end.kind == 'R';
  // Without a report nothing shows that the slot was left empty, so both flags are set as if
  // something remained.
  r->network_left = !reported || seen.end.sockets_left != 0;
  r->ipc_left = !reported || seen.end.segments_left != 0;
  if (reported) {
    r->cpu_ms = seen.end.cpu_us / 1000;
    r->sum_peak_kib = seen.end.peak_kib;
    // One process's high water can exceed the measured sums: 900 and 1200 KiB give a peak of 1200.
    r->peak_kib = std::max(seen.end.peak_kib, seen.end.high_water_kib);
    r->largest_request = seen.end.largest_request;
    r->missing = seen.end.missing;
  }
  // The order decides the verdict: a limit the init reported wins over the harness's own stop, and
  // a stop explains an absent report, which would otherwise count as not started.
  if (reported && seen.end.limit != 0) {
    r->end = seen.end.limit == 'M' ? Run::End::memory_limit : Run::End::cpu_limit;
  } else if (seen.stopped) {
    r->end = seen.stop_reason;
  } else if (!reported) {
    r->end = Run::End::not_started;
    r->error = "the sandbox ended without a report";
  } else if (WIFEXITED(seen.end.value)) {
    r->end = Run::End::exited;
    r->status = WEXITSTATUS(seen.end.value);
  } else {
    r->end = Run::End::signaled;
    r->signal = WTERMSIG(seen.end.value);
  }
}

std::string describe_missing(unsigned missing) {
  std::string s;
  if (missing & missing_readonly)
    s += "a folder of the host that the program sees is not read-only everywhere below it (mount_setattr needs Linux "
         "5.12)\n";
  if (missing & missing_proc) s += "the program's /proc shows the host's processes\n";
  if (missing & missing_loopback) s += "the program's network has no loopback\n";
  if (missing & missing_userns_limit) s += "the program may make user namespaces of its own\n";
  if (missing & missing_filter)
    s += "the program's system calls are not filtered (grade-suite was built without libseccomp)\n";
  return s;
}

}  // namespace grador::sandbox
