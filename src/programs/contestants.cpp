#include "programs/contestants.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "locate/locate.hpp"
#include "programs/source.hpp"

namespace grador::programs {

namespace fs = std::filesystem;

namespace {

// A contestant's file in a folder: one that exec starts for ids, or, for a
// command to run (ids null), any regular file.
bool contestant_file(const fs::path& p, const Ids* ids) {
  if (ids != nullptr) return executable(p.string(), *ids);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The full path of p when it can be resolved, else p as given.
std::string full(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  return ec ? p.string() : real.string();
}

}  // namespace

std::vector<std::string> command_words(const std::string& command, std::string* why) {
  std::vector<std::string> words;
  bool placed = false;
  for (std::size_t at = command.find_first_not_of(" \t"); at != std::string::npos;
       at = command.find_first_not_of(" \t", at)) {
    std::size_t end = command.find_first_of(" \t", at);
    words.push_back(command.substr(at, end == std::string::npos ? std::string::npos : end - at));
    placed = placed || words.back().find("{}") != std::string::npos;
    at = end;
  }
  if (words.empty() || !placed) {
    *why = "needs {} where the file goes, as in 'python3 {}'";
    return {};
  }
  return words;
}

Contestants contestants(const std::vector<std::string>& args, const std::string& command, const languages::Table* table,
                        const std::string& forced) {
  Contestants c;
  std::vector<std::string> words;
  if (!command.empty()) {
    std::string why;
    words = command_words(command, &why);
    if (words.empty()) {
      c.error = "--each-command " + why;
      return c;
    }
  }
  const Ids ids = program_ids();
  const bool sources = table != nullptr && words.empty();
  // The language of a source, as the one program's is told.
  std::string why;
  auto known = [&](const fs::path& p, bool named) -> std::string {
    return sources ? source_language(*table, p.string(), named, forced, false, &why) : std::string();
  };
  std::vector<bool> alone;  // named alone, not found in a folder
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      std::string language = known(arg, true);
      if (!why.empty()) {
        c.error = why;
        return c;
      }
      c.list.push_back({arg, arg, {}, {}, language});
      alone.push_back(true);
      continue;
    }
    std::vector<Contestant> found;
    for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::string language = known(it->path(), false);
      if (language.empty() && !contestant_file(it->path(), words.empty() ? &ids : nullptr)) continue;
      found.push_back({name, it->path().string(), {}, {}, language});
    }
    if (ec) {
      c.error = "cannot read the folder " + arg + ": " + ec.message();
      return c;
    }
    if (found.empty()) {
      c.error = "the folder " + arg +
                (!words.empty() ? " holds no file"
                 : sources      ? " holds no executable file or source"
                                : " holds no executable file");
      return c;
    }
    std::sort(found.begin(), found.end(), [](const Contestant& a, const Contestant& b) { return a.name < b.name; });
    c.list.insert(c.list.end(), found.begin(), found.end());
    alone.insert(alone.end(), found.size(), false);
  }
  // How many contestants lie in each folder.
  std::map<std::string, int> in_folder;
  for (const Contestant& who : c.list) in_folder[fs::path(full(who.path)).parent_path().string()]++;
  for (std::size_t i = 0; i < c.list.size(); i++) {
    Contestant& who = c.list[i];
    const std::string file = full(who.path);
    const std::string folder = fs::path(file).parent_path().string();
    if (alone[i] && in_folder[folder] == 1) who.workdir = folder;
    if (!who.language.empty()) continue;
    if (words.empty()) {
      who.argv = {who.path};
      continue;
    }
    for (std::string w : words) {
      for (std::size_t at = w.find("{}"); at != std::string::npos; at = w.find("{}", at + file.size()))
        w.replace(at, 2, file);
      who.argv.push_back(w);
    }
  }
  return c;
}

}  // namespace grador::programs
