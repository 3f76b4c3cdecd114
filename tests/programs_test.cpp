// GRADOR and STAMPEL run as processes: arguments, standard input and stamp
// files in, standard output compared byte for byte. Every GRADOR run also
// stays within the time and memory bounds of the shared row check, the worst
// that a program under test (or a harness) can hand it included.
#include "programs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "reference.hpp"

namespace grador {
namespace {

using namespace std::string_literals;
using namespace programs;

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

TEST(Grador, VerdictTable) {
  const std::string n45(45, '9');
  const std::string n46(46, '9');
  const std::string huge(100000, '7');
  const std::string near_top = std::string(44, '9') + "0";  // End - 9
  std::string noise = random_bytes(1 << 20, 5);
  noise[0] = 'R';  // so the first token is surely not numeric
  const Row rows[] = {
      // The command line.
      {"no arguments", {}, "7", usage},
      {"one argument", {"1"}, "7", usage},
      {"Start not numeric", {"1x", "10"}, "7", usage},
      {"End not numeric", {"1", "10x"}, "7", usage},
      {"Start 0", {"0", "10"}, "7", usage},
      {"Start 000", {"000", "10"}, "7", usage},
      {"Start above capacity", {"1" + n45, "1" + n45}, "7", usage},
      {"End above capacity", {"1", n46}, "7", usage},
      {"arguments after the third are ignored", {"1", "10", "/nonexistent/stamp", "x", "y"}, "7", graded("10")},
      {"Start and End of 100,000 digits", {huge, huge}, "7", usage},
      {"Start of 100,000 zeros", {std::string(100000, '0'), "10"}, "7", usage},
      {"Start and End of 100,000 digits, mostly leading zeros",
       {std::string(99999, '0') + "1", std::string(99998, '0') + "10"},
       "7",
       graded("10")},

      // The answer token.
      {"empty input", {"1", "10"}, "", not_numeric},
      {"minus", {"1", "10"}, "-5", not_numeric},
      {"plus", {"1", "10"}, "+5", not_numeric},
      {"point", {"1", "10"}, "5.0", not_numeric},
      {"hex", {"1", "10"}, "0x10", not_numeric},
      {"digit then NUL", {"1", "10"}, "7\0"s, not_numeric},
      {"byte above 127", {"1", "10"}, "7\xe9", not_numeric},
      {"bytes above 127 inside the token",
       {"1", "10"},
       "1\x80\xff"
       "5",
       not_numeric},
      {"a UTF-8 digit", {"1", "10"}, "\xd9\xa7", not_numeric},
      {"NUL bytes alone", {"1", "10"}, std::string(1000, '\0'), not_numeric},
      {"1 MiB of random bytes", {"1", "10"}, noise, not_numeric},
      // 42..42 holds 42 but not 17: only the first token counts.
      {"first of two tokens", {"42", "42"}, "  42 17 \n", graded("10")},
      {"answer 0", {"1", "10"}, "0", not_in_range},
      {"answer above capacity", {"1", n45}, n46, not_in_range},
      {"answer of 300 digits", {"1", n45}, std::string(300, '7'), not_in_range},
      {"answer of 300 digits then a letter", {"1", n45}, std::string(300, '7') + "a", not_numeric},

      // The range.
      {"Start above End", {"10", "1"}, "5", not_in_range},
      {"above End", {"1", "10"}, "11", not_in_range},
      {"below Start", {"5", "10"}, "4", not_in_range},
      {"End at capacity, an answer below Start", {near_top, n45}, "1", not_in_range},

      // The score.
      {"1..10 answer 7", {"1", "10"}, "7", graded("10")},
      {"1..10 answer 10 ties the found 7", {"1", "10"}, "10\n", graded("10")},
      {"1..10 answer 3", {"1", "10"}, "3", graded(" 7")},
      {"1..10 answer 1", {"1", "10"}, "1", graded(" 6")},
      {"1..200000 answer 196609", {"1", "200000"}, "196609", graded("10")},
      {"1..200000 answer 1", {"1", "200000"}, "1", graded(" 0")},
      // The score's floor: the best found there is 34 long; 12290 is 25
      // (9 short, score 1) and 6145 is 24 (10 short, score 0).
      {"score of 1: 9 short", {"1", "200000"}, "12290", graded(" 1")},
      {"score of 0: 10 short", {"1", "200000"}, "6145", graded(" 0")},
      // Width 10 is still narrow: every number is measured, 3033 (15 long, a
      // multiple of 3) among them; numbers prime to 6 alone reach only 14.
      {"width 10 measures every number", {"3030", "3040"}, "3030", graded(" 9")},
      {"width 10, the longest", {"3030", "3040"}, "3033", graded("10")},
      {"answer beats the constructive search", {"27189257", "27397771"}, "27230209", graded("10")},
      {"64493..64512 answer 64503", {"64493", "64512"}, "64503", graded("10")},
      {"64493..64512 answer 64497", {"64493", "64512"}, "64497", graded(" 9")},
      {"64493..64512 answer 64511", {"64493", "64512"}, "64511", graded(" 8")},
      {"range 1..1 does not hang", {"1", "1"}, "1", graded("10")},

      // Leading zeros never change the value.
      {"leading zero group in the answer", {"1", "10"}, "0000000007", graded("10")},
      {"leading zero group: 1 is 1", {"1", "10"}, "0000000001", graded(" 6")},
      {"leading zero group against a one-limb End", {"1", "999999999"}, "0000000005", graded(" 0")},
      {"leading zeros in Start and End", {"0001", "0000000010"}, "7", graded("10")},

      // Full-width step lengths: 262 against 250 is 12 short, not a tie of
      // their low 8 bits (6 and 250).
      {"full width: 12 short", {"1", chain130}, chain124, graded(" 0")},
      {"full width: 2 short", {"1", chain130}, chain129, graded(" 8")},
      {"full width: the longest", {"1", chain130}, chain130, graded("10")},

      // Capacity: End at the 45-digit top. The chain of the wide search
      // overshoots End on its way.
      {"End at capacity, width 0", {n45, n45}, n45, graded("10")},
      {"1..capacity, the longest chain", {"1", n45}, chain147, graded("10")},
      {"1..capacity, one link short", {"1", n45}, chain146, graded(" 8")},
  };
  proc::TempDir dir;
  for (const Row& row : rows) check(row, dir);
}

// The walk runs up to 4 past the largest 45-digit End.
TEST(Grador, NarrowRangesAtCapacity) {
  const mpz_class end(std::string(45, '9'));
  proc::TempDir dir;
  for (int width : {3, 9, 10, 11, 12, 100, 100000}) {
    mpz_class start = end - width, found;
    unsigned found_len = ref::direct(start, end, &found);
    for (const mpz_class& answer : {end, start}) {
      unsigned len = std::min(ref::steps(answer), found_len);
      unsigned score = found_len - len >= 10 ? 0 : 10 - (found_len - len);
      std::string field = score == 10 ? "10" : " " + std::to_string(score);
      check({"width " + std::to_string(width) + ", answer " + answer.get_str(),
             {start.get_str(), end.get_str()},
             answer.get_str(),
             graded(field)},
            dir);
    }
  }
}

// The costliest run: the widest direct range at 45 digits.
TEST(Grador, WidestRangeInBoundedMemoryAndTime) {
  proc::TempDir dir;
  const mpz_class start("314159265358979323846264338327950288419716939"), end = start + 100000;
  mpz_class found;
  ref::direct(start, end, &found);
  proc::spit(dir / "input", found.get_str() + "\n");
  proc::Outcome r = proc::run(grador_exe, {start.get_str(), end.get_str()}, dir / "input");
  EXPECT_EQ(r.out, graded("10"));
  EXPECT_EQ(r.err, "");
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(r.peak_kib, 16 * 1024);
  EXPECT_LT(r.seconds, 1.0);
#endif
}

// The stamp file: rows with the file's content, or how it fails to be one.
// Without a number in it the time field stays empty.
TEST(Grador, StampFiles) {
  proc::TempDir dir;
  struct StampRow {
    std::string name;
    std::string content;
  };
  std::string noise = random_bytes(1 << 20, 9);
  noise[0] = 'R';  // no number can be read
  const StampRow rows[] = {
      {"empty", ""}, {"letters", "abc\n"}, {"0x alone", "0x\n"}, {"a lone sign", "-\n"}, {"random bytes", noise},
  };
  for (const StampRow& row : rows) {
    proc::spit(dir / "stamp", row.content);
    check({row.name, {"1", "10", (dir / "stamp").string()}, "7", graded("10")}, dir);
  }
  proc::TempDir files;
  proc::spit(files / "locked", "100\n");
  ::chmod((files / "locked").c_str(), 0);
  std::filesystem::create_directory(files / "folder");
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  const StampRow paths[] = {
      {"missing", (files / "missing").string()},
      {"a directory", (files / "folder").string()},
      {"under a file", (files / "locked" / "x").string()},
      {"a FIFO nobody writes", (files / "fifo").string()},
  };
  for (const StampRow& row : paths) check({row.name, {"1", "10", row.content}, "7", graded("10")}, dir);
  if (::geteuid() != 0) check({"unreadable", {"1", "10", (files / "locked").string()}, "7", graded("10")}, dir);

  // A rejected answer never shows a time.
  proc::spit(dir / "stamp", "0\n");
  check({"not numeric with a stamp", {"1", "10", (dir / "stamp").string()}, "x", not_numeric}, dir);
  check({"not in range with a stamp", {"1", "10", (dir / "stamp").string()}, "11", not_in_range}, dir);

  // 10 MiB of digits: 1 then zeros is 10^k, 0 modulo 2^32, so the time field
  // is the whole sample.
  proc::TempDir times;
  spit_run(times / "digits", "1", '0', 10 << 20, "\n");
  expect_time(
      proc::slurp(times / "digits"), [](card t2) { return t2; }, times);
}

// Answers of 100 MiB, read in bounded memory.
TEST(Grador, LargeAnswers) {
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
    check({row.name, {"1", "10"}, "", row.expected}, dir, true);
  }
}

TEST(Grador, TimeFieldFromStampel) {
  proc::TempDir dir;
  // The harness's sequence: STAMPEL into a stamp file, then the grading.
  proc::Outcome stamp = proc::run(stampel_exe, {});
  ASSERT_EQ(stamp.status, 0);
  EXPECT_EQ(stamp.err, "");
  ASSERT_FALSE(stamp.out.empty());
  EXPECT_EQ(stamp.out.back(), '\n');
  EXPECT_EQ(stamp.out.find_first_not_of("0123456789\n"), std::string::npos);
  EXPECT_TRUE(stamp.out == "0\n" || stamp.out[0] != '0') << "no leading zeros";
  card t1 = static_cast<card>(std::stoul(stamp.out));
  EXPECT_LT(t1, ticks_per_day);

  // The stamp was taken just before: the field shows the ticks from it to a
  // sample no later than the count taken after the run (0.055 s a tick).
  expect_time(
      stamp.out, [t1](card t2) { return (t2 + ticks_per_day - t1) % ticks_per_day; }, dir, t1);
}

TEST(Grador, TimeFieldOfKnownStamps) {
  proc::TempDir dir;
  // About 20 ticks before the sample (1.1 s.), across midnight if need be.
  card t1 = (current_ticks() + ticks_per_day - 20) % ticks_per_day;
  expect_time(
      std::to_string(t1) + "\r\n", [t1](card t2) { return (t2 + ticks_per_day - t1) % ticks_per_day; }, dir);
  EXPECT_EQ(seconds_of(20), "1.1");
  // -1 reads as 4294967295, not a valid count: the subtraction wraps.
  expect_time(
      "-1\n", [](card t2) { return t2 + 1; }, dir);
  // In hexadecimal, octal and behind whitespace.
  expect_time(
      "  0x0\n", [](card t2) { return t2; }, dir);
  expect_time(
      "00\n", [](card t2) { return t2; }, dir);
}

// The harness writes its stamps with the clock's own line: STAMPEL's is that
// line, byte for byte, for a count taken between before and after.
TEST(Stampel, PrintsTheHarnesssStampLine) {
  card before = stampel();
  proc::Outcome r = proc::run(stampel_exe, {});
  card after = stampel();
  EXPECT_EQ(r.status, 0);
  bool matched = false;
  for (card t = before; t != (after + 1) % ticks_per_day; t = (t + 1) % ticks_per_day) {
    StampLine l = stamp_line(t);
    matched |= r.out == std::string(l.text, l.size);
  }
  EXPECT_TRUE(matched) << r.out << " with the clock between " << before << " and " << after;
}

TEST(Stampel, PrintsOneDecimalLine) {
  proc::Outcome r = proc::run(stampel_exe, {"ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_LT(std::stoul(r.out), ticks_per_day);
}

}  // namespace
}  // namespace grador
