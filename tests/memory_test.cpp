// grade-suite's own memory over a suite of a million tests: it stays bounded
// whatever the suite's length, since the rows stream out as they are graded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "process.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

const std::string suite_exe = GRADE_SUITE_EXE;
const std::string quick = QUICK_EXE;

// n tests of "7 10" in dir/name.
fs::path suite_of(const fs::path& dir, const std::string& name, long n) {
  fs::path p = dir / name;
  std::ofstream out(p);
  for (long i = 0; i < n; i++) out << "7 10\n";
  out.close();
  EXPECT_TRUE(out) << "cannot write " << p;
  return p;
}

// The last line of the file at p and how many lines it holds.
std::pair<std::string, long> last_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line, last;
  long lines = 0;
  while (std::getline(in, line)) {
    last = line;
    lines++;
  }
  return {last, lines};
}

// Keeping a row of each test would take at least sizeof(TestResult) (248
// bytes) a test, 236 MiB for a million; the harness, its workers and the
// GRADORs it starts peak at a few MiB whatever the suite's length.
TEST(Memory, AMillionTestsOfOneProgramPeakAsAThousandDo) {
  proc::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::string jobs = std::to_string(std::clamp(cores - 1, 1, 14));
  long peak[2] = {};
  const long sizes[2] = {1000, 1000000};
  for (int i = 0; i < 2; i++) {
    const long n = sizes[i];
    SCOPED_TRACE(std::to_string(n) + " tests");
    fs::path tests = suite_of(dir.path(), "tests" + std::to_string(n), n);
    fs::path out = dir.path() / "out";
    proc::Outcome r = proc::run(suite_exe, {"--tsv", "--jobs", jobs, tests.string(), "--", quick}, {}, 3600, {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    auto [last, lines] = last_line(out);
    EXPECT_EQ(last, "# Total: " + std::to_string(10 * n) + " / " + std::to_string(10 * n));
    EXPECT_EQ(lines, n + 2) << "the header, a row a test, the total";
    peak[i] = r.peak_kib;
  }
  EXPECT_LT(peak[1], 32 * 1024) << "KiB at the peak of a million tests";
  EXPECT_LT(peak[1] - peak[0], 4 * 1024) << "KiB more for a million tests than for a thousand (" << peak[0] << " KiB)";
}

}  // namespace
}  // namespace grador
