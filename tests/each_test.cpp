// grade-suite --each as a process: the standings of the example programs on
// the example suite, every score worked out here on GMP from the answers'
// step lengths and the reference searches.
#include <fcntl.h>
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filter_note.hpp"
#include "pattern.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

const std::string suite_exe = GRADE_SUITE_EXE;
const fs::path examples = EXAMPLES_DIR;              // the sources
const fs::path built_examples = EXAMPLES_BUILD_DIR;  // every example program together

// A sanitized tryhard reserves terabytes of address space for its shadow
// memory, far past the default memory limit (an address-space limit).
#if defined(__SANITIZE_ADDRESS__)
const std::vector<std::string> room{"--memory-limit=1048576G"};
#else
const std::vector<std::string> room;
#endif

std::vector<std::string> with_room(std::vector<std::string> args) {
  args.insert(args.begin(), room.begin(), room.end());
  return args;
}

struct Range {
  std::string start, end;
};

// The tests of a suite file: its lines "Start End", blank lines and
// comments left out.
std::vector<Range> ranges_of(const fs::path& file) {
  std::vector<Range> tests;
  std::istringstream in(proc::slurp(file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Range r;
    if (!(fields >> r.start) || r.start[0] == '#') continue;
    fields >> r.end;
    tests.push_back(r);
  }
  return tests;
}

// The longest step length GRADOR finds in the range, on GMP: the direct
// search up to a width of 100000, the constructive one above.
unsigned best_of(const Range& r) {
  mpz_class p(r.start), q(r.end), found;
  return q - p <= 100000 ? ref::direct(p, q, &found) : ref::constructive(p, q, &found);
}

// 10 less the shortfall, never below 0.
int score_of(unsigned length, unsigned best) { return length >= best ? 10 : std::max(0, 10 - int(best - length)); }

// The step length of tryhard's answer on the range, which it must give
// within the range.
unsigned tryhard_length(const Range& r) {
  proc::TempDir dir;
  proc::spit(dir / "in", r.start + " " + r.end + "\n");
  proc::Outcome o = proc::run(TRYHARD_EXE, {}, dir / "in");
  EXPECT_EQ(o.status, 0);
  mpz_class answer(o.out.substr(0, o.out.find('\n'))), p(r.start), q(r.end);
  EXPECT_TRUE(p <= answer && answer <= q) << o.out;
  return ref::steps(answer);
}

struct Expected {
  std::vector<int> scores;
  int total = 0;
  std::string tsv_row(int rank, const std::string& name, const std::string& note = "") const {
    std::string row = std::to_string(rank) + "\t" + name + "\t" + std::to_string(total);
    for (int s : scores) row += "\t" + std::to_string(s);
    return row + "\t" + note + "\n";
  }
};

std::string tsv_header(std::size_t tests) {
  std::string h = "rank\tprogram\ttotal";
  for (std::size_t t = 1; t <= tests; t++) h += "\t" + std::to_string(t);
  return h + "\tnote\n";
}

// A row of standings in TSV, split: rank, program, total, the scores, note.
struct Standing {
  int rank = 0, total = 0;
  std::string program, note;
  std::vector<int> scores;
};

std::vector<Standing> standings_of(const std::string& tsv) {
  std::vector<Standing> rows;
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line) && line[0] != '#') {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (line.back() == '\t') f.push_back("");
    Standing s;
    s.rank = std::stoi(f.at(0));
    s.program = f.at(1);
    s.total = std::stoi(f.at(2));
    for (std::size_t i = 3; i + 1 < f.size(); i++) s.scores.push_back(std::stoi(f[i]));
    s.note = f.back();
    rows.push_back(s);
  }
  return rows;
}

// The full search first with every test's 10 points, then every other
// strategy below it, in the order of their totals.
void expect_full_search_first(const std::vector<Standing>& rows, std::size_t tests) {
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].program, "tryhard");
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_EQ(rows[0].total, static_cast<int>(10 * tests));
  for (std::size_t i = 1; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].program);
    EXPECT_LT(rows[i].total, rows[0].total);
    EXPECT_LE(rows[i].total, rows[i - 1].total);
    EXPECT_EQ(rows[i].scores.size(), tests);
  }
}

// The example programs on the example suite: the scores of the strategies
// defined by one number each (Start, End, the largest odd number) and of the
// first thousand measured, worked out on GMP; the chains' strategy below the
// full search.
TEST(Standings, ExampleProgramsOnTheExampleSuite) {
  const std::vector<Range> tests = ranges_of(examples / "suite.txt");
  ASSERT_EQ(tests.size(), 10u);
  std::map<std::string, Expected> want;
  for (const Range& r : tests) {
    SCOPED_TRACE(r.start + ".." + r.end);
    const unsigned best = best_of(r);
    const mpz_class p(r.start), q(r.end), odd = q % 2 == 0 && q > p ? mpz_class(q - 1) : q;
    unsigned thousand = 0;
    for (mpz_class x = p; x <= q && x < p + 1000; x++) thousand = std::max(thousand, ref::steps(x));
    want["tryhard"].scores.push_back(score_of(tryhard_length(r), best));
    want["naive"].scores.push_back(score_of(ref::steps(p), best));
    want["end"].scores.push_back(score_of(ref::steps(q), best));
    want["largest-odd"].scores.push_back(score_of(ref::steps(odd), best));
    want["first-thousand"].scores.push_back(score_of(thousand, best));
    want["crash"].scores.push_back(0);
  }
  for (auto& [name, e] : want)
    for (int s : e.scores) e.total += s;
  ASSERT_EQ(want["tryhard"].total, 100);

  // One test at a time, and two at once where two cores are there to run on.
  cpu_set_t cores;
  const bool two_cores = ::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) >= 2;
  for (const std::string jobs : {"1", "2"}) {
    if (jobs == "2" && !two_cores) continue;
    SCOPED_TRACE("--jobs " + jobs);
    proc::Outcome r = proc::run(suite_exe, with_room({"--tsv", "--jobs", jobs, (examples / "suite.txt").string(),
                                                      "--each", built_examples.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), tsv_header(tests.size()));
    EXPECT_NE(r.out.find("\n# Out of: 100\n"), std::string::npos);
    const std::vector<Standing> rows = standings_of(r.out);
    expect_full_search_first(rows, tests.size());
    for (const Standing& s : rows) {
      SCOPED_TRACE(s.program);
      if (s.program == "chains-only") {
        EXPECT_GT(s.total, 0);
        continue;
      }
      ASSERT_TRUE(want.count(s.program));
      EXPECT_EQ(s.scores, want[s.program].scores);
      EXPECT_EQ(s.total, want[s.program].total);
      EXPECT_EQ(s.note, s.program == "crash" ? "Runtime error (signal 11, SIGSEGV) on 10 of 10 tests" : "");
    }
  }
}

// On the default generated suite the full search leads, every weak strategy
// loses points on several tests, and no test is one that every strategy that
// answers solves.
TEST(Standings, ExampleProgramsOnAGeneratedSuite) {
  proc::TempDir dir;
  proc::Outcome g = proc::run(GRADOR_GEN_EXE, {}, {}, 60, {}, dir / "suite.txt");
  ASSERT_EQ(g.status, 0) << g.err;
  const std::size_t n = ranges_of(dir / "suite.txt").size();
  ASSERT_GT(n, 60u);
  proc::Outcome r = proc::run(
      suite_exe, with_room({"--tsv", "--jobs", "4", (dir / "suite.txt").string(), "--each", built_examples.string()}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Standing> rows = standings_of(r.out);
  expect_full_search_first(rows, n);
  for (const Standing& s : rows) {
    SCOPED_TRACE(s.program);
    EXPECT_GE(std::count_if(s.scores.begin(), s.scores.end(), [](int v) { return v < 10; }),
              s.program == "tryhard" ? 0 : 3);
  }
  for (std::size_t t = 0; t < n; t++) {
    SCOPED_TRACE("test " + std::to_string(t + 1));
    bool someone_short = false;
    for (const Standing& s : rows)
      if (s.program != "crash" && s.scores.at(t) < 10) someone_short = true;
    EXPECT_TRUE(someone_short);
  }
}

TEST(Standings, ProgramsThatCannotStartAreListedAndTiesShareARank) {
  proc::TempDir dir;
  const std::vector<Range> tests{{"1", "10"}, {"3", "10"}, {"1", "200000"}};
  proc::spit(dir / "tests", "1 10\n3 10\n1 200000\n");
  Expected naive;
  for (const Range& t : tests) naive.scores.push_back(score_of(ref::steps(mpz_class(t.start)), best_of(t)));
  for (int s : naive.scores) naive.total += s;
  ASSERT_GT(naive.total, 0);

  fs::copy_file(examples / "naive", dir / "again");
  proc::spit(dir / "plain", "#!/bin/sh\necho 1\n");  // no execute bit
  proc::spit(dir / "badinterp", "#!/nonexistent/sh\necho 1\n");
  fs::permissions(dir / "badinterp", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  const std::string again = (dir / "again").string(), plain = (dir / "plain").string(),
                    missing = (dir / "missing").string(), naive_path = (examples / "naive").string(),
                    badinterp = (dir / "badinterp").string();
  proc::Outcome r =
      proc::run(suite_exe, {"--tsv", (dir / "tests").string(), "--each", missing, naive_path, plain, again, badinterp});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line + "\n");
  ASSERT_EQ(got.size(), 7u) << r.out;
  EXPECT_EQ(got[0], tsv_header(3));
  // Equal totals keep the order given; those that could not start come
  // after those that ran, with the reason, no scores and a total of 0:
  // found not to be there, not executable, or refused by exec.
  EXPECT_EQ(got[1], naive.tsv_row(1, naive_path));
  EXPECT_EQ(got[2], naive.tsv_row(1, again));
  EXPECT_EQ(got[3], "3\t" + missing + "\t0\t\t\t\tcannot start: No such file or directory\n");
  EXPECT_EQ(got[4], "3\t" + plain + "\t0\t\t\t\tcannot start: not an executable file\n");
  EXPECT_EQ(got[5], "3\t" + badinterp + "\t0\t\t\t\tcannot start: No such file or directory\n");
  EXPECT_EQ(got[6], "# Out of: 30\n");
}

// grade-suite with its standard error on a terminal and its standard output
// in out (or discarded): what the terminal got, and the exit status. Once
// the terminal has shown interrupt_after (when given), the harness gets a
// SIGINT.
std::pair<std::string, int> on_terminal(std::vector<std::string> args, const fs::path& out = {},
                                        const std::string& interrupt_after = "") {
  args.insert(args.begin(), suite_exe);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = out.empty() ? std::string("/dev/null") : out.string();
  int terminal = -1;
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || o < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(o, 1);
    ::execv(suite_exe.c_str(), argv.data());
    ::_exit(127);
  }
  std::string got;
  bool sent = false;
  char buffer[4096];
  // Reading the terminal's side fails (EIO) once the last writer is gone.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
    if (!sent && !interrupt_after.empty() && got.find(interrupt_after) != std::string::npos) {
      ::kill(pid, SIGINT);
      sent = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// How the terminal's text ends: the progress line cleared, then the note of
// a build without the filter, its line ends as a terminal shows them.
std::string cleared_at_end() {
  std::string end = "\r\033[K";
  for (char c : unfiltered) end += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return end;
}

// Started from a terminal, no run reaches it, with namespaces or without
// (where the host's /dev/tty would be the terminal, and TIOCSTI on it would
// type into the organizer's shell): the program answers 7 when /dev/tty
// cannot be opened, and x, no number, when it can. Nor does a run take a
// sid of its own, which would cost it a scheduler autogroup: its worker left
// the terminal's sid already. The program's sid (the sixth field of its
// stat) is then not its init's, its parent's, and it answers y, no number,
// when it is.
TEST(Terminal, NoRunReachesTheControllingTerminalNorTakesASidOfItsOwn) {
  proc::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  proc::spit(dir / "tests", "1 10\n");
  proc::spit(dir / "tty",
             "#!/bin/sh\n"
             "read -r stat </proc/self/stat\n"
             "set -- $stat\n"
             "if (exec 3</dev/tty) 2>/dev/null; then echo x; elif [ \"$6\" = \"$4\" ]; then echo y; else echo 7; fi\n");
  fs::permissions(dir / "tty", fs::perms(0755));
  for (const char* containment : {"--jobs=1", "--no-namespaces"}) {
    SCOPED_TRACE(containment);
    auto [shown, status] =
        on_terminal({"--tsv", containment, (dir / "tests").string(), "--", (dir / "tty").string()}, dir / "out");
    EXPECT_EQ(status, 0) << shown;
    std::istringstream rows(proc::slurp(dir / "out"));
    std::string header, row;
    std::getline(rows, header);
    std::getline(rows, row);
    // The verdict, the row's eleventh field.
    std::size_t at = 0;
    for (int field = 0; field < 10 && at != std::string::npos; field++) at = row.find('\t', at + 1);
    ASSERT_NE(at, std::string::npos) << row;
    EXPECT_EQ(row.substr(at + 1, 3), "OK\t") << row;
  }
}

TEST(Standings, ProgressShowsTheProgramAndTheTestOnATerminal) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n");
  fs::copy_file(examples / "naive", dir / "again");
  auto [shown, status] =
      on_terminal({(dir / "tests").string(), "--each", (examples / "naive").string(), (dir / "again").string()});
  EXPECT_EQ(status, 0) << shown;
  // The time taken, then, once a test has ended, what is left at that pace.
  const std::string cleared = "\r\033\\[K", taken = ", \\d+:\\d\\d", left = ", about \\d+:\\d\\d left";
  for (const std::string& step :
       {cleared + "\\[1/2\\] " + pattern::literal((examples / "naive").string()) + ": test 1 of 2" + taken + "\\r",
        cleared + "\\[1/2\\] " + pattern::literal((examples / "naive").string()) + ": test 2 of 2" + taken + left,
        cleared + "\\[2/2\\] " + pattern::literal((dir / "again").string()) + ": test 1 of 2" + taken + left,
        cleared + "\\[2/2\\] " + pattern::literal((dir / "again").string()) + ": test 2 of 2" + taken + left})
    EXPECT_TRUE(pattern::search(shown, step)) << step << " in " << shown;
  // The last line is cleared before the standings are printed.
  const std::string end = cleared_at_end();
  ASSERT_GE(shown.size(), end.size());
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
}

// One program's table on standard output, and its progress on the terminal:
// the test that runs, the time taken and what is left; cleared at the end.
TEST(GradeSuite, ProgressOfOneProgramShowsTheTimeTakenAndLeftOnATerminal) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n");
  const std::string naive = (examples / "naive").string();
  auto [shown, status] = on_terminal({"--tsv", (dir / "tests").string(), "--", naive}, dir / "out");
  EXPECT_EQ(status, 0) << shown;
  const std::string line = "\r\033\\[K";
  for (const std::string& step :
       {line + pattern::literal(naive) + ": test 1 of 2, \\d+:\\d\\d\\r",
        line + pattern::literal(naive) + ": test 2 of 2, \\d+:\\d\\d, about \\d+:\\d\\d left\\r"})
    EXPECT_TRUE(pattern::search(shown, step)) << step << " in " << shown;
  const std::string end = cleared_at_end();
  ASSERT_GE(shown.size(), end.size());
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
  // The rows on standard output hold nothing of it.
  const std::string out = proc::slurp(dir / "out");
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// A grading that looks long, at one job: once, how many cores are idle and
// the --jobs to use; not when --jobs was given.
TEST(GradeSuite, ALongGradingAtOneJobNamesTheIdleCores) {
  cpu_set_t cores;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2) GTEST_SKIP() << "one core: no other is idle";
  proc::TempDir dir;
  std::string tests;
  for (int i = 0; i < 100; i++) tests += "1 10\n";
  proc::spit(dir / "tests", tests);
  const std::vector<std::string> slow{(dir / "tests").string(), "--", "/bin/sh", "-c", "sleep 0.5; echo 7"};
  // 100 tests of half a second: at 2 s the estimate is about 50 s.
  const std::string hint = "grade-suite: one test at a time, about ";
  auto [shown, status] = on_terminal(slow, {}, hint);
  EXPECT_EQ(status, 130) << shown;
  const auto m = pattern::search(
      shown,
      "\r\033\\[Kgrade-suite: one test at a time, about 0:[45]\\d in all, while (\\d+) other cores? (is|are) idle: "
      "--jobs (\\d+) runs (\\d+) at once\r?\n");
  ASSERT_TRUE(m) << shown;
  EXPECT_EQ(std::stoi((*m)[3]), std::stoi((*m)[1]) + 1) << "the run's core and the idle ones";
  EXPECT_EQ((*m)[3], (*m)[4]);
  EXPECT_EQ((*m)[1] == "1", (*m)[2] == "is");
  // Due by the same test, but the jobs were chosen.
  std::vector<std::string> chosen = slow;
  chosen.insert(chosen.begin(), {"--jobs", "1"});
  auto [quiet, quiet_status] = on_terminal(chosen, {}, ": test 8 of 100");
  EXPECT_EQ(quiet_status, 130) << quiet;
  EXPECT_EQ(quiet.find(hint), std::string::npos) << quiet;
}

// A program of a folder given to --each runs in an empty folder of its own,
// so one that reads a file beside it fails: its note gives the line its
// standard error ends with, as one program's table does; and an output not
// numeric, what it held.
TEST(Standings, TheNoteOfAFailedProgramGivesItsErrorLine) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n");
  const fs::path folder = dir / "submissions";
  fs::create_directory(folder);
  const auto open = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir.path(), open);
  fs::permissions(folder, open);
  proc::spit(folder / "reader", "#!/bin/sh\nread start end\ncat data.txt\n");
  proc::spit(folder / "data.txt", "7\n");
  proc::spit(folder / "labels", "#!/bin/sh\necho 'Answer: 7'\n");
  fs::copy_file(examples / "naive", folder / "naive");
  for (const char* file : {"reader", "naive", "labels"}) fs::permissions(folder / file, open);
  fs::permissions(folder / "data.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  proc::Outcome r = proc::run(suite_exe, {"--tsv", (dir / "tests").string(), "--each", folder.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // 1..10: 1 scores 6 (7 is 4 steps long); 3..10: 3 scores 7.
  EXPECT_EQ(r.out, tsv_header(2) + "1\tnaive\t13\t6\t7\t\n" +
                       "2\tlabels\t0\t0\t0\tOutput not numeric on 2 of 2 tests: read \"Answer:\"\n" +
                       "2\treader\t0\t0\t0\tRuntime error (exit 1) on 2 of 2 tests: cat: data.txt: No such file or "
                       "directory\n# Out of: 20\n");
}

// One program stopped with --html: the page holds the rows that ended,
// titled as partial, even when none did.
TEST(GradeSuite, AnInterruptWritesThePartialPageOfOneProgram) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n");
  const std::string tests = (dir / "tests").string();
  struct Row {
    const char* name;
    std::string script, shown;  // the program; SIGINT once the terminal shows shown
    std::string partial;
    std::size_t rows;
  } rows[] = {
      {"during the first test", "sleep 30", ": test 1 of 2, ", "Partial: 0 of 2 tests", 0},
      {"during the second test", "read start end; [ $start = 3 ] && sleep 30; echo 7", ": test 2 of 2, ",
       "Partial: 1 of 2 tests", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path page = dir / "page.html";
    auto [shown, status] =
        on_terminal({"--html", page.string(), tests, "--", "/bin/sh", "-c", row.script}, dir / "out", row.shown);
    EXPECT_EQ(status, 130) << shown;
    const std::string html = proc::slurp(page);
    EXPECT_NE(html.find("<title>Results: " + tests + " (" + row.partial + ")</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<h1>/bin/sh on " + tests + " (" + row.partial + ")</h1>"), std::string::npos) << html;
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    // A row a test that ended, each with its verdict cell.
    std::size_t verdicts = 0;
    for (std::size_t at = 0; (at = html.find("<td>OK</td></tr>", at)) != std::string::npos; at++) verdicts++;
    EXPECT_EQ(verdicts, row.rows) << html;
  }
}

TEST(Standings, AnInterruptKeepsTheProgramsGradedWhole) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n3 10\n");
  proc::spit(dir / "sleeper", "#!/bin/sh\nsleep 30\n");
  fs::permissions(dir / "sleeper", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const std::string naive_path = (examples / "naive").string(), sleeper = (dir / "sleeper").string();
  auto [shown, status] = on_terminal({"--tsv", "--html", (dir / "r.html").string(), (dir / "tests").string(), "--each",
                                      naive_path, sleeper, naive_path},
                                     dir / "out", "[2/3] " + sleeper + ": test 1 of 2");
  EXPECT_EQ(status, 130) << shown;
  // 1..10: 1 scores 6 (7 is 4 steps long); 3..10: 3 scores 7 (one step short).
  EXPECT_EQ(proc::slurp(dir / "out"), "rank\tprogram\ttotal\t1\t2\tnote\n1\t" + naive_path +
                                          "\t13\t6\t7\t\n# Out of: 20\n# Partial: 1 of 3 programs\n");
  EXPECT_NE(shown.find("grade-suite: stopped by SIGINT"), std::string::npos) << shown;
  EXPECT_NE(proc::slurp(dir / "r.html").find("(Partial: 1 of 3 programs)</h1>"), std::string::npos);
}

TEST(Standings, AReportThatCannotBeWrittenIsAFailure) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  const std::string naive_path = (examples / "naive").string();
  struct Row {
    std::string name, html;
    std::string out;  // the standings, when the tests ran before the failure
    std::string err;
  };
  const Row rows[] = {
      {"a folder that is not there, found before any test runs", (dir / "none" / "r.html").string(), "",
       "grade-suite: cannot write the report " + (dir / "none" / "r.html").string() + ": No such file or directory\n"},
      {"a full device, found when the page is written", "/dev/full",
       "rank\tprogram\ttotal\t1\tnote\n1\t" + naive_path + "\t6\t6\t\n# Out of: 10\n",
       "grade-suite: cannot write the report /dev/full: No space left on device\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::Outcome r =
        proc::run(suite_exe, {"--tsv", "--html", row.html, (dir / "tests").string(), "--each", naive_path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), row.err.size())), row.err) << r.err;
  }
}

}  // namespace
}  // namespace grador

namespace grador {
namespace {

// Solutions that are not executable files, run by a command: the files
// named, a folder of them, each named by its file.
TEST(Standings, ACommandRunsEachSolutionFile) {
  proc::TempDir dir;
  const std::vector<Range> tests{{"1", "10"}, {"3", "10"}, {"1", "200000"}};
  proc::spit(dir / "tests", "1 10\n3 10\n1 200000\n");
  Expected start, end;
  for (const Range& t : tests) {
    start.scores.push_back(score_of(ref::steps(mpz_class(t.start)), best_of(t)));
    end.scores.push_back(score_of(ref::steps(mpz_class(t.end)), best_of(t)));
  }
  for (int s : start.scores) start.total += s;
  for (int s : end.scores) end.total += s;
  ASSERT_NE(start.total, end.total);
  // Not executable, and no "#!" line: the command runs them.
  proc::spit(dir / "start.sh", "read start end\necho \"$start\"\n");
  fs::create_directory(dir / "more");
  proc::spit(dir / "more" / "end.sh", "read start end\necho \"$end\"\n");
  proc::spit(dir / "more" / ".hidden", "echo 1\n");
  proc::Outcome r = proc::run(suite_exe, {"--tsv", (dir / "tests").string(), "--each-command", "sh {}",
                                          (dir / "start.sh").string(), (dir / "more").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const bool end_first = end.total > start.total;
  EXPECT_EQ(r.out, tsv_header(3) +
                       (end_first ? end.tsv_row(1, "end.sh") : start.tsv_row(1, (dir / "start.sh").string())) +
                       (end_first ? start.tsv_row(2, (dir / "start.sh").string()) : end.tsv_row(2, "end.sh")) +
                       "# Out of: 30\n");
}

TEST(Standings, ACommandNeedsItsPlaceForTheFile) {
  proc::TempDir dir;
  proc::spit(dir / "tests", "1 10\n");
  proc::spit(dir / "a.py", "print(1)\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"no {}",
       {"--each-command", "python3", (dir / "a.py").string()},
       "grade-suite: --each-command needs {} where the file goes, as in 'python3 {}', not 'python3'\n"},
      {"no file", {"--each-command", "python3 {}"}, "grade-suite: no FILE after --each-command python3 {}\n"},
      {"no command", {"--each-command"}, "grade-suite: --each-command needs a command, then the files\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{(dir / "tests").string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    proc::Outcome r = proc::run(suite_exe, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, row.err.size()), row.err);
  }
}

}  // namespace
}  // namespace grador
