// grador-cms and grador-kattis run as a judge calls them, on fixture files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string cms = GRADOR_CMS_EXE;
const std::string kattis = GRADOR_KATTIS_EXE;

// In 1..10 the best is 7 with 4 steps; 3 has 1 step (7 points), 1 none (6).
// In 1..200000 the best is 196609 with 34 steps; 1 scores 0.
struct Case {
  std::string name, input, output;
  std::string fraction, translated, message;  // the verdict
  int score;                                  // -1 for a rejection
};
const Case cases[] = {
    {"score 10", "1 10\n", "7\n", "1.0", "success", "OK: step length 4, the best found 4", 10},
    {"partial", "1 10\n", "3\n", "0.7", "partial", "OK: step length 1, the best found 4", 7},
    {"graded 0", "1 200000\n", "1\n", "0.0", "wrong", "OK: step length 0, the best found 34", 0},
    {"not numeric", "1 10\n", "seven\n", "0.0", "wrong", "Output not numeric", -1},
    {"empty output", "1 10\n", "", "0.0", "wrong", "Output not numeric", -1},
    {"not in range", "1 10\n", "11\n", "0.0", "wrong", "Output not in range", -1},
    {"the range among more input", "  1\n10 and more\n", "7", "1.0", "success", "OK: step length 4, the best found 4",
     10},
};

TEST(Cms, Verdicts) {
  proc::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proc::spit(dir / "input", c.input);
    proc::spit(dir / "output", c.output);
    proc::Outcome r = proc::run(cms, {(dir / "input").string(), (dir / "none").string(), (dir / "output").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.fraction + "\n");
    EXPECT_EQ(r.err, "translate:" + c.translated + "\nADMIN_MESSAGE: " + c.message + "\n");
  }
}

// A judge-side fault: no score, exit 1 and exactly this message.
struct Fault {
  std::string name;
  std::vector<std::string> args;
  std::string err;
};

void expect_faults(const std::string& exe, const std::vector<Fault>& rows, const fs::path& input = {}) {
  for (const Fault& row : rows) {
    SCOPED_TRACE(row.name);
    proc::Outcome r = proc::run(exe, row.args, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
}

TEST(Cms, JudgeFaultsAreNoScore) {
  proc::TempDir dir;
  proc::spit(dir / "good", "1 10\n");
  proc::spit(dir / "bad", "1\n");
  proc::spit(dir / "zero", "0 10\n");
  proc::spit(dir / "output", "7\n");
  expect_faults(cms,
                {
                    {"input without a range",
                     {(dir / "bad").string(), "x", (dir / "output").string()},
                     "grador-cms: " + (dir / "bad").string() + " does not begin with two numbers, Start and End\n"},
                    {"input with Start 0",
                     {(dir / "zero").string(), "x", (dir / "output").string()},
                     "grador-cms: " + (dir / "zero").string() +
                         ": Start and End must be numbers of at most 45 digits, Start at least 1\n"},
                    {"missing input",
                     {(dir / "none").string(), "x", (dir / "output").string()},
                     "grador-cms: cannot read " + (dir / "none").string() + ": No such file or directory\n"},
                    {"missing contestant output",
                     {(dir / "good").string(), "x", (dir / "none").string()},
                     "grador-cms: cannot read " + (dir / "none").string() + ": No such file or directory\n"},
                    {"too few arguments",
                     {(dir / "good").string()},
                     "usage: grador-cms <input> <correct output> <contestant output>\n"},
                });
}

// The files of a feedback folder, name by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = proc::slurp(e.path());
  return m;
}

TEST(Kattis, Verdicts) {
  proc::TempDir dir;
  for (const Case& c : cases) {
    for (bool multiplier : {false, true}) {
      SCOPED_TRACE(c.name + (multiplier ? " with multiplier" : ""));
      proc::spit(dir / "input", c.input);
      proc::spit(dir / "output", c.output);
      fs::path feedback = dir / "feedback";
      fs::remove_all(feedback);
      fs::create_directory(feedback);
      std::vector<std::string> args{(dir / "input").string(), (dir / "none").string(), feedback.string()};
      if (multiplier) args.push_back("multiplier");
      proc::Outcome r = proc::run(kattis, args, dir / "output");
      std::map<std::string, std::string> want{{"judgemessage.txt", c.message + "\n"}};
      if (c.score >= 0) {
        EXPECT_EQ(r.status, 42);
        if (multiplier)
          want["score_multiplier.txt"] = c.fraction + "\n";
        else
          want["score.txt"] = std::to_string(c.score) + "\n";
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
  proc::spit(dir / "bad", "x y\n");
  proc::spit(dir / "output", "7\n");
  fs::create_directory(dir / "feedback");
  expect_faults(kattis,
                {
                    {"input without a range",
                     {(dir / "bad").string(), "x", (dir / "feedback").string()},
                     "grador-kattis: " + (dir / "bad").string() +
                         ": Start and End must be numbers of at most 45 digits, Start at least 1\n"},
                    {"missing input",
                     {(dir / "none").string(), "x", (dir / "feedback").string()},
                     "grador-kattis: cannot read " + (dir / "none").string() + ": No such file or directory\n"},
                    {"feedback folder missing",
                     {(dir / "good").string(), "x", (dir / "none").string()},
                     "grador-kattis: cannot write to the feedback folder " + (dir / "none").string() + "\n"},
                    {"feedback folder is a file",
                     {(dir / "good").string(), "x", (dir / "output").string()},
                     "grador-kattis: cannot write to the feedback folder " + (dir / "output").string() + "\n"},
                },
                dir / "output");
  EXPECT_TRUE(fs::is_empty(dir / "feedback"));
}

}  // namespace
