// The worst that a program under test (or a harness) hands GRADOR: each run
// prints its one line, exits 0, says nothing on standard error, and stays
// within its time and below 64 MiB of resident memory.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "programs.hpp"
#include "reference.hpp"

namespace grador {
namespace {

using namespace std::string_literals;
using namespace programs;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' shadow memory and slower code: the bounds are the release
// build's; here only that every run ends.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr long memory_bound_kib = 64 * 1024;

// The peak that wait4 reports counts the test process too, as it was when it
// forked the run: it is an upper bound on the program's own, kept tight by
// writing large inputs in pieces instead of holding them.
void check_bounded(const Row& row, const proc::TempDir& dir, double seconds, bool input_written = false) {
  proc::Outcome r = check(row, dir, sanitized ? 120 : seconds, input_written);
  SCOPED_TRACE(row.name);
  if (!sanitized) {
    EXPECT_LT(r.peak_kib, memory_bound_kib);
    EXPECT_LT(r.seconds, seconds);
  }
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Writes count copies of the byte c between head and tail, a piece at a time.
void spit_run(const std::filesystem::path& p, const std::string& head, char c, std::size_t count,
              const std::string& tail) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << head;
  const std::string piece(1 << 16, c);
  for (; count >= piece.size(); count -= piece.size()) out << piece;
  out << std::string(count, c) << tail;
}

TEST(Hostile, LargeAnswers) {
  proc::TempDir dir;
  constexpr std::size_t mib = 1 << 20;
  struct Large {
    std::string name;
    char c;
    std::size_t count;
    std::string tail, expected;
  };
  const Large rows[] = {
      {"100 MiB of digits", '7', 100 * mib, "", not_in_range},
      {"100 MiB of digits, then a letter", '7', 100 * mib, "a", not_numeric},
      {"100 MiB of whitespace, then 7", ' ', 100 * mib, "\n\t7", graded("10")},
      {"ten million leading zeros, then 7", '0', 10000000, "7", graded("10")},
  };
  for (const Large& row : rows) {
    spit_run(dir / "input", "", row.c, row.count, row.tail);
    check_bounded({row.name, {"1", "10"}, "", row.expected}, dir, 5, true);
  }
}

TEST(Hostile, Answers) {
  proc::TempDir dir;
  constexpr std::size_t mib = 1 << 20;
  std::string noise = random_bytes(mib, 5);
  noise[0] = 'R';  // so the first token is surely not numeric
  const Row rows[] = {
      {"1 MiB of random bytes", {"1", "10"}, noise, not_numeric},
      {"NUL bytes alone", {"1", "10"}, std::string(1000, '\0'), not_numeric},
      {"a digit, then NUL", {"1", "10"}, "7\0"s, not_numeric},
      {"bytes above 127 in the token",
       {"1", "10"},
       "1\x80\xff"
       "5",
       not_numeric},
      {"a UTF-8 digit", {"1", "10"}, "\xd9\xa7", not_numeric},
  };
  for (const Row& row : rows) check_bounded(row, dir, 5);
}

TEST(Hostile, Arguments) {
  proc::TempDir dir;
  const std::string n45(45, '9');
  const std::string huge(100000, '7');
  const std::string near_top = std::string(44, '9') + "0";  // End - 9
  const Row rows[] = {
      {"Start and End of 100,000 digits", {huge, huge}, "7", usage},
      {"Start of 100,000 zeros", {std::string(100000, '0'), "10"}, "7", usage},
      {"Start and End of 100,000 digits, mostly leading zeros",
       {std::string(99999, '0') + "1", std::string(99998, '0') + "10"},
       "7",
       graded("10")},
      {"Start 0", {"0", "10"}, "7", usage},
      {"range 1..1", {"1", "1"}, "1", graded("10")},
      {"Start above End", {"10", "1"}, "5", not_in_range},
      {"End at capacity, width 0", {n45, n45}, n45, graded("10")},
      {"End at capacity, the widest range", {"1", n45}, chain147, graded("10")},
      {"End at capacity, an answer below Start", {near_top, n45}, "1", not_in_range},
  };
  for (const Row& row : rows) check_bounded(row, dir, 5);

  // The widest direct range and a narrow one below the 45-digit top: the
  // walk runs past End. Scores from the GMP reference.
  const mpz_class end(n45);
  for (int width : {100000, 9}) {
    mpz_class start = end - width, found;
    unsigned found_len = ref::direct(start, end, &found);
    unsigned len = std::min(ref::steps(end), found_len);
    unsigned score = found_len - len >= 10 ? 0 : 10 - (found_len - len);
    check_bounded({"End at capacity, width " + std::to_string(width),
                   {start.get_str(), n45},
                   n45,
                   graded(score == 10 ? "10" : " " + std::to_string(score))},
                  dir, 5);
  }
}

TEST(Hostile, StampFiles) {
  proc::TempDir dir;
  auto row_with = [&](const std::string& name, const std::string& stamp) {
    return Row{name, {"1", "10", stamp}, "7", graded("10")};
  };
  check_bounded(row_with("missing", (dir / "missing").string()), dir, 5);
  proc::spit(dir / "empty", "");
  check_bounded(row_with("empty", (dir / "empty").string()), dir, 5);
  std::filesystem::create_directory(dir / "folder");
  check_bounded(row_with("a directory", (dir / "folder").string()), dir, 5);
  proc::spit(dir / "locked", "100\n");
  ::chmod((dir / "locked").c_str(), 0);
  if (::geteuid() != 0) check_bounded(row_with("unreadable", (dir / "locked").string()), dir, 5);
  check_bounded(row_with("a path through a file", (dir / "empty" / "x").string()), dir, 5);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  check_bounded(row_with("a FIFO nobody writes", (dir / "fifo").string()), dir, 5);
  std::string noise = random_bytes(1 << 20, 9);
  noise[0] = 'R';  // no number can be read
  proc::spit(dir / "noise", noise);
  check_bounded(row_with("random bytes", (dir / "noise").string()), dir, 5);
  proc::spit(dir / "0x", "0x\n");
  check_bounded(row_with("0x alone", (dir / "0x").string()), dir, 5);

  // 10 MiB of digits: 1 then zeros is 10^k, 0 modulo 2^32, so the time field
  // is the whole sample. (-1 is among the stamps of the programs' tests.)
  proc::TempDir times;
  spit_run(times / "digits", "1", '0', 10 << 20, "\n");
  expect_time(
      proc::slurp(times / "digits"), [](card t2) { return t2; }, times);
}

}  // namespace
}  // namespace grador
