// grador-cms and grador-kattis run as a judge calls them, on fixture files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "process.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

// Both paths come from macros. The tests start these programs as separate processes through
// proc::run, so they see what a judge sees: the exit status, the two output streams and the files
// left behind.
const std::string cms = GRADOR_CMS_EXE;
const std::string kattis = GRADOR_KATTIS_EXE;

// In 1..10 the best is 7 with 4 steps; 3 has 1 step (7 points), 1 none (6).
// In 1..200000 the best is 196609 with 34 steps; 12290 has 25 (1 point),
// 1 has none (0 points).
struct Case {
  std::string name, input, output;
  // message is checked in two places: after ADMIN_MESSAGE: on grador-cms's standard error, and as
  // the whole of judgemessage.txt from grador-kattis.
  std::string fraction, translated, message;  // the verdict
  // "0.0" and empty differ. A graded answer worth nothing still has a score, and grador-kattis
  // exits 42 for it; a rejected one has no score and exits 43. grador-cms prints 0.0 and wrong for
  // both.
  std::string score;                          // score.txt's text; empty for a rejection
};
// In the graded rows the score is ten less the missing steps, but not below zero: 4 - 1 = 3
// missing gives 7.0, 34 - 25 = 9 gives 1.0, and 34 missing gives 0.0. The fraction is a tenth of
// the score, so a change to the scoring must alter both fields.
const Case cases[] = {
    {"score 10", "1 10\n", "7\n", "1.0", "success", "OK: step length 4, the best found 4", "10.0"},
    {"partial", "1 10\n", "3\n", "0.7", "partial", "OK: step length 1, the best found 4", "7.0"},
    {"score 1 is partial", "1 200000\n", "12290\n", "0.1", "partial", "OK: step length 25, the best found 34", "1.0"},
    {"graded 0 has a decimal point", "1 200000\n", "1\n", "0.0", "wrong", "OK: step length 0, the best found 34",
     "0.0"},
    {"not numeric", "1 10\n", "seven\n", "0.0", "wrong", "Output not numeric", ""},
    {"empty output", "1 10\n", "", "0.0", "wrong", "Output not numeric", ""},
    {"not in range", "1 10\n", "11\n", "0.0", "wrong", "Output not in range", ""},
    {"the range among more input", "  1\n10 and more\n", "7", "1.0", "success", "OK: step length 4, the best found 4",
     "10.0"},
};

// CMS's Batch task type calls the comparator with three arguments;
// BatchAndOutput adds the kind of submission, which changes nothing.
TEST(Cms, Verdicts) {
  proc::TempDir dir;
  for (const Case& c : cases) {
    // The empty kind stands for the call with three arguments: no fourth one is added, not even an
    // empty string.
    for (std::string kind : {"", "batch", "outputonly"}) {
      SCOPED_TRACE(c.name + (kind.empty() ? "" : " with " + kind));
      proc::spit(dir / "input", c.input);
      proc::spit(dir / "output", c.output);
      // The file "none" is not created, so the correct-output argument names a missing file. A
      // comparator that insisted on reading it would fail here.
      std::vector<std::string> args{(dir / "input").string(), (dir / "none").string(), (dir / "output").string()};
      if (!kind.empty()) args.push_back(kind);
      proc::Outcome r = proc::run(cms, args);
      // The exit status is 0 for wrong answers too. The verdict travels in the printed fraction,
      // and exit 1 is kept for the faults tested further down.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.fraction + "\n");
      EXPECT_EQ(r.err, "translate:" + c.translated + "\nADMIN_MESSAGE: " + c.message + "\n");
    }
  }
}

// The files of a folder, name by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  // Comparing the whole map catches a surplus file as well as a missing or changed one.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = proc::slurp(e.path());
  return m;
}

// A judge-side fault: no score, exit 1 and exactly this message; for
// grador-kattis with a feedback folder, the folder then holds only
// judgeerror.txt with the message's reason.
struct Fault {
  std::string name;
  std::vector<std::string> args;
  std::string err;
  std::string judgeerror;  // judgeerror.txt's text; empty when the folder cannot take it
};

// input becomes the program's standard input. An empty feedback path turns the folder checks off,
// and the rows' judgeerror is then not looked at.
void expect_faults(const std::string& exe, const std::vector<Fault>& rows, const fs::path& input = {},
                   const fs::path& feedback = {}) {
  for (const Fault& row : rows) {
    SCOPED_TRACE(row.name);
    // The folder is rebuilt for each row; otherwise the judgeerror.txt of one row could still lie
    // there and pass for that of the next.
    if (!feedback.empty()) {
      fs::remove_all(feedback);
      fs::create_directory(feedback);
      proc::spit(feedback / "score.txt", "10.0\n");  // from an earlier run
    }
    proc::Outcome r = proc::run(exe, row.args, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    if (!feedback.empty()) {
      // want has no score.txt, so the planted one must be gone after the run. A row with an empty
      // judgeerror expects an empty folder.
      std::map<std::string, std::string> want;
      if (!row.judgeerror.empty()) want["judgeerror.txt"] = row.judgeerror;
      EXPECT_EQ(files_in(feedback), want);
    }
  }
}

TEST(Cms, JudgeFaultsAreNoScore) {
  proc::TempDir dir;
  proc::spit(dir / "good", "1 10\n");
  // One number is too few for a range, while "0 10" below is a full range with a Start that is not
  // allowed. The two lead to different messages.
  proc::spit(dir / "bad", "1\n");
  proc::spit(dir / "zero", "0 10\n");
  proc::spit(dir / "output", "7\n");
  // A folder exists but cannot be read as a file, which gives "Is a directory" instead of the
  // missing-file message.
  fs::create_directory(dir / "folder");
  const std::string usage = "usage: grador-cms <input> <correct output> <contestant output> [<task kind>]\n";
  expect_faults(
      cms,
      {
          {"input without a range",
           {(dir / "bad").string(), "x", (dir / "output").string()},
           "grador-cms: " + (dir / "bad").string() + " does not begin with two numbers, Start and End\n",
           ""},
          {"input with Start 0",
           {(dir / "zero").string(), "x", (dir / "output").string()},
           "grador-cms: " + (dir / "zero").string() +
               ": Start and End must be numbers of at most 45 digits, Start at least 1\n",
           ""},
          {"missing input",
           {(dir / "none").string(), "x", (dir / "output").string()},
           "grador-cms: cannot read " + (dir / "none").string() + ": No such file or directory\n",
           ""},
          {"missing contestant output",
           {(dir / "good").string(), "x", (dir / "none").string()},
           "grador-cms: cannot read " + (dir / "none").string() + ": No such file or directory\n",
           ""},
          {"contestant output that cannot be read is not 'not numeric'",
           {(dir / "good").string(), "x", (dir / "folder").string()},
           "grador-cms: cannot read " + (dir / "folder").string() + ": Is a directory\n",
           ""},
          {"too few arguments", {(dir / "good").string()}, usage, ""},
          {"too many arguments", {(dir / "good").string(), "x", (dir / "output").string(), "batch", "more"}, usage, ""},
      });
}

TEST(Kattis, Verdicts) {
  proc::TempDir dir;
  for (const Case& c : cases) {
    for (bool reused : {false, true}) {
      SCOPED_TRACE(c.name + (reused ? " in a folder an earlier run used" : ""));
      proc::spit(dir / "input", c.input);
      proc::spit(dir / "output", c.output);
      fs::path feedback = dir / "feedback";
      fs::remove_all(feedback);
      fs::create_directory(feedback);
      // The second round plants all three files that the program can leave, yet expects the same
      // folder as the first. Leftovers must be replaced or removed, whichever the new verdict
      // calls for.
      if (reused) {
        // No case scores 9.0, so a score left over from here cannot be taken for a fresh one.
        proc::spit(feedback / "score.txt", "9.0\n");
        proc::spit(feedback / "judgemessage.txt", "an earlier verdict\n");
        proc::spit(feedback / "judgeerror.txt", "an earlier fault\n");
      }
      // problemtools passes the folder with a trailing slash.
      std::vector<std::string> args{(dir / "input").string(), (dir / "none").string(),
                                    feedback.string() + (reused ? "/" : "")};
      proc::Outcome r = proc::run(kattis, args, dir / "output");
      std::map<std::string, std::string> want{{"judgemessage.txt", c.message + "\n"}};
      // The presence of a score decides the exit status, not its size: "graded 0 has a decimal
      // point" expects 42 and a score.txt holding 0.0. judgemessage.txt is expected either way.
      if (!c.score.empty()) {
        EXPECT_EQ(r.status, 42);
        want["score.txt"] = c.score + "\n";
      } else {
        EXPECT_EQ(r.status, 43);
      }
      EXPECT_EQ(files_in(feedback), want);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Kattis, JudgeErrorsExit1) {
  proc::TempDir dir;
  proc::spit(dir / "good", "1 10\n");
  // Two words that are not numbers get past the "does not begin with two numbers" check seen in
  // the grador-cms test and fail on the digits instead.
  proc::spit(dir / "bad", "x y\n");
  proc::spit(dir / "output", "7\n");
  // This only names the folder. expect_faults creates it anew for each row.
  const fs::path feedback = dir / "feedback";
  const std::string fb = feedback.string();
  // Standard error carries the program's name before the reason and judgeerror.txt the bare
  // reason, so both texts are built from one string and cannot drift apart.
  auto both = [](const std::string& why) { return std::pair{"grador-kattis: " + why + "\n", why + "\n"}; };
  std::vector<Fault> rows;
  auto row = [&](const std::string& name, std::vector<std::string> args, const std::string& why) {
    auto [err, judgeerror] = both(why);
    rows.push_back({name, std::move(args), err, judgeerror});
  };
  row("input without a range", {(dir / "bad").string(), "x", fb},
      (dir / "bad").string() + ": Start and End must be numbers of at most 45 digits, Start at least 1");
  row("missing input", {(dir / "none").string(), "x", fb},
      "cannot read " + (dir / "none").string() + ": No such file or directory");
  row("the multiplier mode is gone", {(dir / "good").string(), "x", fb, "multiplier"},
      "unknown argument after the feedback folder: multiplier");
  row("any further argument", {(dir / "good").string(), "x", fb, "--strict"},
      "unknown argument after the feedback folder: --strict");
  expect_faults(kattis, rows, dir / "output", feedback);

  // Without a feedback folder that takes files, standard error alone.
  std::vector<Fault> elsewhere;
  // Input and answer are good here; the failure comes from writing the verdict. It must end in
  // exit 1, since 42 without the files would look like a graded answer.
  elsewhere.push_back(
      {"feedback folder missing",
       {(dir / "good").string(), "x", (dir / "none").string()},
       "grador-kattis: cannot write " + (dir / "none").string() + "/judgemessage.txt: No such file or directory\n",
       ""});
  // The contestant's output file doubles as the feedback folder, so the path below it fails with
  // "Not a directory".
  elsewhere.push_back(
      {"feedback folder is a file",
       {(dir / "good").string(), "x", (dir / "output").string()},
       "grador-kattis: cannot write " + (dir / "output").string() + "/judgemessage.txt: Not a directory\n",
       ""});
  elsewhere.push_back({"too few arguments",
                       {(dir / "good").string(), "x"},
                       "usage: grador-kattis <input> <judge answer> <feedback dir> < contestant output\n",
                       ""});
  // No feedback path is passed, since these rows name other places or none, and the folder check
  // would look in the wrong one.
  expect_faults(kattis, elsewhere, dir / "output");

  // An output that cannot be read (here a folder on standard input) is the
  // judge's fault, not an answer that is not numeric.
  fs::create_directory(dir / "folder");
  auto [err, judgeerror] = both("cannot read the contestant's output on standard input: Is a directory");
  expect_faults(kattis, {{"unreadable output", {(dir / "good").string(), "x", fb}, err, judgeerror}}, dir / "folder",
                feedback);
}

// --help (or -h) alone prints the usage on standard output and exits 0,
// whatever a judge would make of it.
TEST(FrontEnds, Help) {
  const std::pair<std::string, std::string> programs[] = {
      {cms, "usage: grador-cms <input> <correct output> <contestant output> [<task kind>]\n"},
      {kattis, "usage: grador-kattis <input> <judge answer> <feedback dir> < contestant output\n"}};
  for (const auto& [exe, usage] : programs) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(exe + " " + flag);
      // One argument is otherwise too few, and the same usage text then goes to standard error
      // with exit 1. The flag must therefore be recognised before the arguments are counted.
      proc::Outcome r = proc::run(exe, {flag});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, usage);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace grador
