/*
 * Turns grade-suite's command line into an Options value, or into one message that says what is
 * wrong with it. One table drives both directions: cli::parse runs a row's setter on the option's
 * value, and usage_text prints the same rows as help. A setter checks its value, stores it only
 * when it is good, and returns an empty string for success or the text of the fault. After the
 * options, parse_options sorts the remaining words into the tests, the program or programs and the
 * command, and last fills in the default that depends on another option.
 */
#include "harness/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "cli/cli.hpp"

namespace grador::harness {

namespace {

// Says what keeps a text from being a positive whole number: "not a number",
// "not whole" or "not positive"; empty when it is one.
std::string whole_fault(std::string_view text) {
  char* end = nullptr;
  std::string s(text);
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // The empty text needs its own test: strtod then leaves end at the terminating NUL, just as it
  // does after reading a complete number. Trailing characters, as in "5x", leave end short of it.
  if (s.empty() || *end != '\0' || std::isnan(v)) return "not a number";
  if (!(v > 0)) return "not positive";
  // What gets this far was already turned down by parse_count, so a positive value here, such as
  // 2.5, is reported for not being whole.
  return "not a whole number";
}

}  // namespace

// Accepts 1 to most, both included, and writes why only on failure. With most 4096, "4096" is
// returned, "0" gives "not positive", "5000" gives "at most 4096" and "2.5" gives "not a whole
// number". The cast to unsigned needs most not to be negative.
std::optional<long long> parse_count(std::string_view text, long long most, std::string* why) {
  // The range starts at 0 rather than 1, so that zero comes back as a value and can be told apart
  // from a number that is too large.
  const std::optional<std::uint64_t> v = cli::whole_number(text, 0, static_cast<std::uint64_t>(most));
  if (v && *v > 0) return static_cast<long long>(*v);
  // A refused text made of digits alone is a whole number out of range, and the message then names
  // the bound instead of calling the text malformed.
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (v && *v == 0)
    *why = "not positive";
  else if (digits)
    *why = "at most " + std::to_string(most);
  else
    *why = whole_fault(text);
  return std::nullopt;
}

// Accepts fractions and exponents, such as "0.5" or "1e3", above 0 and up to 1000000 inclusive. It
// writes why only when it returns nothing.
std::optional<double> parse_seconds(std::string_view text, std::string* why) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // strtod takes more than decimal numbers: "inf", "nan" and hexadecimal such as "0x10", which it
  // would read as 16. These tests turn them down, and errno catches a value out of double's range,
  // such as "1e999".
  if (s.empty() || *end != '\0' || errno != 0 || std::isnan(v) || std::isinf(v) ||
      s.find_first_of("xXpP") != std::string::npos) {
    *why = "not a number";
  } else if (!(v > 0)) {
    *why = "not positive";
  } else if (v > 1e6) {
    *why = "above 1000000 seconds";
  } else {
    return v;
  }
  return std::nullopt;
}

namespace {

using Option = cli::Option<Options>;

// Sets o.*field to a path, which must not be empty.
template <std::string Options::*field>
std::string set_path(Options& o, std::string_view v) {
  if (v.empty()) return "needs a path, not an empty one";
  o.*field = v;
  return {};
}

// Sets o.limits.*field to a number of seconds, and leaves the field as it was when the text is
// refused. The field is a template argument, so each use is a plain function of two parameters
// that fits in a table row.
template <double sandbox::Limits::*field>
std::string set_seconds(Options& o, std::string_view v) {
  std::string why;
  std::optional<double> s = parse_seconds(v, &why);
  if (!s) return "takes a positive number of seconds, not '" + std::string(v) + "': " + why;
  o.limits.*field = *s;
  return {};
}

// Sets o.limits.*field to a size (cli::parse_size) of at least least: below that
// no program starts (below_least says why), which is a usage error rather
// than a limit every run would fail.
template <long long sandbox::Limits::*field, long long least>
std::string set_size(Options& o, std::string_view v, const char* below_least) {
  std::string why;
  std::optional<long long> b = cli::parse_size(v, &why);
  if (!b) return cli::size_fault(v, why);
  // The bound itself passes. For --memory-limit, least is 1 << 20 = 1048576 bytes: 512K is 524288
  // and is refused, while 1M is taken.
  if (*b < least) return "is " + std::string(v) + ", below " + cli::size_text(least) + ": " + below_least;
  o.limits.*field = *b;
  return {};
}

// Words the refusal of a count for --process-limit and --jobs alike, with parse_count's reason at
// the end: "takes a whole positive number, not '5000': at most 4096".
std::string count_fault(std::string_view v, const std::string& why) {
  return "takes a whole positive number, not '" + std::string(v) + "': " + why;
}

// Defines grade-suite's options in the order of its help: an option is one row
// (names, value, help, setter; cli/cli.hpp), and the help lists it.
const Option table[] = {
    {"--time-limit", "SECONDS", "wall-clock limit of a run (default 10)", set_seconds<&sandbox::Limits::wall_seconds>},
    {"--cpu-limit", "SECONDS", "CPU time limit of a run (default: the time limit)",
     [](Options& o, std::string_view v) {
       // Tells parse_options to leave the CPU limit alone; without this mark it is overwritten
       // with the wall-clock limit once all options are read.
       o.cpu_given = true;
       return set_seconds<&sandbox::Limits::cpu_seconds>(o, v);
     }},
    {"--memory-limit", "SIZE", "memory of a run, all its processes and files together (default 1G, at least 1M)",
     [](Options& o, std::string_view v) {
       // The lambda supplies the third argument of set_size, the reason for the minimum, since a
       // setter receives only the options and the text.
       return set_size<&sandbox::Limits::memory_bytes, 1ll << 20>(
           o, v,
           "too little for a run: its three pipes alone count 192 KiB, and a small program's start as much again");
     }},
    {"--address-space-limit", "SIZE", "address space of each process (default none, at least 4M)",
     [](Options& o, std::string_view v) {
       return set_size<&sandbox::Limits::address_space_bytes, 4ll << 20>(
           o, v, "too little for a dynamically linked program to map its libraries");
     }},
    {"--output-limit", "SIZE", "the most PROGRAM may print (default 64M)",
     [](Options& o, std::string_view v) { return set_size<&sandbox::Limits::output_bytes, 1>(o, v, ""); }},
    {"--process-limit", "N", "processes PROGRAM may have at once (default 64)",
     [](Options& o, std::string_view v) {
       std::string why;
       std::optional<long long> n = parse_count(v, 1000000, &why);
       if (!n) return count_fault(v, why);
       o.limits.processes = *n;
       return std::string();
     }},
    {"--bind", "PATH", "also show the host's file or folder PATH to each run, read-only at its path (repeatable)",
     [](Options& o, std::string_view v) {
       if (v.empty()) return std::string("needs a path, not an empty one");
       std::error_code ec;
       // A relative path is resolved against the current folder now, while the options are read,
       // so what is stored no longer depends on that folder. The error_code overloads report a
       // failure through ec instead of throwing.
       std::filesystem::path abs = std::filesystem::absolute(v, ec);
       if (ec || !std::filesystem::exists(abs, ec)) return "'" + std::string(v) + "': no such file or folder";
       // The path is tidied as text: from /home/u, "../data/./x" is stored as "/home/data/x". Each
       // use of the option appends, so earlier paths stay.
       o.binds.push_back(abs.lexically_normal().string());
       return std::string();
     }},
    {"--stack-limit", "SIZE", "the stack of each process (default: the memory limit, at least 16K)",
     [](Options& o, std::string_view v) {
       return set_size<&sandbox::Limits::stack_bytes, 16ll << 10>(
           o, v, "too little for a dynamically linked program to start");
     }},
    {"--compile-time-limit", "SECONDS", "wall-clock and CPU limit of compiling a source (default 30)",
     [](Options& o, std::string_view v) {
       std::string why;
       // Checked here rather than by set_seconds, which reaches only members of sandbox::Limits;
       // compile_seconds is a member of Options itself.
       std::optional<double> s = parse_seconds(v, &why);
       if (!s) return "takes a positive number of seconds, not '" + std::string(v) + "': " + why;
       o.compile_seconds = *s;
       return std::string();
     }},
    {"--compile-memory-limit", "SIZE", "memory of compiling a source, as --memory-limit counts it (default 2G)",
     [](Options& o, std::string_view v) {
       std::string why;
       // Unlike the limits of a run, this size has no minimum of its own beyond what
       // cli::parse_size asks.
       std::optional<long long> b = cli::parse_size(v, &why);
       if (!b) return cli::size_fault(v, why);
       o.compile_memory_bytes = *b;
       return std::string();
     }},
    {"--language", "NAME",
     "the language of the sources named (an id or a name of the table: cpp, C++, python3, java, ...), for files "
     "without the usual name",
     set_path<&Options::language>},
    {"--languages", "FILE",
     "add the languages of FILE (problemtools' languages.yaml format) to the built-in table, replacing those of the "
     "same id",
     set_path<&Options::languages_file>},
    {"--no-cache", "", "compile every source, neither taking nor keeping programs in the compile cache",
     cli::set_flag<&Options::no_cache>},
    {"--grade-failed", "", "grade the output of runs that failed too (a time limit still scores 0)",
     cli::set_flag<&Options::grade_failed>},
    {"--jobs", "N",
     "run up to N tests at once, each on a core of its own (at most the cores there are; default 1, and a grading "
     "that looks to take 30 s or more says once how many cores are idle)",
     [](Options& o, std::string_view v) {
       std::string why;
       std::optional<long long> n = parse_count(v, 4096, &why);
       if (!n) return count_fault(v, why);
       // The cast loses nothing, as parse_count has held the number to 4096.
       o.jobs = static_cast<int>(*n);
       // Lets an explicit "--jobs 1" be told from the default of 1.
       o.jobs_given = true;
       return std::string();
     }},
    {"--keep", "DIR",
     "keep each test's input, output and error output as DIR/N.in, DIR/N.out, DIR/N.err, and a source's compiler's "
     "message as DIR/compile.err (DIR is made when missing; with --each, DIR/NAME a program)",
     set_path<&Options::keep>},
    {"--html", "FILE", "also write the report as one self-contained HTML page", set_path<&Options::html>},
    {"--tsv", "", "tab-separated fields with a header; the total as a last line \"# Total: S / M\"",
     cli::set_flag<&Options::tsv>},
    {"--no-namespaces", "", "contain runs with a subreaper and rlimits only, as where the kernel refuses namespaces",
     cli::set_flag<&Options::no_namespaces>},
    {"--grador", "PATH", "the GRADOR to use (default: beside grade-suite, then build/release, then PATH)",
     set_path<&Options::grador>},
    {"--stampel", "PATH",
     "run this STAMPEL (found the same way) for each stamp (default: the harness takes the "
     "same count itself)",
     set_path<&Options::stampel>},
    {"-h, --help", "", "this text", cli::set_flag<&Options::help>, true},
    {"--version", "", "the program's version", cli::set_flag<&Options::version>, true},
};

}  // namespace

// Only the list of options comes from the table. The forms of the command, the prose and the exit
// statuses are written by hand here, and have to be changed together with the behaviour they
// describe.
std::string usage_text() {
  return "usage: grade-suite [options] TESTS -- PROGRAM [ARGS...]\n"
         "       grade-suite [options] TESTS --each PROGRAM...\n"
         "       grade-suite [options] TESTS --each-command COMMAND FILE...\n"
         "\n"
         "Runs PROGRAM once for every test in TESTS (one \"Start End\" a line; blank\n"
         "lines and lines starting with # are skipped; - reads standard input) with\n"
         "the line on its standard input, in a sandbox, grades its output with GRADOR\n"
         "and prints a row a test as it ends, then the total, the slowest test\n"
         "and the largest peak against their limits.\n"
         "\n"
         "A PROGRAM the languages table knows by its name (sol.cpp, sol.py,\n"
         "Sol.java, ...: C, C++, Python 3, Java, JavaScript, Rust, Go, and those of\n"
         "--languages) is a source, compiled in the sandbox first (cached).\n"
         "\n"
         "With --each, grades every PROGRAM (a folder stands for its executable\n"
         "files and its sources) in turn, the same way, and prints the standings:\n"
         "rank, program, total, a score a test and a note on what failed. A\n"
         "program that cannot be started is listed with the reason and a total of\n"
         "0. With --each-command, each FILE (a folder stands for its files) is run\n"
         "by COMMAND, whose {} stands for the file's full path: --each-command\n"
         "'python3 {}' a.py b.py.\n"
         "\n"
         "PROGRAM is found on PATH as a shell finds it, and runs in the folder\n"
         "grade-suite was started in (shown read-only); with --each, in its own\n"
         "folder, or in an empty one when other programs share it.\n"
         "\n"
         "The table's Wall ms is a run's time on grade-suite's clock, which the\n"
         "time limit holds; its Time is GRADOR's own field, counted on GRADOR's\n"
         "tick clock (55 ms a tick) from the stamp taken just before the run.\n"
         "\n"
         "options (also as --option=VALUE; a SIZE is a whole number of MiB, or one\n"
         "with K, M or G, powers of 1024, also written KiB, MiB, GiB: 256, 512K, 1G):\n" +
         cli::options_text<Options>(table) +
         "\n"
         "exit status: 0 when every test ran; 3 when every test ran but the sandbox\n"
         "failed on some run (its row says Judge error, the other results stand);\n"
         "2 for a usage error, a PROGRAM that cannot be run or a TESTS file that\n"
         "cannot be read or is malformed; 1 when the harness itself failed (GRADOR,\n"
         "a given STAMPEL, a write); 128+N when stopped by signal N (130 for\n"
         "SIGINT, 141 for SIGPIPE).\n";
}

// On failure, error is set and options may be only partly filled, so a caller has to look at error
// first, then at help and version, before it uses the rest.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options& o = r.options;
  // Parsing ends at the first of the three stop words, so what follows belongs to the program.
  // "--jobs 2 t.txt -- ./a -x" leaves t.txt as the operand, "--" as stop, and ./a and -x in rest.
  cli::Arguments a = cli::parse<Options>(args, table, {"--", "--each", "--each-command"}, o);
  auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (!a.error.empty()) return fail(a.error);
  // Comes before the checks of the operands, so that --help or --version works without a TESTS
  // file.
  if (o.help || o.version) return r;
  if (a.operands.size() > 1) return fail("one TESTS file, then -- and the program, or --each and the programs");
  if (a.operands.empty()) return fail("no TESTS file");
  o.tests = a.operands[0];
  // A command counts as each too, so its files end up in o.each by the same assignment as the
  // programs of --each.
  const bool command = a.stop == "--each-command", each = a.stop == "--each" || command;
  if (command) {
    if (a.rest.empty()) return fail("--each-command needs a command, then the files");
    o.each_command = a.rest.front();
    // The command is taken off the front so that only files remain: 'python3 {}' a.py b.py leaves
    // a.py and b.py. The test for a missing FILE below relies on this.
    a.rest.erase(a.rest.begin());
    if (o.each_command.find("{}") == std::string::npos)
      return fail("--each-command needs {} where the file goes, as in 'python3 {}', not '" + o.each_command + "'");
    if (a.rest.empty()) return fail("no FILE after --each-command " + o.each_command);
  }
  (each ? o.each : o.program) = a.rest;
  if (each && o.each.empty()) return fail("no PROGRAM after --each");
  if (!each && o.program.empty()) return fail("no PROGRAM after --");
  // Each program's files would overwrite the last one's.
  if (command && !o.keep.empty()) return fail("--keep keeps the files of one program, not of " + a.stop);
  // Done after all options are read, so their order does not matter: "--time-limit 3" alone gives
  // a CPU limit of 3 too, while "--cpu-limit 2 --time-limit 5" keeps 2.
  if (!o.cpu_given) o.limits.cpu_seconds = o.limits.wall_seconds;
  return r;
}

}  // namespace grador::harness
