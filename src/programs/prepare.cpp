#include "programs/prepare.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "locate/locate.hpp"
#include "sandbox/claim.hpp"

namespace grador::programs {

namespace {

namespace fs = std::filesystem;

// Lists the folders from / down to path's own folder, then path: "/a", "/a/b",
// "/a/b/c" for "/a/b/c".
std::vector<std::string> steps_of(const std::string& path) {
  std::vector<std::string> steps;
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    steps.push_back(path.substr(0, at));
  steps.push_back(path);
  return steps;
}

// Names every other entry of PATH that holds an executable file called name
// which who can reach: what to offer instead.
std::string reachable_elsewhere(const std::string& name, const std::string& found, const Identity& who) {
  for (const std::string& candidate : programs_on_path(name)) {
    if (candidate == found || candidate[0] != '/') continue;
    std::error_code ec;
    fs::path real = fs::canonical(candidate, ec);
    if (ec) continue;
    int error = 0;
    bool all = true;
    for (const std::string& file : sandbox::program_files(real.string()))
      all = all && unreachable_part(file, R_OK | X_OK, who, &error).empty();
    if (all) return candidate;
  }
  return {};
}

}  // namespace

bool file_allows(const std::string& path, int mode, const Identity& who, int* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return false;
  }
  // The caller's own rights are the run's unless the harness is root.
  if (!who.root) return true;
  bool ok = permits(st, mode, Ids{who.uid, who.gid, {}});
  if (!ok) *error = EACCES;
  return ok;
}

Ids program_ids() {
  if (::geteuid() == 0) return {nobody, nogroup, {}};
  return {::geteuid(), ::getegid(), {}};
}

std::string Identity::text() const {
  // As root each run has the ids of its core (first_run_uid + the core),
  // which own no file and are no file's group: the check's ids stand for
  // every one of them.
  return root ? "the run's uid (" + std::to_string(sandbox::first_run_uid) + " + its core)"
              : "uid " + std::to_string(uid);
}

Identity run_identity() {
  Identity who;
  const Ids ids = program_ids();
  who.root = ::geteuid() == 0;
  who.uid = ids.uid;
  who.gid = ids.gid;
  return who;
}

namespace {

// Tells whether the caller may pass step i of steps: search a folder, or open
// the last, the file, for mode (access's result).
int pass(const std::vector<std::string>& steps, std::size_t i, int mode) {
  return ::access(steps[i].c_str(), i + 1 < steps.size() ? X_OK : mode);
}

// Finds the first of steps that the caller cannot pass (search a folder, or
// open the last, the file, for mode), with *error; it returns empty when there
// is none.
std::string first_refused(const std::vector<std::string>& steps, int mode, int* error) {
  for (std::size_t i = 0; i < steps.size(); i++)
    if (pass(steps, i, mode) != 0) {
      *error = errno;
      return steps[i];
    }
  return {};
}

// Finds, in a child process that has taken who's ids (the id changes as system
// calls: the child has one thread), the first of steps refused and reports it
// by the exit status: 0 for none, 1 + the step, 255 when the ids could not be
// set. It writes the errno of the refusal to report.
[[noreturn]] void probe_as(const std::vector<std::string>& steps, int mode, const Identity& who, int report) {
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
      ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0)
    ::_exit(255);
  for (std::size_t i = 0; i < steps.size() && i < 250; i++)
    if (pass(steps, i, mode) != 0) {
      int e = errno;
      [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
      ::_exit(static_cast<int>(i) + 1);
    }
  ::_exit(0);
}

// Runs first_refused with who's own rights, checked by probe_as; it returns
// path itself, with *error, when the child cannot be had or cannot take the
// ids.
std::string first_refused_as(const std::vector<std::string>& steps, int mode, const Identity& who, int* error) {
  const std::string& path = steps.back();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return path;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return path;
  }
  if (pid == 0) probe_as(steps, mode, who, fds[1]);
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t got = ::read(fds[0], &e, sizeof e);
  ::close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return {};
  int step = WEXITSTATUS(status);
  if (step == 255 || static_cast<std::size_t>(step) > steps.size()) {
    *error = EPERM;
    return path;
  }
  *error = got == static_cast<ssize_t>(sizeof e) ? e : EACCES;
  return steps[static_cast<std::size_t>(step) - 1];
}

}  // namespace

std::string unreachable_part(const std::string& path, int mode, const Identity& who, int* error) {
  const std::vector<std::string> steps = steps_of(path);
  // The caller's own rights are the run's unless the harness is root.
  return who.root ? first_refused_as(steps, mode, who, error) : first_refused(steps, mode, error);
}

std::string Unready::text(const std::string& argv0) const {
  return "cannot run " + argv0 + (file.empty() ? "" : " (" + file + ") as " + who) + ": " + reason;
}

std::string Unready::note() const { return (file.empty() ? "" : file + " as " + who + ": ") + reason; }

namespace {

// Says why argv0 is not a program exec starts: not on PATH (with the current
// folder's file of that name, which a shell never looks at), not there, or no
// executable file.
Unready not_found(const std::string& argv0) {
  Unready u;
  struct stat st {};
  if (argv0.find('/') == std::string::npos) {
    u.reason = "not found on PATH";
    // A shell looks for a name without '/' on PATH only, never in the
    // current folder: the file there is what was meant.
    if (::stat(argv0.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      u.reason += "; the current folder holds " + argv0 + ": name it ./" + argv0;
  } else {
    u.reason = ::stat(argv0.c_str(), &st) != 0 ? std::strerror(errno) : "not an executable file";
  }
  return u;
}

// Names a file the run opens that is closed to who: part is the file, or the
// folder on its way that who cannot pass.
Unready closed_to(const Identity& who, const std::string& file, const std::string& part, int error) {
  Unready u;
  u.file = file;
  u.who = who.text();
  u.reason = std::strerror(error);
  if (part != file) u.reason += ": the folder " + part + " is closed to that uid";
  return u;
}

// Checks the files of program p, run as argv0 found at exe, for who. What the
// run opens by a path: a program found on PATH is a tool, whose installation
// around it (libraries, the programs it starts) the run must see: its folders
// must be open to the run's uid, and the file itself (read for a script,
// executed for a binary). A program given by its path and a "#!" interpreter
// are bound in at their paths: their own permissions count, their folders' do
// not; a binary given by its path starts from a descriptor the harness opens,
// and needs neither.
Unready check_program(const std::string& argv0, const std::string& exe, const sandbox::Program& p,
                      const Identity& who) {
  const bool tool = argv0.find('/') == std::string::npos;
  for (std::size_t i = 0; i < p.keep.size(); i++) {
    const std::string& file = p.keep[i];
    if (i == 0 && !tool && !p.script) continue;
    int mode = i == 0 && p.script ? R_OK : X_OK;
    int error = 0;
    std::string part = i == 0 && tool ? unreachable_part(file, mode, who, &error)
                                      : (file_allows(file, mode, who, &error) ? std::string() : file);
    if (part.empty()) continue;
    Unready u = closed_to(who, file, part, error);
    std::string instead = i == 0 && tool ? reachable_elsewhere(argv0, exe, who) : std::string();
    if (!instead.empty())
      u.reason += "; run " + instead + " instead: name it in full, or put " + fs::path(instead).parent_path().string() +
                  " before " + fs::path(exe).parent_path().string() + " on PATH";
    else
      u.reason += std::string("; use ") + (i == 0 ? "a program" : "an interpreter") + " that uid can reach, or " +
                  (part != file ? "open the folder to it: chmod o+x " + part
                                : std::string("let it ") + (mode == R_OK ? "read" : "run") + " the file: chmod o+" +
                                      (mode == R_OK ? "r " : "x ") + part);
    return u;
  }
  return {};
}

}  // namespace

Unready prepare_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                        sandbox::Program* p) {
  std::string exe = find_program(argv[0]);
  if (exe.empty()) return not_found(argv[0]);
  std::error_code ec;
  fs::path full = fs::canonical(exe, ec);
  p->path = ec ? exe : full.string();
  p->argv = argv;
  p->keep = sandbox::program_files(p->path);
  p->script = sandbox::is_script(p->path);
  const Identity who = run_identity();
  if (Unready u = check_program(argv[0], exe, *p, who); !u.reason.empty()) return u;
  for (const std::string& file : extra) {
    int error = 0;
    if (file_allows(file, R_OK, who, &error)) {
      p->keep.push_back(file);
      continue;
    }
    Unready u = closed_to(who, file, file, error);
    u.reason += "; let it read the file: chmod o+r " + file;
    return u;
  }
  return {};
}

std::vector<NamedFile> files_named_in(const std::string& folder, const std::vector<std::string>& argv) {
  std::vector<NamedFile> files;
  for (std::size_t i = 1; i < argv.size(); i++) {
    if (argv[i].empty() || argv[i][0] == '-') continue;
    const fs::path file = fs::path(argv[i]).is_absolute() ? fs::path(argv[i]) : fs::path(folder) / argv[i];
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    // Looks only at what the working folder holds: a path elsewhere is the
    // program's business (the run may never see it).
    std::string top = fs::path(folder).lexically_normal().string();
    if (top.empty() || top.back() != '/') top += '/';
    if (file.lexically_normal().string().rfind(top, 0) == 0) files.push_back({argv[i], file.string()});
  }
  return files;
}

Unready workdir_unready(const std::string& folder, const std::vector<std::string>& argv, bool* closed) {
  Unready u;
  const Identity who = run_identity();
  int error = 0;
  *closed = !file_allows(folder, R_OK | X_OK, who, &error);
  for (const NamedFile& named : files_named_in(folder, argv)) {
    const fs::path file = named.path;
    u.who = who.text();
    if (*closed) {
      u.file = folder;
      u.reason = std::string(std::strerror(error)) + ": the working folder, which holds " + named.argument +
                 ", is closed to that uid; open it to the uid (chmod o+rx " + folder +
                 "), or start grade-suite in a folder the uid may read";
      return u;
    }
    if (file_allows(file.string(), R_OK, who, &error)) continue;
    u.file = file.string();
    u.reason = std::string(std::strerror(error)) + "; let it read the file: chmod o+r " + file.string();
    return u;
  }
  u.who.clear();
  return u;
}

}  // namespace grador::programs
