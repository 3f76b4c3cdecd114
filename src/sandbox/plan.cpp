#include "sandbox/plan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sandbox/filesystem.hpp"

namespace grador::suite {

namespace {

// The uid and gid of the program when the harness runs as root: nobody and
// nogroup, the ids every system keeps unprivileged and owning nothing.
constexpr uid_t nobody = 65534;

// The limit {soft, hard} of resource, each at most the hard limit the
// harness has: without CAP_SYS_RESOURCE no process may raise it, and a
// stricter limit of the caller's stands.
rlimit limit_of(int resource, unsigned long long soft, unsigned long long hard) {
  rlimit now{};
  rlim_t most = ::getrlimit(resource, &now) == 0 ? now.rlim_max : RLIM_INFINITY;
  return {std::min(static_cast<rlim_t>(soft), most), std::min(static_cast<rlim_t>(hard), most)};
}

bool under_private_tmp(const std::string& path) {
  return path.rfind("/tmp/", 0) == 0 || path.rfind("/dev/shm/", 0) == 0;
}

// The environment: a PATH, a HOME and a TMPDIR of the run's own, and the
// caller's language and terminal.
std::vector<std::string> environment_of(const Plan& p) {
  const char* path_env = std::getenv("PATH");
  std::vector<std::string> env{"PATH=" + std::string(path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin"),
                               "HOME=" + p.cwd, "TMPDIR=" + std::string(p.namespaces ? "/tmp" : p.cwd)};
  for (const char* name : {"LANG", "LC_ALL", "TERM"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

void set_limits(const Limits& lim, Plan* p) {
  auto cpu_seconds = static_cast<unsigned long long>(std::ceil(lim.cpu_seconds));
  auto memory = static_cast<unsigned long long>(lim.memory_bytes);
  auto output = static_cast<unsigned long long>(lim.output_bytes);
  p->as = limit_of(RLIMIT_AS, memory, memory);
  p->cpu_time = limit_of(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
  p->fsize = limit_of(RLIMIT_FSIZE, output, output);
  p->core = limit_of(RLIMIT_CORE, 0, 0);
  // The init counts among the program's processes in its namespace.
  unsigned long long procs = static_cast<unsigned long long>(lim.processes) + (p->namespaces ? 1 : 0);
  p->nproc = limit_of(RLIMIT_NPROC, procs, procs);
  // Without a user namespace the limit would count every process of the uid
  // on the machine: only nobody's (the harness as root) is near enough.
  p->set_nproc = p->namespaces || p->root;
}

}  // namespace

void make_plan(const Program& program, const RunOptions& options, Plan* p) {
  p->namespaces = options.containment == Containment::namespaces;
  p->root = ::geteuid() == 0;
  p->uid = p->root ? nobody : ::geteuid();
  p->gid = p->root ? nobody : ::getegid();
  p->cpu = options.cpu;
  p->path = program.path;
  p->script = program.script;
  p->cwd = p->namespaces ? std::string(work_dir) : options.fallback_dir;

  p->args = program.argv;
  p->env = environment_of(*p);
  for (std::string& a : p->args) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  for (std::string& e : p->env) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);

  for (const std::string& k : program.keep)
    if (p->namespaces && under_private_tmp(k)) p->keep.push_back(k);
  p->keep_fds.assign(p->keep.size(), -1);
  p->tmpfs_options = "size=" + std::to_string(options.limits.memory_bytes) +
                     ",nr_inodes=16384,mode=0755,uid=" + std::to_string(p->uid) + ",gid=" + std::to_string(p->gid);
  set_limits(options.limits, p);
}

}  // namespace grador::suite
