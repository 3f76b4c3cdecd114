/*
 * Answers which file would run for a program name by checking permission bits with stat instead of
 * trying exec. locate_program picks the folders to try and hands each candidate to find_program,
 * which either tests a path as given or takes the first hit of programs_on_path. Both end in
 * executable and permits, judged against the ids that own_ids reads from the process.
 */
#include "locate/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <filesystem>

namespace grador {
namespace {

namespace fs = std::filesystem;

// Finds the folder of the running program, or empty.
fs::path own_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

}  // namespace

Ids own_ids() {
  Ids ids{::geteuid(), ::getegid(), {}};
  int n = ::getgroups(0, nullptr);
  if (n > 0) {
    ids.groups.resize(static_cast<std::size_t>(n));
    n = ::getgroups(n, ids.groups.data());
    // The second call may return fewer groups than were counted, or fail; the list shrinks to what
    // was read, or to nothing.
    ids.groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return ids;
}

bool permits(const struct stat& st, int mode, const Ids& ids) {
  const bool read = (mode & R_OK) != 0, exec = (mode & X_OK) != 0;
  if (ids.uid == 0) return !exec || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  bool group = st.st_gid == ids.gid || std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end();
  // Only one class counts, even if a later one grants more: with mode 0604, a non-owner in the
  // file's group gets bits 0 and may not read.
  unsigned shift = st.st_uid == ids.uid ? 6 : group ? 3 : 0;
  unsigned bits = (st.st_mode >> shift) & 7;
  return (!read || (bits & 4) != 0) && (!exec || (bits & 1) != 0);
}

bool executable(const std::string& path, const Ids& ids) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && permits(st, X_OK, ids);
}

std::vector<std::string> programs_on_path(const std::string& name) {
  assert(name.find('/') == std::string::npos);
  std::vector<std::string> found;
  const Ids ids = own_ids();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : default_path;
  // The bound includes dirs.size() so that a trailing colon yields a last empty entry: "/bin:"
  // tries /bin and then the current folder.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate, ids)) found.push_back(candidate);
    at = colon + 1;
  }
  return found;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name, own_ids()) ? name : std::string();
  std::vector<std::string> found = programs_on_path(name);
  return found.empty() ? std::string() : found.front();
}

std::string locate_program(const std::string& given, const std::string& name) {
  // The "./" prefix gives a bare name a slash, which keeps find_program off PATH.
  if (!given.empty()) return find_program(given.find('/') == std::string::npos ? "./" + given : given);
  // build/release is relative, so it depends on the current folder.
  for (const fs::path& dir : {own_folder(), fs::path("build/release")}) {
    if (dir.empty()) continue;
    std::string p = find_program((dir / name).string());
    if (!p.empty()) return p;
  }
  return find_program(name);
}

}  // namespace grador
