#include "programs/contestants.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "locate/locate.hpp"
#include "programs/prepare.hpp"
#include "programs/source.hpp"

namespace grador::programs {

namespace fs = std::filesystem;

namespace {

// Tells whether p is a contestant's file in a folder: one that exec starts for
// ids, or, for a command to run (ids null), any regular file.
bool contestant_file(const fs::path& p, const Ids* ids) {
  if (ids != nullptr) return executable(p.string(), *ids);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves the full path of p when it can, else gives p as given.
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

namespace {

// Says how the arguments are taken: as programs (words empty), possibly sources
// of the table's languages, or as solution files a command runs.
struct Taking {
  std::vector<std::string> words;  // the command's, or empty
  Ids ids;                         // the programs', for a folder's executable files
  const languages::Table* table;   // with sources, else null
  std::string forced;

  // Finds the language of a source, as the one program's is told; it is empty
  // for a program, and empty with *why when forced names none.
  std::string language(const fs::path& p, bool named, std::string* why) const {
    return table != nullptr ? source_language(*table, p.string(), named, forced, false, why) : std::string();
  }
};

// Lists the contestants a folder stands for, by name in byte order; the list is
// empty, with *error, when the folder cannot be read or holds none.
std::vector<Contestant> in_folder(const std::string& folder, const Taking& t, std::string* error) {
  std::vector<Contestant> found;
  std::error_code ec;
  std::string why;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::string language = t.language(it->path(), false, &why);
    if (language.empty() && !contestant_file(it->path(), t.words.empty() ? &t.ids : nullptr)) continue;
    found.push_back({name, it->path().string(), {}, {}, language});
  }
  if (ec) {
    *error = "cannot read the folder " + folder + ": " + ec.message();
    return {};
  }
  if (found.empty()) {
    *error = "the folder " + folder +
             (!t.words.empty()     ? " holds no file"
              : t.table != nullptr ? " holds no executable file or source"
                                   : " holds no executable file");
    return {};
  }
  std::sort(found.begin(), found.end(), [](const Contestant& a, const Contestant& b) { return a.name < b.name; });
  return found;
}

// Gives each contestant its working folder (its own when named alone there) and
// what it runs: the program alone, or the command with its file's full path for
// each "{}"; a source's is for its compile to tell.
void set_workdirs_and_argv(std::vector<Contestant>& list, const std::vector<bool>& alone,
                           const std::vector<std::string>& words) {
  // Counts how many contestants lie in each folder.
  std::map<std::string, int> sharing;
  for (const Contestant& who : list) sharing[fs::path(full(who.path)).parent_path().string()]++;
  for (std::size_t i = 0; i < list.size(); i++) {
    Contestant& who = list[i];
    const std::string file = full(who.path);
    const std::string folder = fs::path(file).parent_path().string();
    if (alone[i] && sharing[folder] == 1) who.workdir = folder;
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
}

}  // namespace

Contestants contestants(const std::vector<std::string>& args, const std::string& command, const languages::Table* table,
                        const std::string& forced) {
  Contestants c;
  Taking t{{}, program_ids(), nullptr, forced};
  if (!command.empty()) {
    std::string why;
    t.words = command_words(command, &why);
    if (t.words.empty()) {
      c.error = "--each-command " + why;
      return c;
    }
  }
  if (t.words.empty()) t.table = table;
  std::vector<bool> alone;  // named alone, not found in a folder
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      std::string language = t.language(arg, true, &c.error);
      if (!c.error.empty()) return c;
      c.list.push_back({arg, arg, {}, {}, language});
      alone.push_back(true);
      continue;
    }
    std::vector<Contestant> found = in_folder(arg, t, &c.error);
    if (!c.error.empty()) return c;
    c.list.insert(c.list.end(), found.begin(), found.end());
    alone.insert(alone.end(), found.size(), false);
  }
  set_workdirs_and_argv(c.list, alone, t.words);
  return c;
}

}  // namespace grador::programs
