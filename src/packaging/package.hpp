// The judge packages grador-package writes: what each file holds, as text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace grador::package {

// What the packages are made of: the settings and, per test, its range as
// written in the TESTS file and the best number the search finds in it.
struct Task {
  std::string name;        // letters, digits, '_' and '-' (valid_name)
  std::string title;       // any text without control characters (valid_title)
  std::string time_limit;  // seconds, as seconds_of writes them
  unsigned memory_mib = 0;
  std::size_t samples = 0;  // the first `samples` tests are the samples
  struct Test {
    std::string start, end, best;
  };
  std::vector<Test> tests;
};

bool valid_name(std::string_view s);
bool valid_title(std::string_view s);
// A positive number of seconds given as digits with at most one '.' between
// digits, written without leading zeros in the whole part or trailing zeros
// in the fraction ("010" is "10", "2.50" is "2.5"), so that YAML (where a
// leading 0 means octal), PHP and Python all read the same number. Empty for
// zero, anything else, or a whole part above 999999.
std::optional<std::string> seconds_of(std::string_view s);

// One file of a package: its path below the package's folder, its text and
// whether it is a program.
struct File {
  std::string path;
  std::string text;
  bool executable = false;
};

// The Kattis problem package (legacy format), without output_validators/
// grador/run, which is the statically linked grador-kattis itself.
std::vector<File> kattis_files(const Task& task);
// The CMS task (italy_yaml layout), without check/checker, which is the
// statically linked grador-cms itself.
std::vector<File> cms_files(const Task& task);

// A judge's package format, written to OUTDIR/name: its files, and the
// statically linked front end that grades on that judge, packed as
// front_end_path. A new format is one row of formats (and the front end's
// option in grador-package).
struct Format {
  std::string_view name;         // the package's folder below OUTDIR
  std::string_view description;  // what the package is, for the help
  std::string_view front_end;    // the program to pack, found as the project's programs are
  std::string_view front_end_path;
  std::vector<File> (*files)(const Task& task);  // every file but the front end
  std::string (*summary)(const Task& task);      // what it holds, once written
};
extern const std::span<const Format> formats;

// The `build` script of a prebuilt program: the judges run it before `run`,
// which is already there.
extern const std::string_view build_script;

// A one-page PDF that shows the lines, in Helvetica; bytes outside printable
// ASCII show as '?'.
std::string pdf_stub(const std::vector<std::string>& lines);

// s as a YAML double-quoted scalar.
std::string yaml_quoted(std::string_view s);

}  // namespace grador::package
