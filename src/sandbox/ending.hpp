// These tell how a run ended from what the harness saw of it: the init's
// messages and the harness's own reason to stop it.
#pragma once

#include "sandbox/channel.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

struct Observed {
  bool started = false;  // the init said the program starts
  pid_t program = 0;     // its pid, as its own PID namespace (or the host) sees it
  bool stopped = false;  // the harness stopped the run, for stop_reason
  Run::End stop_reason = Run::End::not_started;
  Message end;  // the init's report of the end; kind 'R' when there was one
};

// Fills r->end, status, signal and the usage from what was seen, given the
// errors (r->error, r->exec_errno) the harness has already set: a run that did
// not start, whatever else was seen, is not_started with a reason; a stopped
// run ended for the stop's reason; any other run ended by the program's own
// exit or signal, as the init reported it.
void classify(const Observed& seen, Run* r);

}  // namespace grador::sandbox
