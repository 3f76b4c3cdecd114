// Keeps the languages a contestant's source may be written in, as the judges
// keep them: each an entry of file patterns, a compile command and a run
// command (problemtools' languages.yaml; DOMjudge and CMS keep the same three
// things). A source is known by its file name; its commands are the entry's
// templates with the placeholders filled in for it. Nothing here starts a
// process or reads a file but the one a caller names.
//
// The placeholders, as problemtools defines them (its languages.yaml and
// languages.py), are filled in as Python's str.format fills them ("{{" and
// "}}" stand for the braces themselves), into the words of the template split
// as POSIX shells split them (shlex: quotes and backslashes), so that no value
// splits (expand):
//   {path}       the folder that holds the program's copy of its sources,
//                where the compile writes
//   {files}      the source files, by their full paths, separated by spaces
//   {binary}     {path}/run: the compiled program
//   {mainfile}   the main source file, by its full path
//   {mainclass}  its name without the extension ("Sol" for Sol.java)
//   {Mainclass}  the same with its first letter capitalised
//   {memlim}     the memory limit in MiB
// An entry uses exactly one of {binary}, {mainfile}, {mainclass} and
// {Mainclass}: it says how the program starts.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace grador::languages {

struct Language {
  std::string id;                  // the key in the table: "cpp"
  std::string name;                // as people say it: "C++"
  int priority = 0;                // the tie-breaker of detection: the higher wins; distinct in a table
  std::vector<std::string> files;  // glob patterns of its source files' names: "*.cpp", "*.cc"
  // For detection only: a file matching shebang_files counts for the
  // language only when its first line matches shebang (a POSIX extended
  // regular expression, as glibc reads it: \b and \w too; searched). Both
  // empty, or both set.
  std::vector<std::string> shebang_files;
  std::string shebang;
  std::string compile;  // the template of the compile command; empty: none
  std::string run;      // the template of the run command
  // The Debian package that provides the commands, for a message when one is
  // missing (the built-in entries'); empty when unknown.
  std::string package;
};

// Holds what the placeholders stand for, for one program.
struct Substitution {
  std::string path;                // {path}
  std::vector<std::string> files;  // {files}, full paths
  std::string mainfile;            // {mainfile}, a full path
  long long memlim_mib = 1024;     // {memlim}
};

// These fill in the entry point's placeholders from the main file: binary =
// path + "/run", mainclass = the main file's name without its last extension.
std::string binary_of(const Substitution& s);
std::string mainclass_of(const Substitution& s);

// Expands a template into the command it stands for: the template split into
// words as a POSIX shell splits them, then each word filled in ({files}, as a
// word of its own, a word a file). A value never splits: where problemtools
// fills in the text first, a path with a space would. It returns empty, with
// *why, for an unknown placeholder, an unmatched brace or quote, or no word at
// all.
std::vector<std::string> expand(const std::string& command, const Substitution& s, std::string* why);

// Returns the first word of a template when it names a program to be found
// (on PATH, or by its path), not one the compile makes ("{binary}",
// "{mainfile}.out"): empty then. That program must be installed for the
// entry to work.
std::string literal_program(const std::string& command);

// Tells whether name matches a glob pattern as Python's fnmatch matches it on a
// POSIX system: "*", "?", "[...]" and "[!...]", case-sensitive, over the whole
// name.
bool glob_match(const std::string& pattern, const std::string& name);

// Holds a table of languages. Invariant: ids are unique (the map's keys), each
// entry is complete (a name, a priority, files, a run command, one entry point,
// known placeholders only), priorities are distinct.
class Table {
 public:
  // Makes the built-in table: C, C++, Python 3, Java, JavaScript (Node.js),
  // Rust and Go, with the judges' default flags.
  static Table built_in();

  // Adds the entries of a languages.yaml text (problemtools' format): an entry
  // with a new id is added whole; one with an id the table has changes the keys
  // it gives. It returns empty on success; else what is wrong, naming the entry
  // and the key, with the table unchanged. origin names the text in the message
  // ("languages.yaml").
  std::string add_yaml(const std::string& text, const std::string& origin);

  // Finds the entry whose id or name is given (case-insensitive), or null.
  const Language* find(const std::string& name) const;

  // Detects the language of a source file by its name (a path's last part
  // counts), as problemtools detects a one-file program's: of the entries whose
  // files patterns match it and, where shebang_files matches it too, whose
  // shebang matches first_line, it takes the one of highest priority. It
  // returns null when none matches.
  const Language* detect(const std::string& file, const std::string& first_line = "") const;

  // Lists every entry, by id.
  const std::map<std::string, Language>& entries() const { return entries_; }

 private:
  std::map<std::string, Language> entries_;
};

// Checks an entry: empty when it is complete and consistent; else the fault.
std::string check_entry(const Language& l);

}  // namespace grador::languages
