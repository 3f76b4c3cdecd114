// Runs a built program as a process: arguments, standard input from a file,
// standard output and error captured, exit status, peak memory and time.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace grador::proc {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Tells whether every folder from / down to path lets others pass (o+x).
inline bool open_to_others(const fs::path& path) {
  std::error_code ec;
  fs::path at = fs::canonical(path, ec);
  if (ec) return false;
  for (;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
  }
}

// Picks the folder the tests make their temporary folders in: TMPDIR (or /tmp);
// as root, /tmp when a folder on the way to TMPDIR is closed to others, for
// the tests give files in theirs to the runs' uids.
inline fs::path temp_base() {
  fs::path base = fs::temp_directory_path();
  return ::geteuid() == 0 && !open_to_others(base) ? fs::path("/tmp") : base;
}

// A TempDir is a private temporary folder, removed with the object: under
// temp_base(), or under the folder given, for a test whose meaning depends on
// where its folder lies.
class TempDir {
 public:
  TempDir() : TempDir(temp_base()) {}
  explicit TempDir(const fs::path& under) {
    std::string tmpl = (under / "grador-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or -1
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed after the time limit
  long peak_kib = 0;       // peak resident memory
  double seconds = 0;
};

// A Place says where and with what PATH a program runs, when not as the test
// does.
struct Place {
  fs::path cwd;
  std::string path_env;  // empty: the test's own
  int uid = -1;          // run as this uid and gid, with no supplementary groups (the test as root); -1: the test's
};

// Runs exe with args (the program name is added), standard input from
// input_path (or /dev/null when empty), in a fresh temporary folder for the
// captured streams. Kills it after limit_seconds. Given stdout_to, standard
// output goes to that file instead (and out stays empty).
inline Outcome run(const std::string& exe, const std::vector<std::string>& args, const fs::path& input_path = {},
                   double limit_seconds = 60, const Place& place = {}, const fs::path& stdout_to = {}) {
  TempDir dir;
  fs::path out_path = dir / "out", err_path = dir / "err";
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string in = input_path.empty() ? std::string("/dev/null") : input_path.string();

  // An ordinary user has a TMPDIR of its own: not one behind a folder closed
  // to it (the test's, under /root or pam_tmpdir's /tmp/user/0).
  const bool tmp_closed = place.uid >= 0 && !open_to_others(fs::temp_directory_path());
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int i = ::open(in.c_str(), O_RDONLY);
    fs::path o_path = stdout_to.empty() ? out_path : stdout_to;
    int o = ::open(o_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!place.cwd.empty() && ::chdir(place.cwd.c_str()) != 0) ::_exit(127);
    if (!place.path_env.empty()) ::setenv("PATH", place.path_env.c_str(), 1);
    if (place.uid >= 0) {
      if (tmp_closed) ::setenv("TMPDIR", "/tmp", 1);
      auto id = static_cast<uid_t>(place.uid);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) ::_exit(126);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int status = 0;
  rusage usage{};
  for (;;) {
    pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > limit_seconds && !r.timed_out) {
      ::kill(pid, SIGKILL);
      r.timed_out = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.peak_kib = usage.ru_maxrss;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

}  // namespace grador::proc
