#include "languages/languages.hpp"

#include <fnmatch.h>
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace grador::languages {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells whether text matches the extended regular expression pattern somewhere
// (POSIX regexec; glibc's takes \b and \w too); nullopt, with *why, when
// pattern is none.
std::optional<bool> search(const std::string& pattern, const std::string& text, std::string* why) {
  regex_t re;
  if (int rc = ::regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB); rc != 0) {
    char message[256];
    ::regerror(rc, &re, message, sizeof message);
    *why = message;
    return std::nullopt;
  }
  const bool found = ::regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&re);
  return found;
}

// Fills in the placeholders of a template, in order; false for an unmatched
// brace. fill(name) gives each one's text; "{{" and "}}" are the braces
// themselves.
template <class Fill>
bool format(const std::string& command, std::string* out, Fill fill) {
  for (std::size_t i = 0; i < command.size(); i++) {
    char c = command[i];
    if (c == '}') {
      if (i + 1 >= command.size() || command[i + 1] != '}') return false;
      out->push_back('}');
      i++;
    } else if (c == '{') {
      if (i + 1 < command.size() && command[i + 1] == '{') {
        out->push_back('{');
        i++;
        continue;
      }
      std::size_t end = command.find_first_of("{}", i + 1);
      if (end == std::string::npos || command[end] != '}') return false;
      if (!fill(command.substr(i + 1, end - i - 1), out)) return false;
      i = end;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

const char* const placeholders[] = {"path", "files", "binary", "mainfile", "mainclass", "Mainclass", "memlim"};
const char* const entry_points[] = {"binary", "mainfile", "mainclass", "Mainclass"};

// Collects the placeholders a template names; false for an unmatched brace.
bool names_in(const std::string& command, std::set<std::string>* names) {
  std::string ignored;
  return format(command, &ignored, [&](const std::string& name, std::string*) {
    names->insert(name);
    return true;
  });
}

// Splits a text into words as Python's shlex.split (POSIX mode) does; false
// for an unmatched quote or a trailing backslash.
bool split_words(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i >= text.size()) return false;
      word.push_back(text[i]);
    } else if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return false;
      word.append(text, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      // Within double quotes a backslash escapes only a quote or itself.
      for (i++;; i++) {
        if (i >= text.size()) return false;
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) i++;
        word.push_back(text[i]);
      }
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

}  // namespace

std::string binary_of(const Substitution& s) { return s.path + "/run"; }

std::string mainclass_of(const Substitution& s) {
  std::string name = base_name(s.mainfile);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<std::string> expand(const std::string& command, const Substitution& s, std::string* why) {
  // The template is split into words first and each word filled in, so that
  // a value is part of the word it stands in whatever it holds: a path with
  // a space, or a file name with quotes, adds no word of its own.
  std::vector<std::string> parts, words;
  if (!split_words(command, &parts)) {
    *why = "an unmatched quote in '" + command + "'";
    return {};
  }
  std::string unknown;
  auto fill = [&](const std::string& name, std::string* out) {
    if (name == "path") {
      *out += s.path;
    } else if (name == "files") {
      for (std::size_t i = 0; i < s.files.size(); i++) *out += (i == 0 ? "" : " ") + s.files[i];
    } else if (name == "binary") {
      *out += binary_of(s);
    } else if (name == "mainfile") {
      *out += s.mainfile;
    } else if (name == "mainclass" || name == "Mainclass") {
      std::string m = mainclass_of(s);
      if (name == "Mainclass" && !m.empty()) m[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
      *out += m;
    } else if (name == "memlim") {
      *out += std::to_string(s.memlim_mib);
    } else {
      unknown = name;
      return false;
    }
    return true;
  };
  for (const std::string& part : parts) {
    // Expands the files, where a word is just their placeholder, into a word
    // each.
    if (part == "{files}") {
      words.insert(words.end(), s.files.begin(), s.files.end());
      continue;
    }
    std::string word;
    if (!format(part, &word, fill)) {
      *why = unknown.empty() ? "an unmatched brace in '" + command + "'" : "an unknown placeholder {" + unknown + "}";
      return {};
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) *why = "an empty command";
  return words;
}

std::string literal_program(const std::string& command) {
  std::vector<std::string> words;
  if (!split_words(command, &words) || words.empty() || words[0].find('{') != std::string::npos) return {};
  return words[0];
}

bool glob_match(const std::string& pattern, const std::string& name) {
  // Python's fnmatch treats "/" and a leading "." as any other character,
  // as fnmatch(3) does without flags.
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

std::string check_entry(const Language& l) {
  const std::string who = "language " + l.id;
  if (l.name.empty()) return who + " has no name";
  if (l.files.empty()) return who + " has no files glob";
  if (l.run.empty()) return who + " has no run command";
  if (l.shebang.empty() != l.shebang_files.empty())
    return who + " must give both shebang and shebang_files, or neither";
  if (std::string why; !l.shebang.empty() && !search(l.shebang, "", &why))
    return who + ": shebang is no regular expression: " + why;
  std::set<std::string> names;
  if (!names_in(l.run, &names)) return who + ": an unmatched brace in its run command";
  if (!names_in(l.compile, &names)) return who + ": an unmatched brace in its compile command";
  for (const std::string& n : names)
    if (std::find(std::begin(placeholders), std::end(placeholders), n) == std::end(placeholders))
      return who + ": an unknown placeholder {" + n + "}";
  int entries = 0;
  for (const char* e : entry_points) entries += names.count(e) != 0 ? 1 : 0;
  if (entries == 0) return who + " uses no entry point ({binary}, {mainfile}, {mainclass} or {Mainclass})";
  if (entries > 1) return who + " uses more than one entry point ({binary}, {mainfile}, {mainclass}, {Mainclass})";
  std::vector<std::string> words;
  if (!split_words(l.run, &words) || words.empty()) return who + ": its run command is no command";
  if (!l.compile.empty() && !split_words(l.compile, &words)) return who + ": an unmatched quote in its compile command";
  return {};
}

Table Table::built_in() {
  // Follows the judges' defaults: the C and C++ flags are DOMjudge's
  // (optimised, static, warnings on) with Kattis's language standards; Python,
  // Java and JavaScript are checked and run as problemtools checks and runs
  // them (CPython for PyPy); Rust is optimised at Kattis's level; Go is built
  // by its own tool, as DOMjudge builds it.
  const Language list[] = {
      {"c",
       "C",
       950,
       {"*.c"},
       {},
       "",
       "gcc -x c -Wall -O2 -std=gnu17 -static -pipe -o {binary} {files} -lm",
       "{binary}",
       "gcc"},
      {"cpp",
       "C++",
       1000,
       {"*.cc", "*.C", "*.cpp", "*.cxx", "*.c++"},
       {},
       "",
       "g++ -x c++ -Wall -O2 -std=gnu++20 -static -pipe -o {binary} {files}",
       "{binary}",
       "g++"},
      {"python3",
       "Python 3",
       850,
       {"*.py", "*.py3"},
       {},
       "",
       "python3 -m py_compile {files}",
       "python3 {mainfile}",
       "python3"},
      {"java",
       "Java",
       800,
       {"*.java"},
       {},
       "",
       "javac -encoding UTF-8 -sourcepath {path} -d {path} {files}",
       "java -Dfile.encoding=UTF-8 -XX:+UseSerialGC -Xss64m -Xms{memlim}m -Xmx{memlim}m -cp {path} {mainclass}",
       "default-jdk-headless"},
      {"javascript", "JavaScript", 500, {"*.js"}, {}, "", "node --check {files}", "node {mainfile}", "nodejs"},
      {"rust",
       "Rust",
       575,
       {"*.rs"},
       {},
       "",
       "rustc -C opt-level=3 --crate-type bin --edition 2021 -o {binary} {files}",
       "{binary}",
       "rustc"},
      {"go", "Go", 400, {"*.go"}, {}, "", "go build -o {binary} {files}", "{binary}", "golang-go"},
  };
  Table t;
  for (const Language& l : list) t.entries_[l.id] = l;
  return t;
}

const Language* Table::find(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [id, l] : entries_)
    if (id == wanted || lower(l.name) == wanted) return &l;
  return nullptr;
}

const Language* Table::detect(const std::string& file, const std::string& first_line) const {
  const std::string name = base_name(file);
  const Language* best = nullptr;
  for (const auto& [id, l] : entries_) {
    bool matches =
        std::any_of(l.files.begin(), l.files.end(), [&](const std::string& g) { return glob_match(g, name); });
    if (!matches) continue;
    bool gated = std::any_of(l.shebang_files.begin(), l.shebang_files.end(),
                             [&](const std::string& g) { return glob_match(g, name); });
    std::string why;
    if (gated && !search(l.shebang, first_line, &why).value_or(false)) continue;
    if (best == nullptr || l.priority > best->priority) best = &l;
  }
  return best;
}

}  // namespace grador::languages
