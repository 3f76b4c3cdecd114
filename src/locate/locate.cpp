#include "locate/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace grador {
namespace {

namespace fs = std::filesystem;

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of the running program, or empty.
fs::path own_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(at, colon - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate)) return candidate;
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
