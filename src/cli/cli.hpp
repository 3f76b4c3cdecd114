// A program reads its command line by one table of options: each option is a
// row that holds its names, the name of its value (none for a flag), its help
// text and what it sets. The parser and the options part of the help text both
// come from the table, so an option is written once.
//
// Adding an option is one row in the program's table (and the field it
// sets):
//
//   {"--jobs", "N", "run up to N tests at once",
//    [](Options& o, std::string_view v) { ...; return std::string(); }},
//   {"--tsv", "", "tab-separated fields", cli::set_flag<&Options::tsv>},
//
// The setter stores the value, or returns what is wrong with it as the words
// that follow the option's name ("takes a whole positive number, not 'x'").
// The messages are the parser's own, the same for every program: "unknown
// option X", "X needs a value", "X takes no value"; a usage error is that
// line and one that points to --help (usage_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace grador::cli {

// An Option is one row of a program's table. Invariant: names and value are
// what the help shows, so the parser and the help cannot disagree.
template <class Options>
struct Option {
  std::string_view names;  // as typed, comma-separated: "-h, --help"
  std::string_view value;  // the value's name in the help ("SECONDS"); empty: a flag
  std::string_view help;   // one paragraph, folded to the terminal's 80 columns
  // Stores the value (empty for a flag) in o: empty, or the fault.
  std::string (*set)(Options& o, std::string_view value);
  bool last = false;  // --help, --version: what follows is not read
};

// Setters for the common rows: set_flag<&Options::help> sets the flag,
// set_text<&Options::title> stores the value as given.
template <auto field, class Options>
std::string set_flag(Options& o, std::string_view) {
  o.*field = true;
  return {};
}
template <auto field, class Options>
std::string set_text(Options& o, std::string_view value) {
  o.*field = std::string(value);
  return {};
}

// Arguments hold what the command line holds besides its options.
struct Arguments {
  std::vector<std::string> operands;  // the arguments before a stop that are no options
  std::string stop;                   // the stop that ended the options ("--"), or empty
  std::vector<std::string> rest;      // every argument after the stop, as given
  std::string error;                  // empty when the command line is well formed
};

// A Names is a row without its setter: what the help and the lookup need.
struct Names {
  std::string_view names;
  std::string_view value;
  std::string_view help;
};
// Finds the index of the row whose names include name, or -1.
int find(std::span<const Names> rows, std::string_view name);

// Writes the options block of the help text: a line (or more) a row, the
// names and the value's name, then the help folded at a common column.
std::string options_text(std::span<const Names> rows);

// Writes "NAME (grador) VERSION\n" with the project's version.
std::string version_text(std::string_view program);

// Reports a usage error on standard error: "NAME: why" and a line pointing
// to --help. Returns 2, the status of a usage error.
int usage_error(std::string_view program, std::string_view why);

// Prints the help or the version on standard output: returns 0, or 1 with
// "NAME: cannot write WHAT: cause" on standard error when it cannot be
// written.
int print(std::string_view program, std::string_view text, std::string_view what);

template <class Options>
std::vector<Names> names_of(std::type_identity_t<std::span<const Option<Options>>> table) {
  std::vector<Names> rows;
  for (const Option<Options>& o : table) rows.push_back({o.names, o.value, o.help});
  return rows;
}

// Call as options_text<Options>(table).
template <class Options>
std::string options_text(std::type_identity_t<std::span<const Option<Options>>> table) {
  return options_text(std::span<const Names>(names_of<Options>(table)));
}

// Parses args by the table into o, left to right; the first fault ends it.
// An argument that starts with '-' (other than "-" itself) is an option: one
// of the table's names, "--name=VALUE" for a value given inline, or one of
// stops, after which every argument is in rest. A value not given inline is
// the next argument. Faults: "unknown option X", "X needs a value", "X takes
// no value", and "X " followed by what the setter says.
template <class Options>
Arguments parse(const std::vector<std::string>& args, std::type_identity_t<std::span<const Option<Options>>> table,
                std::initializer_list<std::string_view> stops, Options& o) {
  Arguments r;
  const std::vector<Names> rows = names_of<Options>(table);
  for (std::size_t i = 0; i < args.size(); i++) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      r.operands.push_back(a);
      continue;
    }
    bool inline_given = false;
    std::string value;
    if (std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && a.size() > 2 && eq != std::string::npos) {
      inline_given = true;
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    for (std::string_view stop : stops)
      if (a == stop) {
        if (inline_given) {
          r.error = a + " takes no value";
        } else {
          r.stop = a;
          r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        }
        return r;
      }
    int row = find(rows, a);
    if (row < 0) {
      r.error = "unknown option " + a;
      return r;
    }
    const Option<Options>& option = table[static_cast<std::size_t>(row)];
    if (option.value.empty() && inline_given) {
      r.error = a + " takes no value";
      return r;
    }
    if (!option.value.empty() && !inline_given) {
      if (i + 1 == args.size()) {
        r.error = a + " needs a value";
        return r;
      }
      value = args[++i];
    }
    if (std::string fault = option.set(o, value); !fault.empty()) {
      r.error = a + " " + fault;
      return r;
    }
    if (option.last) return r;
  }
  return r;
}

// Reads a whole number written in decimal digits alone (no sign, no space;
// leading zeros count for nothing) that lies in least..most; empty for any
// other text, and for a number past most however many digits it has.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t least, std::uint64_t most);

// Reads a size, the same in every program's options: a whole positive number
// of MiB ("256", as the judges' packages count memory), or a whole number with
// a unit of powers of 1024, K, M or G, also written KiB, MiB or GiB, in any
// case ("512K", "1G", "64MiB"). Returns the bytes, at most 1 PiB; empty
// otherwise, with *why: "not a number", "not a whole number", "not
// positive", "above 1 PiB".
std::optional<long long> parse_size(std::string_view text, std::string* why);

// Gives what a size option's setter says of a value parse_size refused, after
// the option's name: "takes a size: a whole number of MiB, or with K, M or G
// (KiB, MiB, GiB), not 'x': not a number".
std::string size_fault(std::string_view text, const std::string& why);

// Writes a size in the largest unit that divides it: "1 GiB", "64 MiB",
// "512 KiB", "100 bytes".
std::string size_text(long long bytes);

// Writes a time in seconds as a stream prints a double by default (six
// significant digits at most): "10 s", "2.5 s".
std::string seconds_text(double seconds);

// Tells which of --help and --version was given alone, for a program whose
// only options they are (the judge front ends, whose other arguments are
// files).
struct Lone {
  bool help = false, version = false;
};
Lone lone_option(int argc, char** argv);

}  // namespace grador::cli
