// grade-suite run as a process on fixture suites and programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "process.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

const std::string suite_exe = GRADE_SUITE_EXE;
const std::string grador_exe = GRADOR_EXE;
const fs::path fixtures = FIXTURES_DIR;
const fs::path naive = EXAMPLES_DIR "/naive";

// A stamp program that writes nothing keeps the time column empty, so that
// the table is the same on every run.
std::vector<std::string> args(std::vector<std::string> a) {
  std::vector<std::string> all{"--grador", grador_exe, "--stampel", (fixtures / "no-stamp").string()};
  all.insert(all.end(), a.begin(), a.end());
  return all;
}

// The scores by the step lengths: 1..10 holds 7 (4 steps, the first of the
// longest); 1 has 0 steps, 3 one, so 1 scores 6, 3 scores 7, 7 scores 10;
// 1..200000 holds 196609 (34 steps), so 1 scores 0.
const char* const small_suite =
    "# a small suite\n"
    "1 10\n"
    "\n"
    "3 10\n"
    "   # indented comment\n"
    "7 10\r\n"
    "1 200000\n";

TEST(GradeSuite, TableAndTotal) {
  proc::TempDir dir;
  proc::spit(dir / "tests", small_suite);
  proc::Outcome r = proc::run(suite_exe, args({(dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Test  Range      Score  Time  Verdict\n"
            "   1  1..10          6  -     OK\n"
            "   2  3..10          7  -     OK\n"
            "   3  7..10         10  -     OK\n"
            "   4  1..200000      0  -     OK\n"
            "Total: 23 / 40\n");
}

TEST(GradeSuite, Tsv) {
  proc::TempDir dir;
  proc::spit(dir / "tests", small_suite);
  proc::Outcome r = proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "test\tstart\tend\tscore\ttime\tverdict\tstatus\n"
            "1\t1\t10\t6\t\tOK\t0\n"
            "2\t3\t10\t7\t\tOK\t0\n"
            "3\t7\t10\t10\t\tOK\t0\n"
            "4\t1\t200000\t0\t\tOK\t0\n"
            "total\t\t\t23\t\tout of 40\t\n");
}

TEST(GradeSuite, LongRangesAreShortened) {
  proc::TempDir dir;
  proc::spit(dir / "tests",
             "1 999999999999999999999999999999999999999999999\n"
             "314159265358979323846264338327950288419716939 314159265358979323846264338327950288420716939\n");
  proc::Outcome r = proc::run(suite_exe, args({(dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Test  Range                     Score  Time  Verdict\n"
            "   1  1..999999...999999            0  -     OK\n"
            "   2  314159...716939 +1000000      0  -     OK\n"
            "Total: 0 / 20\n");
}

TEST(GradeSuite, ProgramPastTheLimitIsStoppedWithItsChildren) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n7 10\n");
  fs::path pidfile = dir / "child";
  proc::Outcome r = proc::run(suite_exe, args({"--time-limit", "0.5", (dir / "tests").string(), "--",
                                               (fixtures / "sleepy").string(), pidfile.string()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.seconds, 10);
  EXPECT_EQ(r.out,
            "Test  Range  Score  Time  Verdict\n"
            "   1  1..10      0  -     Time limit exceeded\n"
            "   2  7..10     10  -     OK\n"
            "Total: 10 / 20\n");
  // The sleeping child went with the program.
  std::string pid = proc::slurp(pidfile);
  ASSERT_FALSE(pid.empty());
  std::string stat = proc::slurp("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

TEST(GradeSuite, FailedProgramsAreStillGraded) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  proc::Outcome crash =
      proc::run(suite_exe, args({"--tsv", (dir / "tests").string(), "--", (fixtures / "crash").string()}));
  EXPECT_EQ(crash.status, 0);
  EXPECT_EQ(crash.out,
            "test\tstart\tend\tscore\ttime\tverdict\tstatus\n"
            "1\t1\t10\t10\t\tOK\tsignal 11\n"
            "total\t\t\t10\t\tout of 10\t\n");
  proc::Outcome fails = proc::run(suite_exe, args({(dir / "tests").string(), "--", (fixtures / "fails").string()}));
  EXPECT_EQ(fails.status, 0);
  EXPECT_EQ(fails.err, "") << "the program's standard error is not the harness's";
  EXPECT_EQ(fails.out,
            "Test  Range  Score  Time  Verdict\n"
            "   1  1..10      7  -     OK (exit 3)\n"
            "Total: 7 / 10\n");
}

TEST(GradeSuite, TimeColumnWithTheRealStamp) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  auto started = std::chrono::steady_clock::now();
  proc::Outcome r = proc::run(suite_exe, {"--tsv", "--grador", grador_exe, "--stampel", STAMPEL_EXE,
                                          (dir / "tests").string(), "--", naive.string()});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 0);
  // The time field: the ticks since the stamp at 0.055 s, no more than the
  // whole run took (a tick of the clock is 0.0549 s, a little less than
  // 0.055 s, and counts are whole).
  const std::string head = "test\tstart\tend\tscore\ttime\tverdict\tstatus\n1\t1\t10\t6\t";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  std::size_t end = r.out.find(" s.\tOK\t0\n", head.size());
  ASSERT_NE(end, std::string::npos) << r.out;
  double seconds = std::stod(r.out.substr(head.size(), end - head.size()));
  EXPECT_GE(seconds, 0);
  EXPECT_LE(seconds, took * 1.01 + 0.055 + 1e-9);
}

TEST(GradeSuite, Errors) {
  proc::TempDir dir;
  fs::path marker = dir / "started";
  std::vector<std::string> program{"--", (fixtures / "touch-marker").string(), marker.string()};
  struct Row {
    std::string name, tests;
    int status;
    std::string err;  // what standard error starts with
  };
  const Row rows[] = {
      {"a line with one number", "1 10\n5\n", 2,
       "grade-suite: " + (dir / "tests").string() + ": line 2: expected two numbers"},
      {"a line with three numbers", "1 10 20\n", 2,
       "grade-suite: " + (dir / "tests").string() + ": line 1: expected two numbers"},
      {"a line that is no range", "\n\n0 10\n", 2,
       "grade-suite: " + (dir / "tests").string() + ": line 3: Start and End must be"},
      {"a letter", "1 1O\n", 2, "grade-suite: " + (dir / "tests").string() + ": line 1: Start and End must be"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::spit(dir / "tests", row.tests);
    std::vector<std::string> a{(dir / "tests").string()};
    a.insert(a.end(), program.begin(), program.end());
    proc::Outcome r = proc::run(suite_exe, args(a));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
    EXPECT_FALSE(fs::exists(marker)) << "nothing may start before the whole file is read";
  }

  proc::spit(dir / "tests", "1 10\n");
  proc::Outcome unreadable = proc::run(suite_exe, args({(dir / "none").string(), "--", naive.string()}));
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err.substr(0, 25), "grade-suite: cannot read ");

  proc::Outcome no_program = proc::run(suite_exe, args({(dir / "tests").string()}));
  EXPECT_EQ(no_program.status, 2);
  proc::Outcome bad_limit =
      proc::run(suite_exe, args({"--time-limit", "soon", (dir / "tests").string(), "--", naive.string()}));
  EXPECT_EQ(bad_limit.status, 2);
  proc::Outcome missing_program =
      proc::run(suite_exe, args({(dir / "tests").string(), "--", (dir / "nothing").string()}));
  EXPECT_EQ(missing_program.status, 2);
  EXPECT_NE(missing_program.err.find("cannot run"), std::string::npos);

  // GRADOR given but not there.
  proc::Outcome given =
      proc::run(suite_exe, {"--grador", (dir / "GRADOR").string(), (dir / "tests").string(), "--", naive.string()});
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.err, "grade-suite: cannot run GRADOR at " + (dir / "GRADOR").string() + "\n");

  // A lone grade-suite, with no GRADOR beside it, in build/release or on PATH.
  fs::copy_file(suite_exe, dir / "grade-suite");
  fs::permissions(dir / "grade-suite", fs::perms::owner_all);
  proc::Outcome alone = proc::run((dir / "grade-suite").string(), {(dir / "tests").string(), "--", naive.string()}, {},
                                  60, {dir.path(), "/nonexistent"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "grade-suite: cannot find GRADOR: looked beside grade-suite, in build/release and on PATH\n");
  EXPECT_EQ(alone.out, "");
}

TEST(GradeSuite, FindsTheProgramsBesideItself) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "7 10\n");
  // No --grador or --stampel, and a PATH that has neither.
  proc::Outcome r = proc::run(suite_exe, {"--tsv", (dir / "tests").string(), "--", naive.string()}, {}, 60,
                              {dir.path(), "/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "test\tstart\tend\tscore\ttime\tverdict\tstatus\n1\t7\t10\t10\t";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
}

TEST(GradeSuite, InterruptRemovesTheTemporaryFolder) {
  proc::TempDir dir;
  fs::create_directory(dir / "tmp");
  proc::spit(dir / "tests", "1 10\n");
  fs::path pidfile = dir / "child";
  std::vector<std::string> all =
      args({(dir / "tests").string(), "--", (fixtures / "sleepy").string(), pidfile.string()});
  all.insert(all.begin(), suite_exe);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string tmpdir = (dir / "tmp").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(suite_exe.c_str(), argv.data());
    ::_exit(127);
  }
  // Wait until the program under test runs, then interrupt the harness.
  for (int i = 0; i < 2000 && proc::slurp(pidfile).empty(); i++) ::usleep(5000);
  ASSERT_FALSE(proc::slurp(pidfile).empty());
  EXPECT_FALSE(fs::is_empty(dir / "tmp"));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  std::string stat = proc::slurp("/proc/" + std::to_string(std::stoi(proc::slurp(pidfile))) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

}  // namespace
}  // namespace grador
