#include "locate/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace grador {
namespace {

namespace fs = std::filesystem;

// The folder of the running program, or empty.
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
    ids.groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return ids;
}

Ids program_ids() {
  constexpr uid_t nobody = 65534;
  if (::geteuid() == 0) return {nobody, nobody, {}};
  return {::geteuid(), ::getegid(), {}};
}

bool executable(const std::string& path, const Ids& ids) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (ids.uid == 0) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (st.st_uid == ids.uid) return (st.st_mode & S_IXUSR) != 0;
  bool group = st.st_gid == ids.gid || std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end();
  return (st.st_mode & (group ? S_IXGRP : S_IXOTH)) != 0;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  const Ids ids = own_ids();
  if (name.find('/') != std::string::npos) return executable(name, ids) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : default_path;
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate, ids)) return candidate;
    at = colon + 1;
  }
  return {};
}

std::string locate_program(const std::string& given, const std::string& name) {
  if (!given.empty()) return find_program(given.find('/') == std::string::npos ? "./" + given : given);
  for (const fs::path& dir : {own_folder(), fs::path("build/release")}) {
    if (dir.empty()) continue;
    std::string p = find_program((dir / name).string());
    if (!p.empty()) return p;
  }
  return find_program(name);
}

}  // namespace grador
