#include "programs/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.hpp"
#include "frontend/io.hpp"
#include "harness/digest.hpp"
#include "locate/locate.hpp"
#include "programs/prepare.hpp"
#include "sandbox/claim.hpp"

namespace grador::programs {

namespace {

namespace fs = std::filesystem;
using languages::Language;

// Caps the sources taken far above any contest's limit (Kattis's is 128 KiB),
// so that a mistaken argument is not copied whole.
constexpr std::uintmax_t most_source_bytes = 16 << 20;

// Sets how much of each of the compiler's streams is kept.
constexpr std::size_t message_kept = 64 * 1024;

Built outcome(Built::Kind kind, std::string message) {
  Built b;
  b.kind = kind;
  b.message = std::move(message);
  return b;
}

std::string tail(const std::string& s, std::size_t most) { return s.size() <= most ? s : s.substr(s.size() - most); }

// Takes every "folder/" out of s.
std::string without(std::string s, const std::string& folder) {
  const std::string lead = folder + "/";
  for (std::size_t at = s.find(lead); at != std::string::npos; at = s.find(lead, at)) s.erase(at, lead.size());
  return s;
}

// Reads the first line of the file at path (for a "#!" check), at most 256 bytes.
std::string first_line_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  char c;
  while (line.size() < 256 && in.get(c) && c != '\n') line.push_back(c);
  return line;
}

// Tells whether the template names a placeholder (a "{name}" in it).
bool uses(const std::string& command, const char* name) {
  return command.find(std::string("{") + name + "}") != std::string::npos;
}

// Says what the placeholders stand for with the program's copy of its
// source, called name, in folder.
languages::Substitution substitution(const std::string& folder, const std::string& name, long long memlim) {
  languages::Substitution s;
  s.path = folder;
  s.files = {folder + "/" + name};
  s.mainfile = folder + "/" + name;
  s.memlim_mib = memlim;
  return s;
}

// Identifies a compiler for the cache's key: its file (symbolic links
// followed) and that file's identity and time.
std::string compiler_identity(const std::string& program) {
  std::string exe = find_program(program);
  if (exe.empty()) return "none";
  std::error_code ec;
  fs::path real = fs::canonical(exe, ec);
  struct stat st {};
  if (ec || ::stat(real.c_str(), &st) != 0) return exe;
  return real.string() + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string missing_tool(const Language& l, const std::string& source) {
  for (const std::string* command : {&l.compile, &l.run}) {
    const std::string tool = languages::literal_program(*command);
    if (tool.empty() || !find_program(tool).empty()) continue;
    std::string why = source + ": " + l.name + " needs " + tool + ", which is not " +
                      (tool.find('/') != std::string::npos ? "an executable file" : "found on PATH");
    if (!l.package.empty()) why += " (Debian: apt-get install " + l.package + ")";
    return why;
  }
  return {};
}

namespace {

// Makes the folder's files the harness's own and readable by every run's uid
// (folders 0755, files 0644, or 0755 where their owner could run them); any
// other kind of file (a symbolic link, a FIFO) is removed, so that a run never
// follows the compile's link to a file it could not see otherwise. False,
// with *why, when one cannot be.
bool settle(const std::string& folder, std::string* why) {
  const bool root = ::geteuid() == 0;
  auto fix = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ::unlink(p.c_str()) == 0;
    if (root && ::lchown(p.c_str(), ::geteuid(), ::getegid()) != 0) return false;
    mode_t mode = S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
    return ::chmod(p.c_str(), mode) == 0;
  };
  if (!fix(folder)) {
    *why = "cannot settle " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!fix(it->path())) {
      *why = "cannot settle " + it->path().string() + ": " + std::strerror(errno);
      return false;
    }
  }
  if (ec) *why = "cannot read " + folder + ": " + ec.message();
  return !ec;
}

// Makes a new private folder under parent (made when missing, 0700) and returns
// its path, or empty with *why.
std::string new_folder(const std::string& parent, const std::string& prefix, std::string* why) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    *why = "cannot make " + parent + ": " + ec.message();
    return {};
  }
  std::string tmpl = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    *why = "cannot make a folder in " + parent + ": " + std::strerror(errno);
    return {};
  }
  return tmpl;
}

// Readies the program the compile made in folder, from the entry's run command.
Built ready(const Language& l, const std::string& folder, const std::string& name, long long memlim, bool cached) {
  std::string why;
  std::vector<std::string> argv = languages::expand(l.run, substitution(folder, name, memlim), &why);
  if (argv.empty()) return outcome(Built::Kind::unready, "language " + l.id + ": its run command: " + why);
  Built b;
  b.kind = Built::Kind::ready;
  b.argv = std::move(argv);
  b.folder = folder;
  b.cached = cached;
  return b;
}

}  // namespace

sandbox::Limits compile_limits(double seconds, long long memory_bytes) {
  sandbox::Limits l;
  l.wall_seconds = seconds;
  l.cpu_seconds = seconds;
  l.memory_bytes = memory_bytes;
  l.output_bytes = 256ll << 20;  // each file the compile writes (a static binary, a class file)
  l.processes = 256;             // a JVM's and go build's threads
  return l;
}

std::string cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Follows the XDG base directory rules: a relative path is ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/grador/compile";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/grador/compile";
  return {};
}

std::string source_language(const languages::Table& table, const std::string& path, bool named,
                            const std::string& forced, bool one, std::string* why) {
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The one PROGRAM with --language is a source, there or not (its compile
  // then says why not).
  if (named && !forced.empty() && (one || regular)) {
    const Language* l = table.find(forced);
    if (l == nullptr) *why = "--language " + forced + ": no such language in the table";
    return l != nullptr ? l->id : std::string();
  }
  if (!regular) return {};
  if (const Language* l = table.detect(path, first_line_of(path)); l != nullptr) return l->id;
  if (one && (st.st_mode & 0111) == 0)
    *why = path + ": no language of the table takes a file of that name (--language names one)";
  return {};
}

void sweep_cache(const std::string& cache) {
  std::error_code ec;
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e;
    if (name.size() != 10 || name.rfind("new-", 0) != 0 || !it->is_directory(e)) continue;
    if (fs::last_write_time(it->path(), e) < day_ago && !e) fs::remove_all(it->path(), e);
  }
}

std::string first_error_line(const std::string& message) {
  std::string fallback;
  std::istringstream in(message);
  for (std::string line; std::getline(in, line);) {
    std::size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) continue;
    line = line.substr(b, e - b + 1);
    std::string low = line;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.find("error") != std::string::npos) return line;
    if (fallback.empty() && line[0] != '#') fallback = line;
  }
  return fallback;
}

namespace {

// Holds a source read whole: the path as named, its file name and its bytes.
struct Text {
  std::string path, name, bytes;
};

// Reads the source at path into *t (then Kind::ready), or says why it cannot be
// compiled (Kind::unready).
Built read_source(const std::string& path, Text* t) {
  std::error_code ec;
  const fs::path source = fs::canonical(path, ec);
  if (ec) return outcome(Built::Kind::unready, path + ": " + ec.message());
  if (!fs::is_regular_file(source, ec)) return outcome(Built::Kind::unready, path + ": not a regular file");
  if (fs::file_size(source, ec) > most_source_bytes)
    return outcome(Built::Kind::unready, path + ": larger than " + cli::size_text(most_source_bytes));
  std::ifstream in(source, std::ios::binary);
  if (!in) return outcome(Built::Kind::unready, path + ": " + std::strerror(errno));
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return outcome(Built::Kind::unready, path + ": cannot read it");
  *t = {path, source.filename().string(), all.str()};
  return outcome(Built::Kind::ready, "");
}

// Makes the cache's key of everything the compile's result depends on (the
// memory limit only where the compile command names it; the run command is
// filled in afresh at each use).
std::string cache_key(const Language& l, const Text& t, long long memlim_mib) {
  harness::Sha256 key;
  const std::string memlim = uses(l.compile, "memlim") ? std::to_string(memlim_mib) : std::string();
  for (const std::string& part : {std::string("grador compile 1"), l.compile, l.run, t.name, memlim,
                                  compiler_identity(languages::literal_program(l.compile))}) {
    key.add(part);
    key.add(std::string_view("\0", 1));
  }
  key.add(t.bytes);
  return key.hex();
}

// Makes the folder a compile writes in, holding a copy of the source: a new one
// in the cache (made when missing, 0711: the cache holds the contestants'
// sources, and an entry is reached only by its name, which takes the source
// itself to know), or in the scratch folder. Returns empty, with *why, when it
// cannot be made.
std::string build_folder(const Text& t, const CompileSettings& s, bool cache, std::string* why) {
  if (cache) {
    std::error_code ec;
    fs::create_directories(s.cache, ec);
    if (ec || ::chmod(s.cache.c_str(), 0711) != 0) {
      *why =
          "cannot make the compile cache " + s.cache + ": " + (ec ? ec.message() : std::string(std::strerror(errno)));
      return {};
    }
  }
  const std::string folder = cache ? new_folder(s.cache, "new-", why) : new_folder(s.scratch, "build-", why);
  if (folder.empty()) return {};
  if (::chmod(folder.c_str(), 0755) != 0 || !frontend::write_file(folder + "/" + t.name, t.bytes, why)) {
    if (why->empty()) *why = "cannot make " + folder + ": " + std::strerror(errno);
    std::error_code e;
    fs::remove_all(folder, e);
    return {};
  }
  return folder;
}

// Says what the verdict line of a compile that did not end well reads.
std::string failure_line(const sandbox::Run& run, const sandbox::Limits& limits, const std::string& said) {
  switch (run.end) {
    case sandbox::Run::End::wall_limit:
    case sandbox::Run::End::cpu_limit:
      return "over the compile's time limit (" + cli::seconds_text(limits.wall_seconds) + ")";
    case sandbox::Run::End::memory_limit:
      return "over the compile's memory limit (" + cli::size_text(limits.memory_bytes) + ")";
    case sandbox::Run::End::output_limit:
      return "over the compile's output limit (" + cli::size_text(limits.output_bytes) + ")";
    case sandbox::Run::End::signaled:
      return "the compiler died of signal " + std::to_string(run.signal);
    default:
      if (std::string line = first_error_line(said); !line.empty()) return line;
      return "the compiler exited with " + std::to_string(run.status);
  }
}

// Runs the compiler in the sandbox, on a core of its own, writing only in
// folder.
sandbox::Run run_compiler(sandbox::Program compiler, const std::string& folder, const CompileSettings& s,
                          bool* interrupted) {
  compiler.output = folder;
  sandbox::RunOptions ro;
  ro.limits = s.limits;
  ro.binds = s.binds;
  ro.containment = s.containment;
  ro.interrupt_fd = s.interrupt_fd;
  if (s.containment == sandbox::Containment::fallback) ro.fallback_dir = folder;
  sandbox::CoreClaim core;
  if (!s.cores.empty()) {
    core = sandbox::claim_one(s.cores, 0, s.interrupt_fd);
    if (!core.held()) {
      *interrupted = true;
      return {};
    }
    ro.cpu = core.core();
  }
  return sandbox::run_program(compiler, "", ro);
}

// Runs the entry's compile command over the copy in folder: the result is
// Kind::ready, with what the compiler said in *said, when it made what it
// should; otherwise it is what the compile came to.
Built compile(const Language& l, const Text& t, const std::string& folder, const CompileSettings& s,
              std::string* said) {
  std::string why;
  const languages::Substitution sub = substitution(folder, t.name, s.memlim_mib);
  std::vector<std::string> argv = languages::expand(l.compile, sub, &why);
  if (argv.empty()) return outcome(Built::Kind::unready, "language " + l.id + ": its compile command: " + why);
  sandbox::Program compiler;
  Unready u = prepare_program(argv, {}, &compiler);
  if (!u.reason.empty()) return outcome(Built::Kind::unready, t.path + ": " + u.text(argv[0]));
  bool interrupted = false;
  sandbox::Run run = run_compiler(std::move(compiler), folder, s, &interrupted);
  if (interrupted || run.end == sandbox::Run::End::interrupted) return outcome(Built::Kind::interrupted, "");
  if (run.end == sandbox::Run::End::not_started) {
    if (run.exec_errno == 0) return outcome(Built::Kind::judge_error, "its compile: " + run.error);
    return outcome(Built::Kind::unready, t.path + ": cannot run " + argv[0] + ": " + std::strerror(run.exec_errno));
  }
  if (!settle(folder, &why)) return outcome(Built::Kind::failed, why);
  *said = without(tail(run.output, message_kept), folder) + without(run.errors, folder);
  if (run.end != sandbox::Run::End::exited || run.status != 0) {
    Built b = outcome(Built::Kind::compile_error, *said);
    b.line = failure_line(run, s.limits, *said);
    return b;
  }
  return outcome(Built::Kind::ready, "");
}

// Settles what the compile made in folder and, with a cache, takes it into the
// cache whole at once as entry (a concurrent grading's copy of the same key,
// there first, is as good); said is what the compiler said.
Built made(const Language& l, const Text& t, const std::string& folder, const std::string& entry, long long memlim,
           const std::string& said) {
  // A program started as {binary} must be there, a regular file.
  struct stat st {};
  const std::string binary = languages::binary_of(substitution(folder, t.name, memlim));
  if (uses(l.run, "binary") && (::lstat(binary.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
    Built b = outcome(Built::Kind::compile_error, said);
    b.line = "the compile made no program";
    return b;
  }
  std::string why;
  if (!settle(folder, &why)) return outcome(Built::Kind::failed, why);
  if (!entry.empty() && ::rename(folder.c_str(), entry.c_str()) != 0 && errno != EEXIST && errno != ENOTEMPTY)
    return outcome(Built::Kind::failed, "cannot keep " + folder + " in the cache: " + std::strerror(errno));
  Built b = ready(l, entry.empty() ? folder : entry, t.name, memlim, false);
  if (b.kind == Built::Kind::ready) b.message = said;
  return b;
}

}  // namespace

Built build_source(const Language& l, const std::string& path, const CompileSettings& s) {
  Text t;
  if (Built b = read_source(path, &t); b.kind != Built::Kind::ready) return b;
  if (std::string why = missing_tool(l, path); !why.empty()) return outcome(Built::Kind::unready, why);
  // Without namespaces the runs see the host as their uid may: the cache,
  // in a folder of the caller's, is not theirs to reach.
  const bool cache = !s.cache.empty() && s.containment == sandbox::Containment::namespaces;
  const std::string entry = cache ? s.cache + "/" + cache_key(l, t, s.memlim_mib) : std::string();
  std::error_code ec;
  if (cache && fs::is_directory(entry, ec)) return ready(l, entry, t.name, s.memlim_mib, true);
  std::string why;
  const std::string folder = build_folder(t, s, cache, &why);
  if (folder.empty()) return outcome(Built::Kind::failed, why);
  // The folder goes unless it is the program, kept outside the cache.
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code e;
      if (!path.empty()) fs::remove_all(path, e);
    }
  } removed{folder};
  std::string said;  // what the compiler said
  if (!l.compile.empty()) {
    if (Built b = compile(l, t, folder, s, &said); b.kind != Built::Kind::ready) return b;
  }
  Built b = made(l, t, folder, entry, s.memlim_mib, said);
  if (!cache && b.kind == Built::Kind::ready) removed.path.clear();
  return b;
}

}  // namespace grador::programs
