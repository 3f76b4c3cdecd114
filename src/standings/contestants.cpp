/*
 * Turns the arguments into one list in their order, a folder giving a sorted run of entries; the
 * first folder that fails ends the work, with earlier entries still in the list.
 */
#include "standings/contestants.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace grador::suite {

namespace fs = std::filesystem;

namespace {

bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Contestants contestants(const std::vector<std::string>& args) {
  Contestants c;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      c.list.push_back({arg, arg});
      continue;
    }
    std::vector<Contestant> found;
    for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.' || !executable_file(it->path())) continue;
      found.push_back({name, it->path().string()});
    }
    // A failed read ends the loop too, so this test keeps a partial listing out of the list.
    if (ec) {
      c.error = "cannot read the folder " + arg + ": " + ec.message();
      return c;
    }
    if (found.empty()) {
      c.error = "the folder " + arg + " holds no executable file";
      return c;
    }
    // Directory iteration has no set order; sorting each folder's programs on their own keeps the
    // arguments' order.
    std::sort(found.begin(), found.end(), [](const Contestant& a, const Contestant& b) { return a.name < b.name; });
    c.list.insert(c.list.end(), found.begin(), found.end());
  }
  return c;
}

}  // namespace grador::suite
