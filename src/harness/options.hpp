// Parses grade-suite's command line without side effects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/sandbox.hpp"

namespace grador::harness {

// These limit a compile when none are given: DOMjudge's compile time, and room
// for a JVM or a large template instantiation.
inline constexpr double compile_seconds = 30;
inline constexpr long long compile_memory_bytes = 2ll << 30;  // 2 GiB

struct Options {
  sandbox::Limits limits;
  bool tsv = false;
  bool grade_failed = false;
  bool no_namespaces = false;  // contain with the fallback only
  bool help = false;
  bool version = false;
  bool cpu_given = false;   // --cpu-limit given: it does not follow --time-limit
  bool jobs_given = false;  // --jobs given: the jobs are the user's choice
  int jobs = 1;
  std::string keep;  // the folder for each test's input and output, or empty
  std::string grador, stampel;
  std::string tests;               // the tests file, "-" for standard input
  std::string html;                // the file for the HTML report, or empty
  std::vector<std::string> binds;  // more host files and folders the runs see, read-only, as absolute paths
  // Either one program with its arguments (after --), or, for standings,
  // the programs and folders of programs after --each (or the solution files
  // and their folders after --each-command COMMAND).
  std::vector<std::string> program;
  std::vector<std::string> each;
  // After --each-command: the command that runs each solution file ("python3
  // {}"); the files and folders are in each.
  std::string each_command;
  // Sources: the language of those named (--language), the organizer's
  // table (--languages), the compile's limits and whether its cache is used.
  std::string language;
  std::string languages_file;
  double compile_seconds = harness::compile_seconds;
  long long compile_memory_bytes = harness::compile_memory_bytes;
  bool no_cache = false;
};

// parse_options gives the options, or a message naming the option at fault
// and why.
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is well formed
};
ParsedOptions parse_options(const std::vector<std::string>& args);

// Writes the help, its options block generated from the table of options.
std::string usage_text();

// Reads a positive number of seconds, at most 10^6.
std::optional<double> parse_seconds(std::string_view text, std::string* why);
// Reads a whole positive number, at most most.
std::optional<long long> parse_count(std::string_view text, long long most, std::string* why);

}  // namespace grador::harness
