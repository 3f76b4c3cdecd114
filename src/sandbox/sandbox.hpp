// The sandbox runs one program under test, contained as the judges' sandboxes
// contain it (isolate, DOMjudge's runguard, bubblewrap): its own user, PID,
// mount, network, IPC and UTS namespaces where the kernel allows them, else a
// subreaper; rlimits in both cases; its output read by the harness from a pipe
// and capped.
//
// Theory of operation. With namespaces, the process tree is
//   harness -> init (pid 1 of the new PID namespace) -> program
// 1. The plan (plan.hpp) holds everything the run sees and may use, worked
//    out in the harness before the clone, so that the cloned processes make
//    system calls only (child.hpp says why).
// 2. The clone (run.cpp): the init starts in fresh namespaces, or in those a
//    job slot made once for its runs and lends each (slot.hpp: a network
//    and an IPC namespace, a copy of the root's skeleton, a user namespace),
//    entered by a helper so that the harness never leaves its own
//    (namespaces.hpp);
//    the harness maps the program's uid and gid into a fresh user namespace
//    (identity.hpp) and then says go on the control channel.
// 3. The init blanks the harness's command line in its copy of the
//    harness's memory, and sets up what the run sees: a root of its own
//    (entered with pivot_root, or the skeleton's copy it started in),
//    holding only the system's program folders, a minimal /dev and /etc, a
//    fresh /proc, its private tmpfs mounts and the program's own files
//    (filesystem.hpp); the network and the namespace's own limits
//    (namespaces.hpp); its core (limits.hpp). Then it starts the
//    program's process (sharing the init's memory until its exec, as
//    posix_spawn does), which takes its standard streams, its rlimits
//    (limits.hpp), gives up every privilege (identity.hpp), loads the
//    filter, and waits for the harness's start ('r', the input written:
//    start_run), which it reports before it execs. Steps 2 and 3 are
//    prepare_run: a harness may make a run ready while others go on. The
//    init is a copy of the process that clones it (a job slot's worker): the
//    kernel copies each of the caller's mappings at the clone and tears it
//    down at the init's end, so grade-suite is linked to map few (the
//    README's performance section); an exec of a static program of its own
//    costs about as much. It does not share the caller's memory (CLONE_VM):
//    the dumpable flag is one for all who share it, and the init's, cleared
//    to keep the run out of its /proc, would keep an ordinary user's worker
//    from writing the next init's uid_map; and errno would be one for both.
// 4. The init's watch (init.hpp): when the program exits, or the harness asks
//    (a time or output limit, an interrupt), or the harness dies (the init's
//    parent-death signal is SIGKILL; a change of ids clears it, so the init
//    sets it again once it has taken the run's ids and then checks that the
//    harness has not died meanwhile, as bubblewrap does with getppid(): its
//    end of the control channel still open, and without a PID namespace
//    getppid() still the harness), it kills every process of the
//    namespace, reaps them and reports the program's status and the usage of
//    the whole tree. The death of the init, however it comes, ends every
//    process of its PID namespace: nothing the program started outlives the
//    run.
// 5. The harness's watch (run.cpp) reads the output and the end of standard
//    error, keeps the wall-clock limit, and classifies how the run ended from
//    the init's messages (ending.hpp).
// Without namespaces (the fallback) the init is a subreaper in the host's
// namespaces: it takes the same steps, with no filesystem, network or
// namespace limits of its own, and kills what is left by the subreaper's list
// of children.
//
// How a step fails. On the harness's side, every step that can fail gives a
// Failure (failure.hpp), the step's name and its errno, or a Result holding
// what the step made or its Failure; a run that could not be made ready or
// started ends not started with the Failure's reason in Run::error ("cannot
// map the sandbox's ids: ..."), and a job slot whose namespace is refused
// has its runs make their own. The cloned processes may only make system
// calls: a step of theirs that fails is reported in the report channel's
// fixed-size message (channel.hpp, report_and_exit), which the harness
// words as "the sandbox failed at <step>: ...". The Missing bits are no
// failure: they name the protections the kernel refused for a run that
// went ahead without them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace grador::sandbox {

struct Limits {
  double wall_seconds = 10;             // measured by the harness, from the program's start
  double cpu_seconds = 10;              // user + system time of the whole process tree
  long long memory_bytes = 1ll << 30;   // the run's memory as a whole (meter.hpp), checked while it runs
  long long address_space_bytes = 0;    // each process's address space (RLIMIT_AS), 0 for none
  long long output_bytes = 64ll << 20;  // what it may print on standard output
  long long processes = 64;
  long long stack_bytes =
      0;  // RLIMIT_STACK of each process; 0: the memory limit bounds the stack, no rlimit of its own
};

// Containment says how a run is contained.
enum class Containment : std::uint8_t {
  namespaces,  // user, PID, mount, network, IPC and UTS namespaces
  fallback,    // a subreaper and rlimits only
};

// The Missing bits name protections the kernel refused for a run that went
// ahead without them (not a failure: a step without which there is no run fails
// the run).
enum Missing : unsigned {
  missing_readonly = 1u << 0,      // a host's folder shown to the run is not read-only everywhere below it
  missing_proc = 1u << 2,          // /proc shows the host's processes (no fresh one)
  missing_loopback = 1u << 3,      // the private network has no loopback up
  missing_userns_limit = 1u << 4,  // the program may create user namespaces of its own
  missing_filter = 1u << 5,        // no system-call filter (built without libseccomp)
};

// Tells whether folder is one the run has of its own with namespaces, in place
// of the host's: the root, the private tmpfs mounts /tmp and /dev/shm.
bool run_owns_folder(const std::string& folder);

// Puts missing protections in words, one a line, for a report on standard
// error.
std::string describe_missing(unsigned missing);

struct Program {
  std::string path;               // the file to execute
  std::vector<std::string> argv;  // argv[0] as the program sees it
  bool script = false;            // starts with "#!": executed by its path, which the interpreter opens
  // Files that must stay reachable at their paths (the program, its
  // interpreters) although they lie where the private tmpfs covers them.
  std::vector<std::string> keep;
  // A host folder shown read-only at its own path as the run's working
  // folder; empty: a fresh, empty one in the private /tmp. A folder the run
  // has of its own (run_owns_folder) is never shown: the run works in its
  // own folder at that path, which holds of the host's only the files of
  // keep that lie there.
  std::string workdir;
  // A host folder the run may write in (a compile's output), shown at its
  // own path, nosuid and nodev, and given to the run's uid; the working
  // folder when workdir is empty. Without namespaces, the caller makes it
  // the fallback's folder. Not in a job slot (slot.hpp), whose skeleton is
  // read-only.
  std::string output;
};

struct RunOptions {
  Limits limits;
  std::vector<std::string> binds;  // host files and folders the run also sees, read-only at their paths
  // Host files and folders no run may see, wherever they lie (what the
  // harness reads and writes: the TESTS file, the kept files, the reports):
  // with a mount namespace, each that lies in a folder the run is shown is
  // covered (a folder by an empty one, a file by an unreadable node). Each
  // as the kernel resolves it (fs::weakly_canonical): symbolic links
  // followed.
  std::vector<std::string> hidden;
  Containment containment = Containment::namespaces;
  int cpu = -1;              // the core to pin the run to, or -1
  std::string fallback_dir;  // the working folder without a mount namespace (made and removed by the caller)
  int interrupt_fd = -1;     // readable once the harness is interrupted
};

// The harness keeps this much of a run's standard error: its end.
inline constexpr std::size_t errors_kept = 64 * 1024;  // 64 KiB

struct Run {
  enum class End : std::uint8_t {
    exited,        // status holds the exit status
    signaled,      // signal holds the signal
    wall_limit,    // stopped at the wall-clock limit
    output_limit,  // stopped for printing more than the limit
    memory_limit,  // stopped by the init, its memory past the limit
    cpu_limit,     // stopped by the init, its tree's CPU time past the limit
    interrupted,   // stopped because the harness was interrupted
    not_started,   // exec failed: exec_errno; or the sandbox failed: error
  };
  End end = End::not_started;
  int status = 0;
  int signal = 0;
  int exec_errno = 0;
  std::string error;          // why the sandbox could not run it, when exec_errno is 0
  std::string output;         // standard output, at most the limit
  std::string errors;         // the last errors_kept bytes of standard error (the whole of it when shorter)
  long long error_bytes = 0;  // every byte written to standard error, kept or not
  long long wall_ms = 0, cpu_ms = 0;
  // The run's peak memory as reported: the larger of the largest sum the
  // meter measured (sum_peak_kib) and the high-water mark of its largest
  // process (its resident pages at their most, libraries and program text
  // included), so that a run that ends before the meter's first sample, or
  // frees its memory between two, still shows what it touched.
  long long peak_kib = 0;
  long long sum_peak_kib = 0;  // the largest sum measured: what the memory limit is held to
  // The most one allocation asked for, when that was more than the memory
  // limit (an mmap or mremap the filter reports), else 0.
  long long largest_request = 0;
  unsigned missing = 0;  // protections that could not be set up
  // In a job slot's network namespace (slot.hpp): the namespace may hold
  // what the run left (unix sockets kept alive by one another, or no report
  // said it holds none); no later run may enter it.
  bool network_left = false;
  // In a job slot's IPC namespace: it may hold what the run left (a SysV
  // shared memory segment not removed, or no report said it holds none); no
  // later run may enter it.
  bool ipc_left = false;
};

struct Borrowed;  // what a run borrows of its job slot (namespaces.hpp)

// A PreparedRun is a run made ready up to its program's start: the init has
// been cloned with its namespaces and its ids mapped, sets up (or has set up)
// what the run sees, and waits. Its setup goes on while the harness does other
// work (the previous test's grading). Never started, it is killed and reaped
// when discarded or destroyed.
class PreparedRun {
 public:
  PreparedRun();
  PreparedRun(PreparedRun&&) noexcept;
  PreparedRun& operator=(PreparedRun&&) noexcept;
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;
  ~PreparedRun();

  // Tells whether the run was made and not yet started (start_run's error says
  // why one is not).
  bool ready() const;
  // Gives the options it was made with (a PreparedRun from prepare_run).
  const RunOptions& options() const;
  // Kills and reaps an init never started; then empty.
  void discard();

 private:
  struct State;
  std::unique_ptr<State> s_;
  friend PreparedRun prepare_run(const Program&, const RunOptions&, Borrowed);
  friend const Borrowed* borrowed_by(const PreparedRun&);
  friend Run start_run(PreparedRun&, const std::string&);
};

// Makes the program's run ready with these options (the program and the
// options as they will be when it starts).
PreparedRun prepare_run(const Program& program, const RunOptions& options);

// Starts a prepared run on the input and watches it to its end; the
// prepared run is used up (empty after). A run that could not be prepared
// returns not started, with the reason. Expects a PreparedRun from
// prepare_run.
Run start_run(PreparedRun& prepared, const std::string& input);

// Runs prepare_run then start_run; it is safe to call from several threads at
// once.
Run run_program(const Program& program, const std::string& input, const RunOptions& options);

// Returns empty when this process may create the namespaces; else the reason.
std::string namespaces_refused();

// Lists the files a program needs at their paths: its own (resolved) and, for a
// script, its "#!" interpreter's, recursively.
std::vector<std::string> program_files(const std::string& path);
// Tells whether the file starts with "#!".
bool is_script(const std::string& path);

}  // namespace grador::sandbox
