// The programs' command lines as a user meets them: --version, a usage error
// told in one line that points to --help, an unknown option anywhere. And
// the parser and the help text that every program's table of options gets.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "process.hpp"

namespace grador {
namespace {

// One run of a program and all that it must produce. The status and both streams are compared
// whole, so an extra line on either stream fails the row.
struct Row {
  std::string name, exe;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

// The closing line of a usage error, with the program's own name in it. Each row that expects
// status 2 ends its error text with this.
std::string pointer(const std::string& program) { return "Try '" + program + " --help' for more information.\n"; }

// Runs the real executables, so a row covers the whole path from the arguments to the exit status.
// Version rows expect status 0 and silence on standard error; usage errors expect an empty
// standard output.
TEST(CommandLine, VersionAndUsageErrors) {
  // PROJECT_VERSION has to expand to a string literal, because it is joined to its neighbours at
  // compile time.
  const std::string version = " (grador) " PROJECT_VERSION "\n";
  const Row rows[] = {
      {"grade-suite --version", GRADE_SUITE_EXE, {"--version"}, 0, "grade-suite" + version, ""},
      {"grador-package --version", GRADOR_PACKAGE_EXE, {"--version"}, 0, "grador-package" + version, ""},
      {"grador-cms --version", GRADOR_CMS_EXE, {"--version"}, 0, "grador-cms" + version, ""},
      {"grador-kattis --version", GRADOR_KATTIS_EXE, {"--version"}, 0, "grador-kattis" + version, ""},
      {"grador-gen --version", GRADOR_GEN_EXE, {"--version"}, 0, "grador-gen" + version, ""},
      {"grador-gen --bogus",
       GRADOR_GEN_EXE,
       {"--bogus"},
       2,
       "",
       "grador-gen: unknown option --bogus\n" + pointer("grador-gen")},
      {"grador-gen, an operand",
       GRADOR_GEN_EXE,
       {"suite.txt"},
       2,
       "",
       "grador-gen: takes no operand, not 'suite.txt'\n" + pointer("grador-gen")},
      {"grade-suite --version after other options",
       GRADE_SUITE_EXE,
       {"--jobs", "2", "--version"},
       0,
       "grade-suite" + version,
       ""},
      {"grade-suite --bogus",
       GRADE_SUITE_EXE,
       {"--bogus"},
       2,
       "",
       "grade-suite: unknown option --bogus\n" + pointer("grade-suite")},
      {"grade-suite, a value missing",
       GRADE_SUITE_EXE,
       {"--jobs"},
       2,
       "",
       "grade-suite: --jobs needs a value\n" + pointer("grade-suite")},
      {"grade-suite, no program",
       GRADE_SUITE_EXE,
       {"t"},
       2,
       "",
       "grade-suite: no PROGRAM after --\n" + pointer("grade-suite")},
      {"grador-package, an unknown option last",
       GRADOR_PACKAGE_EXE,
       {"t", "out", "--bogus"},
       2,
       "",
       "grador-package: unknown option --bogus\n" + pointer("grador-package")},
      {"grador-package, a value missing",
       GRADOR_PACKAGE_EXE,
       {"t", "out", "--name"},
       2,
       "",
       "grador-package: --name needs a value\n" + pointer("grador-package")},
      {"grador-package, a flag with a value",
       GRADOR_PACKAGE_EXE,
       {"--help=yes"},
       2,
       "",
       "grador-package: --help takes no value\n" + pointer("grador-package")},
      {"grador-package, a bad value",
       GRADOR_PACKAGE_EXE,
       {"--samples=x", "t", "out"},
       2,
       "",
       "grador-package: --samples takes a whole number, not 'x'\n" + pointer("grador-package")},
      {"grador-package, one operand",
       GRADOR_PACKAGE_EXE,
       {"t"},
       2,
       "",
       "grador-package: expected TESTS and OUTDIR\n" + pointer("grador-package")},
      // A front end's --version is an option only alone: with the judge's
      // arguments it is a file name.
      {"grador-cms --version with files",
       GRADOR_CMS_EXE,
       {"--version", "x"},
       1,
       "",
       "usage: grador-cms <input> <correct output> <contestant output> [<task kind>]\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names
  // the row that failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::Outcome r = proc::run(row.exe, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

// A table of three options, as a program writes one.
struct Toy {
  // The order of the members matters: the cases below fill a Toy by position, as in {true, false,
  // ""} for flag, help and value. Swapping the two bools would still compile and change what the
  // cases expect.
  bool flag = false, help = false;
  std::string value;
};

// An empty second field goes with an option that takes no value. The extra true on --help goes
// with the case "help ends the reading", where the unknown option after -h is not reported.
const cli::Option<Toy> toy[] = {
    {"-f, --flag", "", "a flag", cli::set_flag<&Toy::flag>},
    {"--value", "V", "a value that must not be x",
     [](Toy& o, std::string_view v) {
       // A setter returns its complaint without the option's name, which the parser puts in front:
       // "--value takes anything but x". Both returns must have the same type, since the lambda's
       // return type is deduced from them.
       if (v == "x") return std::string("takes anything but x");
       return cli::set_text<&Toy::value>(o, v);
     }},
    {"-h, --help", "", "this text", cli::set_flag<&Toy::help>, true},
};

// Tests the parser in this process on the toy table, with no program started, so that a fault here
// points at the parser and not at one program's options.
TEST(CommandLine, Parser) {
  // What one command line must give. An empty error means that parsing succeeds; stop is the word
  // that ended the options, and rest holds what follows it, unparsed. In "a stop", -f comes after
  // --, so it lands in rest and the flag stays false.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> operands;
    std::string stop;
    std::vector<std::string> rest;
    Toy want;
  };
  // A separate value is taken as it stands, even when it looks like an option: after --value, the
  // word --flag becomes the text and sets no flag. A value missing at the end of the line is an
  // error, while "--value=" gives an empty one.
  const Case cases[] = {
      {"nothing", {}, "", {}, "", {}, {}},
      {"short and long names", {"-f", "a"}, "", {"a"}, "", {}, {true, false, ""}},
      {"a value after its option", {"--value", "v", "a"}, "", {"a"}, "", {}, {false, false, "v"}},
      {"a value inline", {"--value=-f"}, "", {}, "", {}, {false, false, "-f"}},
      {"an empty value inline", {"--value="}, "", {}, "", {}, {}},
      {"a value that looks like an option", {"--value", "--flag"}, "", {}, "", {}, {false, false, "--flag"}},
      {"- is an operand", {"-", "--flag"}, "", {"-"}, "", {}, {true, false, ""}},
      {"a stop", {"a", "--", "-f", "--value"}, "", {"a"}, "--", {"-f", "--value"}, {}},
      {"the other stop", {"--each", "b"}, "", {}, "--each", {"b"}, {}},
      {"a stop with a value", {"--each=b"}, "--each takes no value", {}, "", {}, {}},
      {"unknown last", {"a", "--bogus"}, "unknown option --bogus", {"a"}, "", {}, {}},
      {"unknown with a value", {"--bogus=1"}, "unknown option --bogus", {}, "", {}, {}},
      {"a value missing", {"--value"}, "--value needs a value", {}, "", {}, {}},
      {"a flag with a value", {"--flag=1"}, "--flag takes no value", {}, "", {}, {}},
      {"the setter's fault", {"--value", "x"}, "--value takes anything but x", {}, "", {}, {}},
      {"the first fault wins", {"--value=x", "--bogus"}, "--value takes anything but x", {}, "", {}, {}},
      {"help ends the reading", {"-h", "--bogus"}, "", {}, "", {}, {false, true, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Toy for each case, so that no option set by an earlier one carries over.
    Toy o;
    cli::Arguments a = cli::parse<Toy>(c.args, toy, {"--", "--each"}, o);
    EXPECT_EQ(a.error, c.error);
    // After an error only the message is checked; the operands and options gathered up to then are
    // left open.
    if (!c.error.empty()) continue;
    EXPECT_EQ(a.operands, c.operands);
    EXPECT_EQ(a.stop, c.stop);
    EXPECT_EQ(a.rest, c.rest);
    EXPECT_EQ(o.flag, c.want.flag);
    EXPECT_EQ(o.help, c.want.help);
    EXPECT_EQ(o.value, c.want.value);
  }
}

// Pins the layout exactly, spaces included, with one row for each way an entry can be set: on one
// line, folded, and with its text moved below.
TEST(CommandLine, HelpText) {
  // The second row sets the text column: two spaces, the 15 characters of "--value SECONDS" and
  // two more make 19. The third is too long to share a line and does not widen the column.
  const cli::Names rows[] = {
      {"-a, --all", "", "short"},
      {"--value", "SECONDS", "a help text long enough that it has to be folded onto a second line of its own here"},
      {"--a-name-far-too-long-to-share", "VALUE", "starts on the next line"},
  };
  // The folded line ends after 74 characters, as the next word, "second", would bring it to 81.
  // Continuation lines start at the same column 19.
  EXPECT_EQ(cli::options_text(rows),
            "  -a, --all        short\n"
            "  --value SECONDS  a help text long enough that it has to be folded onto a\n"
            "                   second line of its own here\n"
            "  --a-name-far-too-long-to-share VALUE\n"
            "                   starts on the next line\n");
}

}  // namespace
}  // namespace grador
