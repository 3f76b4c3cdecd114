// These give the judge packages grador-package writes: what each file holds, as
// text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace grador::package {

// A Task holds what the packages are made of: the settings and, per test, its
// range as written in the TESTS file and the best number the search finds in
// it.
struct Task {
  std::string name;        // letters, digits, '_' and '-' (valid_name)
  std::string title;       // any non-empty valid UTF-8 (title_fault)
  std::string time_limit;  // seconds, as seconds_of writes them
  unsigned memory_mib = 0;
  std::size_t samples = 0;  // the first `samples` tests are the samples
  struct Test {
    std::string start, end, best;  // digit strings; leading zeros allowed
  };
  std::vector<Test> tests;
  std::string uuid;                                    // canonical (uuid_of), or empty: name_uuid(name)
  std::string license = std::string(default_license);  // one of licenses
  std::string rights_owner;                            // empty: none written
  static constexpr std::string_view default_license = "public domain";
  // Example submissions, for the judge to check: each a single source file
  // and the total it must score, low..high out of max_score per test (an
  // accepted one: the most, a partial one: less).
  struct Submission {
    bool accepted = false;
    std::string name;  // its file name, which tells its language
    std::string text;
    unsigned low = 0, high = 0;
  };
  std::vector<Submission> submissions;
};

bool valid_name(std::string_view s);

// Checks that s is a title: empty when it is one (non-empty, valid UTF-8 by
// RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF); otherwise what is wrong,
// naming the first bad byte and its place from 1 ("byte 4 (0xFF) is not
// UTF-8").
std::string title_fault(std::string_view s);

// problemtools knows these licenses for problem.yaml.
inline constexpr std::array<std::string_view, 7> licenses = {"unknown",  "public domain", "cc0",       "cc by",
                                                             "cc by-sa", "educational",   "permission"};
bool valid_license(std::string_view s);
// Tells whether problemtools asks for a rights owner with the license (every
// one but "public domain", which must have none, and "unknown").
bool needs_rights_owner(std::string_view license);

// Reads a UUID written as 8-4-4-4-12 hexadecimal digits and gives it in
// lower case; empty for anything else.
std::optional<std::string> uuid_of(std::string_view s);
// Makes the name-based UUID (version 5, RFC 4122 section 4.3) of the URN
// "urn:grador:problem:" + name in the URL namespace: the same UUID for the
// same name on every machine.
std::string name_uuid(std::string_view name);
// Hashes the bytes with SHA-1 (FIPS 180-4).
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// Strips a digit string of its leading zeros ("0" stays "0").
std::string canonical(std::string_view digits);
// Writes a positive number of seconds, given as digits with at most one '.'
// between digits, without leading zeros in the whole part or trailing zeros in
// the fraction ("010" is "10", "2.50" is "2.5"), so that YAML (where a leading
// 0 means octal), PHP and Python all read the same number. Gives empty for
// zero, anything else, or a whole part above 999999.
std::optional<std::string> seconds_of(std::string_view s);

// A File is one file of a package: its path below the package's folder, its
// text and whether it is a program.
struct File {
  std::string path;
  std::string text;
  bool executable = false;
};

// Writes the Kattis problem package (legacy format), without output_validators/
// grador/run, which is the statically linked grador-kattis itself. Its
// submissions go in submissions/accepted/ and submissions/partially_accepted/
// (the folders problemtools checks: an accepted one must get the full score,
// a partial one a score below it), and their expected totals in
// submissions/submissions.yaml, as the 2023-07 format states them
// ("partially_accepted/NAME: {permitted: [AC], score: [LOW, HIGH]}").
std::vector<File> kattis_files(const Task& task);
// Writes the CMS task (italy_yaml layout), without check/checker, which is the
// statically linked grador-cms itself.
std::vector<File> cms_files(const Task& task);

// A Format is a judge's package format, written to OUTDIR/name: its files, and
// the statically linked front end that grades on that judge, packed as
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

// This is the `build` script of a prebuilt program: the judges run it before
// `run`, which is already there.
extern const std::string_view build_script;

// Writes a one-page PDF that shows the lines, in Helvetica; bytes outside printable
// ASCII show as '?'.
std::string pdf_stub(const std::vector<std::string>& lines);

// Quotes s, valid UTF-8, as a YAML double-quoted scalar that YAML 1.1 and 1.2
// readers read back as s: '"' and '\\' escaped, and every code point that
// YAML does not allow raw or reads as something else (C0 controls, tab and
// line feed included, DEL, C1 controls with NEL, the line and paragraph
// separators, the byte-order mark, U+FFFE and U+FFFF) as \xHH or \uHHHH.
// Precondition: title_fault(s) is empty or s is empty.
std::string yaml_quoted(std::string_view s);

}  // namespace grador::package
