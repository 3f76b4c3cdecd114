// A line a program cannot write is not a success: every program whose
// standard output is full exits 1 and says why on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

// One program run: the label for traces, the executable and its arguments, the contents of its
// input file, and the exact text expected on standard error.
struct Row {
  std::string name, exe;
  std::vector<std::string> args;
  std::string input;
  std::string err;
};

// Every write to /dev/full fails with ENOSPC, whose message is the "No space left on device" that
// ends each expected line.
TEST(WriteFailures, FullStandardOutputIsExit1) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  proc::TempDir dir;
  proc::spit(dir / "range", "1 10\n");
  // The rows name the path of the input file, not its contents, so the file can be written later,
  // row by row.
  const std::vector<Row> rows = {
      {"GRADOR's verdict line",
       GRADOR_EXE,
       {"1", "10"},
       "7\n",
       "GRADOR: cannot write the verdict line: No space left on device\n"},
      {"GRADOR's usage line", GRADOR_EXE, {}, "", "GRADOR: cannot write the verdict line: No space left on device\n"},
      {"STAMPEL's tick count", STAMPEL_EXE, {}, "", "STAMPEL: cannot write the tick count: No space left on device\n"},
      {"grador-cms's score",
       GRADOR_CMS_EXE,
       {(dir / "range").string(), "x", (dir / "input").string()},
       "7\n",
       "grador-cms: cannot write the score: No space left on device\n"},
      {"grador-cms --help",
       GRADOR_CMS_EXE,
       {"--help"},
       "",
       "grador-cms: cannot write the usage: No space left on device\n"},
      {"grador-kattis --help",
       GRADOR_KATTIS_EXE,
       {"--help"},
       "",
       "grador-kattis: cannot write the usage: No space left on device\n"},
      {"grador-package --help",
       GRADOR_PACKAGE_EXE,
       {"--help"},
       "",
       "grador-package: cannot write the usage: No space left on device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rewritten for each row, also when empty, so that the "7" of an earlier row is not left for
    // the next program.
    proc::spit(dir / "input", row.input);
    proc::Outcome r = proc::run(row.exe, row.args, dir / "input", 60, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    // Compared whole, so a second message or a missing newline fails too.
    EXPECT_EQ(r.err, row.err);
  }
}

}  // namespace
}  // namespace grador
