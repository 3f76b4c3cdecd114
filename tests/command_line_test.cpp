// The programs' command lines as a user meets them: --version, a usage error
// told in one line that points to --help, an unknown option anywhere. And
// the parser and the help text that every program's table of options gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "process.hpp"

namespace grador {
namespace {

// One run of a program and what must come of it. The exit status and both streams are compared in
// full, so an empty out or err means that stream must stay silent.
struct Row {
  std::string name, exe;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

// The second line of a usage error. It carries its own line end, so a row can append it straight
// to the message line and compare the whole of stderr.
std::string pointer(const std::string& program) { return "Try '" + program + " --help' for more information.\n"; }

TEST(CommandLine, VersionAndUsageErrors) {
  // PROJECT_VERSION has to be a string literal macro, because it is joined to its neighbours at
  // compile time. The text starts with a space so that a row only puts the program's name in
  // front.
  const std::string version = " (grador) " PROJECT_VERSION "\n";
  // A version request exits 0 and writes to stdout alone; a usage error exits 2 and writes to
  // stderr alone. The last row differs in both respects: grador-cms exits 1 with its own usage
  // line and no pointer to --help.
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
  for (const Row& row : rows) {
    // The EXPECT checks below don't stop the loop, so the trace is what tells which row a failure
    // belongs to.
    SCOPED_TRACE(row.name);
    proc::Outcome r = proc::run(row.exe, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

// A table of three options, as a program writes one.
struct Toy {
  // The order of the fields matters: the parser's cases fill a Toy by position, so {false, true,
  // ""} means help was set and flag was not.
  bool flag = false, help = false;
  std::string value;
};

// The last member, true only for --help here, marks the option that ends the reading: with "-h",
// "--bogus" the unknown option is then never reported.
const cli::Option<Toy> toy[] = {
    {"-f, --flag", "", "a flag", cli::set_flag<&Toy::flag>},
    {"--value", "V", "a value that must not be x",
     [](Toy& o, std::string_view v) {
       // A setter reports a fault by returning its wording without the option's name; the parser
       // puts the name in front, giving "--value takes anything but x". The std::string is spelled
       // out because both returns of the lambda must have the same type.
       if (v == "x") return std::string("takes anything but x");
       return cli::set_text<&Toy::value>(o, v);
     }},
    {"-h, --help", "", "this text", cli::set_flag<&Toy::help>, true},
};

TEST(CommandLine, Parser) {
  // One command line for the toy table. An empty error means the parse must succeed; operands,
  // stop, rest and want then describe its whole result.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> operands;
    // The stop word that ended the options, or empty when none was met.
    std::string stop;
    // The arguments after the stop word, left unread: "a", "--", "-f", "--value" gives "-f" and
    // "--value" here, and neither sets flag nor complains of a missing value.
    std::vector<std::string> rest;
    Toy want;
  };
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
    // A fresh Toy for each case, since parse writes into it and a flag set by one case would
    // otherwise show up in the next.
    Toy o;
    // The stop words are an argument of the call and not rows of the table, yet "--each=b" is
    // refused in the same words as a flag given a value.
    cli::Arguments a = cli::parse<Toy>(c.args, toy, {"--", "--each"}, o);
    EXPECT_EQ(a.error, c.error);
    // After a fault only the message is checked. The operands written in a failing row, such as
    // "a" before --bogus, are not compared.
    if (!c.error.empty()) continue;
    EXPECT_EQ(a.operands, c.operands);
    EXPECT_EQ(a.stop, c.stop);
    EXPECT_EQ(a.rest, c.rest);
    EXPECT_EQ(o.flag, c.want.flag);
    EXPECT_EQ(o.help, c.want.help);
    EXPECT_EQ(o.value, c.want.value);
  }
}

// A size: MiB when bare, else by its unit, K, M, G or KiB, MiB, GiB in
// any case; 1 PiB at most.
TEST(CommandLine, Sizes) {
  struct Size {
    std::string text;
    long long bytes;  // -1: refused
    // The reason given for a refusal; compared only when bytes is -1.
    std::string why;
  };
  // The limit is met from two sides: 1048576G is 2^20 * 2^30 and a bare 1073741824 is 2^30 * 2^20,
  // both 2^50 bytes, and one more of either unit is refused. The 23-digit number does not fit in
  // 64 bits and must still be told as too large, not wrap into a valid size.
  const Size rows[] = {
      {"1", 1ll << 20, ""},
      {"256", 256ll << 20, ""},
      {"64M", 64ll << 20, ""},
      {"64m", 64ll << 20, ""},
      {"64MiB", 64ll << 20, ""},
      {"64mib", 64ll << 20, ""},
      {"1K", 1024, ""},
      {"1kib", 1024, ""},
      {"3G", 3ll << 30, ""},
      {"3GiB", 3ll << 30, ""},
      {"1048576G", 1ll << 50, ""},
      {"1073741824", 1ll << 50, ""},
      {"1073741825", -1, "above 1 PiB"},
      {"1048577G", -1, "above 1 PiB"},
      {"99999999999999999999999", -1, "above 1 PiB"},
      {"1024P", -1, "not a number"},
      {"1KB", -1, "not a number"},
      {"1 M", -1, "not a number"},
      {"1Mi", -1, "not a number"},
      {"0", -1, "not positive"},
      {"0K", -1, "not positive"},
      {"-1", -1, "not positive"},
      {"0.5", -1, "not a whole number"},
      {"1.5M", -1, "not a whole number"},
      {"", -1, "not a number"},
      {"M", -1, "not a number"},
      {"12x", -1, "not a number"},
      {"0x10", -1, "not a number"},
  };
  for (const Size& row : rows) {
    SCOPED_TRACE(row.text);
    std::string why;
    std::optional<long long> v = cli::parse_size(row.text, &why);
    if (row.bytes < 0) {
      EXPECT_FALSE(v);
      EXPECT_EQ(why, row.why);
    } else {
      // This compares the optional itself with the number, so an unexpected refusal fails the
      // check without an empty optional being read.
      EXPECT_EQ(v, row.bytes);
    }
  }
}

// A whole number in least..most: digits alone, bounded without overflow
// however long the text.
TEST(CommandLine, AWholeNumberInItsBounds) {
  // Both bounds are inclusive, and an empty value means the text must be refused.
  struct Whole {
    std::string text;
    std::uint64_t least, most;
    std::optional<std::uint64_t> value;
  };
  // With most at this value a bound check made after the arithmetic is too late:
  // 18446744073709551616 is 2^64, which wraps to 0 and would pass as in range.
  const std::uint64_t top = 18446744073709551615ull;  // 2^64 - 1
  // Leading zeros are accepted and don't count towards the size: thirty zeros and a 1 give 1.
  // Signs, blanks, a point or a hex prefix are refused even where the number meant would be in
  // range.
  const Whole rows[] = {
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"11", 0, 10, std::nullopt},
      {"0", 1, 10, std::nullopt},
      {"007", 0, 10, 7},
      {std::string(30, '0') + "1", 0, 10, 1},
      {"18446744073709551615", 0, top, top},
      {"18446744073709551616", 0, top, std::nullopt},
      {"99999999999999999999999", 0, top, std::nullopt},
      {"9", 0, 5, std::nullopt},
      {"", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"+1", 0, 10, std::nullopt},
      {" 1", 0, 10, std::nullopt},
      {"1 ", 0, 10, std::nullopt},
      {"1.0", 0, 10, std::nullopt},
      {"0x1", 0, 10, std::nullopt},
  };
  for (const Whole& row : rows) {
    // The bounds are part of the trace because the same text occurs with different ones: "0" is
    // good in 0..10 and refused in 1..10.
    SCOPED_TRACE(row.text + " in " + std::to_string(row.least) + ".." + std::to_string(row.most));
    EXPECT_EQ(cli::whole_number(row.text, row.least, row.most), row.value);
  }
}

// Sizes and times as the messages show them: a size in the largest unit that
// divides it, seconds with at most six significant digits.
TEST(CommandLine, SizesAndSecondsInWords) {
  EXPECT_EQ(cli::size_text(1ll << 30), "1 GiB");
  EXPECT_EQ(cli::size_text(3ll << 20), "3 MiB");
  // This is 1.5 MiB, which MiB does not divide, so the text falls back to the next smaller unit
  // instead of showing a fraction.
  EXPECT_EQ(cli::size_text(1536 * 1024), "1536 KiB");
  EXPECT_EQ(cli::size_text(1000), "1000 bytes");
  EXPECT_EQ(cli::size_text(1), "1 byte");
  EXPECT_EQ(cli::seconds_text(10), "10 s");
  EXPECT_EQ(cli::seconds_text(2.5), "2.5 s");
  EXPECT_EQ(cli::seconds_text(0.125), "0.125 s");
  EXPECT_EQ(cli::seconds_text(1.0 / 3), "0.333333 s");
}

// The same size means the same in grade-suite and grador-package: a bare
// number is MiB in both, and both take the units.
TEST(CommandLine, ASizeMeansTheSameInEveryProgram) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  // One size as the user writes it and the number each program must show for it: 1G is 1048576 in
  // KiB and 1024 in MiB.
  struct Same {
    std::string size;
    std::string kib;  // grade-suite's memory limit in KiB, in its summary
    std::string mib;  // grador-package's, in problem.yaml
  } same[] = {{"256", "262144", "256"},    {"256M", "262144", "256"}, {"262144K", "262144", "256"},
              {"256MiB", "262144", "256"}, {"1G", "1048576", "1024"}, {"1", "1024", "1"}};
  for (const Same& row : same) {
    SCOPED_TRACE(row.size);
    // The program graded is a shell that prints 7, a number inside the test's range 1..10. The run
    // has to finish so that the summary with the limit gets printed.
    proc::Outcome graded = proc::run(GRADE_SUITE_EXE, {"--grador", GRADOR_EXE, "--memory-limit", row.size,
                                                       (dir / "tests").string(), "--", "/bin/sh", "-c", "echo 7"});
    EXPECT_EQ(graded.status, 0) << graded.err;
    // The separator before the number and the unit and line end after it pin the whole figure, so
    // 1024 can't be found inside a longer number.
    EXPECT_NE(graded.out.find(" / " + row.kib + " KiB\n"), std::string::npos) << graded.out;
    // A directory of its own for each spelling of the size, so that a package left by an earlier
    // row can't satisfy the check of a later one.
    const std::filesystem::path out = dir / ("package-" + row.size);
    proc::Outcome packed =
        proc::run(GRADOR_PACKAGE_EXE, {"--memory-limit", row.size, (dir / "tests").string(), out.string()});
    if (packed.status == 0) {
      EXPECT_NE(proc::slurp(out / "kattis" / "problem.yaml").find("memory: " + row.mib + "\n"), std::string::npos)
          << proc::slurp(out / "kattis" / "problem.yaml");
    } else {
      // A build whose front ends are not static packs nothing, but has read
      // the size.
      EXPECT_EQ(packed.err.find("--memory-limit"), std::string::npos) << packed.err;
    }
  }
  // Sizes grador-package turns down for different reasons: 512K is a valid size but half a MiB,
  // 2049G is under the parser's 1 PiB but over the package's 1 TiB, and 1.5 fails in the parser,
  // whose reason ends the message.
  struct Refused {
    std::string size, err;
  } refused[] = {
      {"512K", "grador-package: --memory-limit is 512K, not a whole number of MiB\n"},
      {"2049G", "grador-package: --memory-limit is 2049G, above 1 TiB\n"},
      {"1.5",
       "grador-package: --memory-limit takes a size: a whole number of MiB, or with K, M or G (KiB, MiB, "
       "GiB), not '1.5': not a whole number\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.size);
    proc::Outcome packed =
        proc::run(GRADOR_PACKAGE_EXE, {"--memory-limit", r.size, (dir / "tests").string(), (dir / "refused").string()});
    EXPECT_EQ(packed.status, 2);
    EXPECT_EQ(packed.err, r.err + pointer("grador-package"));
    // A refusal must come before anything is written. The rows can share this path because none of
    // them may create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
  }
}

TEST(CommandLine, HelpText) {
  const cli::Names rows[] = {
      {"-a, --all", "", "short"},
      {"--value", "SECONDS", "a help text long enough that it has to be folded onto a second line of its own here"},
      {"--a-name-far-too-long-to-share", "VALUE", "starts on the next line"},
  };
  // The help column is set by the longest name that shares its line: two spaces, the 15 characters
  // of "--value SECONDS" and two more put it at 19. The overlong name gets a line to itself and
  // does not widen the column. The fold comes after 74 characters, as "second" would bring the
  // line to 81.
  EXPECT_EQ(cli::options_text(rows),
            "  -a, --all        short\n"
            "  --value SECONDS  a help text long enough that it has to be folded onto a\n"
            "                   second line of its own here\n"
            "  --a-name-far-too-long-to-share VALUE\n"
            "                   starts on the next line\n");
}

}  // namespace
}  // namespace grador
