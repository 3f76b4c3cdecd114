// The generator makes a test suite, a TESTS file as grade-suite and
// grador-package read it, from a seed and a few choices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grador::gen {

// A Kind is one of the three ways GRADOR searches a range, by its width End -
// Start.
enum class Kind {
  narrow,        // width at most 10: every number measured
  direct,        // width 11 to 100000: the direct search
  constructive,  // width above 100000: the chains
};

// Options say what the suite holds. Invariant (kept by parse_options): 1 <=
// min_digits <= max_digits <= 45, and at least one kind is chosen.
struct Options {
  std::uint64_t seed = 1;
  unsigned count = 16;  // tests drawn where simple answers fall short
  unsigned min_digits = 1, max_digits = 45;
  bool narrow = true, direct = true, constructive = true;
};

struct Parsed {
  Options options;
  bool help = false, version = false;
  std::string error;  // empty when the arguments are valid
};

// --count may ask for at most this many tests.
inline constexpr unsigned most_count = 10000;

// Parses the arguments after the program's name by grador-gen's table of options:
// --seed N (0 to 2^64 - 1), --count K (0 to most_count), --digits A or A-B
// (1 <= A <= B <= 45), --kinds LIST (a comma-separated list of narrow,
// direct, constructive), each also as --option=VALUE; -h or --help,
// --version. An unknown option, a missing or bad value, and any operand are
// errors naming what is wrong; a later option overrides an earlier one.
Parsed parse_options(const std::vector<std::string>& args);

// Writes grador-gen's help: what it writes, its options from the table, its
// exit status.
std::string usage_text();

// A Test is one test of the suite, with what it covers.
struct Test {
  std::string start, end;
  Kind kind;
  std::string note;  // the comment written above it
};

// A Group holds tests under one comment.
struct Group {
  std::string title;
  std::vector<Test> tests;
};

// Generates the suite for the options, in groups, each test's Start of a
// chosen digit count and each test of a chosen kind:
//   Start 1;
//   the 45-digit top, 10^45 - 1;
//   the edges of the widths' classes (10, 11, 100000, 100001), from drawn
//   Starts;
//   the direct search's pruned floor (Starts of 8 digits either side of it);
//   every chosen digit count, the kinds in turn, drawn;
//   options.count ranges where Start, End and the largest odd number in the
//   range fall short of the best GRADOR finds (each chosen among 64 draws as
//   the one where the best of the three falls furthest short).
// A drawn range of the edges and of the digit counts is the first of up to 64
// draws where at least one of Start, End and the largest odd number falls short
// of the best. A group none of whose tests is chosen is left out. The same
// options give the same suite on every machine.
std::vector<Group> generate(const Options& options);

// Renders the suite as a TESTS file: a header naming the options that make it
// again, then each group's comment, each test's comment and its line "Start
// End".
std::string render(const Options& options, const std::vector<Group>& groups);

// Writes render(options, generate(options)) and reads it back with the TESTS
// reader: empty *why and the text when it reads as exactly the tests
// generated; otherwise empty text and *why the reader's complaint.
std::string suite_text(const Options& options, std::string* why);

// Tells the width class of the range Start..End, as GRADOR's search does.
// Precondition: both are digit strings, Start <= End.
Kind kind_of(const std::string& start, const std::string& end);

const char* name_of(Kind k);

}  // namespace grador::gen
