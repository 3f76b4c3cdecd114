// Reads a languages.yaml as problemtools reads it (languages.py): a mapping of
// ids ("[a-z][a-z0-9]*" at their start) to entries of the keys name, priority
// (an integer), files, shebang_files, shebang, compile and run (each a string);
// an entry for an id the table has changes the keys it gives. Every entry must
// be complete afterwards, and the priorities distinct.
#include <yaml-cpp/yaml.h>

#include <map>

#include "languages/languages.hpp"

namespace grador::languages {

namespace {

std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> words;
  for (std::size_t at = s.find_first_not_of(" \t\n"); at != std::string::npos; at = s.find_first_not_of(" \t\n", at)) {
    std::size_t end = s.find_first_of(" \t\n", at);
    words.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

bool valid_id(const std::string& id) { return !id.empty() && id[0] >= 'a' && id[0] <= 'z'; }

// Reads one entry's keys into l and returns empty, or the fault.
std::string update(Language& l, const YAML::Node& spec) {
  for (const auto& kv : spec) {
    if (!kv.first.IsScalar()) return "language " + l.id + ": a key that is not a string";
    const std::string key = kv.first.Scalar();
    const YAML::Node& v = kv.second;
    if (key == "priority") {
      int p = 0;
      if (!v.IsScalar() || !YAML::convert<int>::decode(v, p))
        return "language " + l.id + ": priority must be an integer";
      l.priority = p;
      continue;
    }
    std::string* field = key == "name"            ? &l.name
                         : key == "shebang"       ? &l.shebang
                         : key == "compile"       ? &l.compile
                         : key == "run"           ? &l.run
                         : key == "files"         ? nullptr
                         : key == "shebang_files" ? nullptr
                                                  : &l.id;
    if (field == &l.id) return "unknown key \"" + key + "\" given for language " + l.id;
    if (!v.IsScalar() || v.IsNull()) return "language " + l.id + ": " + key + " must be a string";
    if (field != nullptr)
      *field = v.Scalar();
    else
      (key == "files" ? l.files : l.shebang_files) = words_of(v.Scalar());
  }
  return {};
}

}  // namespace

std::string Table::add_yaml(const std::string& text, const std::string& origin) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return origin + ": " + e.what();
  }
  if (root.IsNull()) return {};
  if (!root.IsMap()) return origin + ": the content must be a mapping of languages";
  std::map<std::string, Language> entries = entries_;
  try {
    for (const auto& kv : root) {
      if (!kv.first.IsScalar()) return origin + ": a language id that is not a string";
      const std::string id = kv.first.Scalar();
      if (!valid_id(id)) return origin + ": invalid language id \"" + id + "\"";
      if (!kv.second.IsMap()) return origin + ": language " + id + ": its entry must be a mapping";
      Language fresh;
      fresh.id = id;
      auto [at, added] = entries.try_emplace(id, fresh);
      // An entry of the file's own has no package to suggest.
      if (added) at->second.package.clear();
      if (std::string why = update(at->second, kv.second); !why.empty()) return origin + ": " + why;
      if (added && !kv.second["priority"].IsDefined()) return origin + ": language " + id + " has no priority";
      if (std::string why = check_entry(at->second); !why.empty()) return origin + ": " + why;
    }
  } catch (const YAML::Exception& e) {
    return origin + ": " + e.what();
  }
  std::map<int, std::string> priorities;
  for (const auto& [id, l] : entries) {
    auto [at, fresh] = priorities.try_emplace(l.priority, id);
    if (!fresh)
      return origin + ": languages " + at->second + " and " + id + " both have priority " + std::to_string(l.priority);
  }
  entries_ = std::move(entries);
  return {};
}

}  // namespace grador::languages
