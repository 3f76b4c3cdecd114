// Running one program under test, contained: its own user, PID, mount,
// network, IPC and UTS namespaces where the kernel allows them, else a
// subreaper; rlimits in both cases; its output read by the harness from a
// pipe and capped.
//
// With namespaces, the process tree is
//   harness -> init (our code, pid 1 of the new PID namespace) -> program
// The init sets up the mounts (the whole tree read-only, a private tmpfs on
// /tmp and /dev/shm, a fresh /proc), starts the program as an unprivileged
// uid with no capabilities, and when the program exits (or the harness asks,
// or dies: the init's parent-death signal is SIGKILL) kills every process of
// the namespace, reaps them and reports the program's status and the usage
// of the whole tree. The death of the init, however it comes, ends every
// process of its PID namespace: nothing the program started outlives the run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace grador::suite {

struct Limits {
  double wall_seconds = 10;  // measured by the harness, from the program's start
  double cpu_seconds = 10;   // user + system time of the whole process tree
  long long memory_bytes = 1ll << 30;
  long long output_bytes = 64ll << 20;  // what it may print on standard output
  long long processes = 64;
};

// How a run is contained.
enum class Containment : std::uint8_t {
  namespaces,  // user, PID, mount, network, IPC and UTS namespaces
  fallback,    // a subreaper and rlimits only
};

// Protections the kernel refused for a run that went ahead without them.
enum Missing : unsigned {
  missing_readonly = 1u << 0,      // the filesystem stayed writable where the uid may write (no mount_setattr)
  missing_shm = 1u << 1,           // no private /dev/shm
  missing_proc = 1u << 2,          // /proc shows the host's processes
  missing_loopback = 1u << 3,      // the private network has no loopback up
  missing_userns_limit = 1u << 4,  // the program may create user namespaces of its own
};

// Missing protections in words, one a line, for a report on standard error.
std::string describe_missing(unsigned missing);

struct Program {
  std::string path;               // the file to execute
  std::vector<std::string> argv;  // argv[0] as the program sees it
  bool script = false;            // starts with "#!": executed by its path, which the interpreter opens
  // Files that must stay reachable at their paths (the program, its
  // interpreters) although they lie where the private tmpfs covers them.
  std::vector<std::string> keep;
};

struct RunOptions {
  Limits limits;
  Containment containment = Containment::namespaces;
  int cpu = -1;              // the core to pin the run to, or -1
  std::string fallback_dir;  // the working folder without a mount namespace (made and removed by the caller)
  int interrupt_fd = -1;     // readable once the harness is interrupted
};

struct Run {
  enum class End : std::uint8_t {
    exited,        // status holds the exit status
    signaled,      // signal holds the signal
    wall_limit,    // stopped at the wall-clock limit
    output_limit,  // stopped for printing more than the limit
    interrupted,   // stopped because the harness was interrupted
    not_started,   // exec failed: exec_errno; or the sandbox failed: error
  };
  End end = End::not_started;
  int status = 0;
  int signal = 0;
  int exec_errno = 0;
  std::string error;   // why the sandbox could not run it, when exec_errno is 0
  std::string output;  // standard output, at most the limit
  long long wall_ms = 0, cpu_ms = 0, peak_kib = 0;
  unsigned missing = 0;  // protections that could not be set up
};

// Runs the program on the input. Safe to call from several threads at once.
Run run_program(const Program& program, const std::string& input, const RunOptions& options);

// Empty when this process may create the namespaces; else the reason.
std::string namespaces_refused();

// The files a program needs at their paths: its own (resolved) and, for a
// script, its "#!" interpreter's, recursively.
std::vector<std::string> program_files(const std::string& path);
// Whether the file starts with "#!".
bool is_script(const std::string& path);

}  // namespace grador::suite
