#include "sandbox/plan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "locate/locate.hpp"
#include "sandbox/claim.hpp"
#include "sandbox/filesystem.hpp"
#include "sandbox/filter.hpp"

namespace grador::sandbox {

namespace {

// Makes the limit {soft, hard} of resource, each at most the hard limit the
// harness has: without CAP_SYS_RESOURCE no process may raise it, and a
// stricter limit of the caller's stands.
rlimit limit_of(int resource, unsigned long long soft, unsigned long long hard) {
  rlimit now{};
  rlim_t most = ::getrlimit(resource, &now) == 0 ? now.rlim_max : RLIM_INFINITY;
  return {std::min(static_cast<rlim_t>(soft), most), std::min(static_cast<rlim_t>(hard), most)};
}

// Each process may hold this many descriptors: enough for any runtime (the JVM
// and Node.js open a few dozen).
constexpr unsigned long long max_descriptors = 256;
// A user may have this many signals queued and POSIX timers (each timer takes a
// queued signal's place) at once.
constexpr unsigned long long max_queued_signals = 256;

// Builds the filter of a run with or without namespaces of its own, for its
// memory limit, built once for each (libseccomp's output does not change
// within a process).
const std::vector<sock_filter>& run_filter(bool own_namespaces, long long memory_limit) {
  static std::mutex m;
  static std::map<std::pair<bool, long long>, std::vector<sock_filter>> built;
  std::lock_guard<std::mutex> lock(m);
  auto key = std::make_pair(own_namespaces, memory_limit);
  auto at = built.find(key);
  if (at == built.end()) {
    std::string error;
    at = built.emplace(key, build_filter(own_namespaces, own_namespaces, memory_limit, &error)).first;
    // libseccomp refuses a rule only for a mistake in the table itself.
    assert(!filter_available() || !at->second.empty());
  }
  return at->second;
}

// Makes the environment: a PATH, a HOME and a TMPDIR of the run's own (its
// scratch folder, written where the working folder may be read-only), and the
// caller's language and terminal.
std::vector<std::string> environment_of(const Plan& p) {
  const char* path_env = std::getenv("PATH");
  std::vector<std::string> env{"PATH=" + std::string(path_env != nullptr ? path_env : default_path), "HOME=" + p.home,
                               "TMPDIR=" + std::string(p.namespaces ? "/tmp" : p.home)};
  for (const char* name : {"LANG", "LC_ALL", "TERM"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

void set_limits(const Limits& lim, Plan* p) {
  auto cpu_seconds = static_cast<unsigned long long>(std::ceil(lim.cpu_seconds));
  // The run has no address-space limit unless asked: untouched address space
  // costs nothing, and runtimes and sanitizers reserve much of it.
  auto memory = lim.address_space_bytes > 0 ? static_cast<unsigned long long>(lim.address_space_bytes)
                                            : static_cast<unsigned long long>(RLIM_INFINITY);
  auto output = static_cast<unsigned long long>(lim.output_bytes);
  p->as = limit_of(RLIMIT_AS, memory, memory);
  p->cpu_time = limit_of(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
  p->fsize = limit_of(RLIMIT_FSIZE, output, output);
  p->core = limit_of(RLIMIT_CORE, 0, 0);
  // By default the run has no stack limit of its own: the stack grows as far as
  // the memory limit lets it. A stack rlimit of the memory limit would do the
  // same for the main thread, but glibc and libuv take the rlimit as every new
  // thread's stack size, and an address-space limit then refuses the second
  // thread (Node.js cannot start).
  auto stack = lim.stack_bytes > 0 ? static_cast<unsigned long long>(lim.stack_bytes) : RLIM_INFINITY;
  p->stack = limit_of(RLIMIT_STACK, stack, stack);
  // Descriptors bound what the meter cannot see: pipes in flight in a unix
  // socket (at most this many of a user, 64 KiB each).
  p->nofile = limit_of(RLIMIT_NOFILE, max_descriptors, max_descriptors);
  // The run may have no POSIX message queues: their memory is in no store the
  // meter reads.
  p->msgqueue = limit_of(RLIMIT_MSGQUEUE, 0, 0);
  // Nor is a queued signal's or a POSIX timer's: the default would let a
  // user hold tens of thousands of them (the README's table of stores gives
  // the figures measured).
  p->sigpending = limit_of(RLIMIT_SIGPENDING, max_queued_signals, max_queued_signals);
  p->memory_limit = lim.memory_bytes;
  p->cpu_limit_us = static_cast<long long>(std::ceil(lim.cpu_seconds * 1e6));
  // The init counts among the program's processes in its namespace.
  unsigned long long procs = static_cast<unsigned long long>(lim.processes) + (p->namespaces ? 1 : 0);
  p->nproc = limit_of(RLIMIT_NPROC, procs, procs);
  // Without a user namespace the limit would count every process of the uid
  // on the machine: only nobody's (the harness as root) is near enough.
  p->set_nproc = p->namespaces || p->root;
}

// Reads the bounds of the harness's argv and environment strings from
// /proc/self/stat (fields 48 to 51: arg_start, arg_end, env_start, env_end);
// gives fewer than four where it cannot be read whole.
std::vector<unsigned long> command_line_areas() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<unsigned long> fields;
  // The name (field 2) is in parentheses and may hold anything.
  std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return fields;
  std::istringstream rest(stat.substr(end + 1));
  std::string f;
  for (int n = 3; rest >> f; n++)
    if (n >= 48 && n <= 51) fields.push_back(std::stoul(f));
  if (fields.size() != 4 || fields[1] < fields[0] || fields[3] < fields[2]) fields.clear();
  return fields;
}

// Finds where the harness's command line and environment lie, for the init to
// blank them: reads them once, and again while a read failed (giving the
// failure then).
Result<> find_command_line(Plan* p) {
  static std::mutex m;
  static std::vector<unsigned long> areas;
  std::lock_guard<std::mutex> lock(m);
  if (areas.empty()) areas = command_line_areas();
  if (areas.empty()) return Failure{"read where the harness's command line lies (/proc/self/stat)", EIO};
  p->args_area = reinterpret_cast<char*>(areas[0]);
  p->args_size = areas[1] - areas[0];
  p->env_area = reinterpret_cast<char*>(areas[2]);
  p->env_size = areas[3] - areas[2];
  return {};
}

}  // namespace

uid_t run_id(const RunOptions& options) {
  return options.cpu >= 0 && options.cpu < run_uid_count ? run_uid(options.cpu) : nobody;
}

Result<> make_plan(const Program& program, const RunOptions& options, Plan* p) {
  p->namespaces = options.containment == Containment::namespaces;
  p->root = ::geteuid() == 0;
  p->uid = p->root ? run_id(options) : ::geteuid();
  p->gid = p->root ? run_id(options) : ::getegid();
  p->clock_ticks = ::sysconf(_SC_CLK_TCK);
  p->cpu = options.cpu;
  p->path = program.path;
  p->script = program.script;
  p->home = p->namespaces ? std::string(work_dir) : options.fallback_dir;
  p->cwd = !program.workdir.empty()                   ? program.workdir
           : !program.output.empty() && p->namespaces ? program.output
                                                      : p->home;

  p->args = program.argv;
  p->env = environment_of(*p);
  for (std::string& a : p->args) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  for (std::string& e : p->env) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);

  if (p->namespaces) plan_filesystem(program, options, p);
  set_limits(options.limits, p);
  p->filter = run_filter(p->namespaces, options.limits.memory_bytes);
  return find_command_line(p);
}

}  // namespace grador::sandbox
