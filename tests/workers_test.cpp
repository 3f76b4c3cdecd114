// The job slots' worker processes: a test's outcome sent back whole, each
// slot's tests graded in one process of its own, a worker that dies named as
// the harness's failure, and no worker left behind by the harness, however
// it ends.
#include "harness/workers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace suite = grador::suite;
namespace sandbox = grador::sandbox;
namespace harness = grador::harness;
using harness::TestOutcome;
using harness::TestResult;

// Compares field by field so that a failure names the field. A field without a line here could be
// lost in the encoding unnoticed.
void expect_same(const TestOutcome& a, const TestOutcome& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.result.number, b.result.number);
  EXPECT_EQ(a.result.start, b.result.start);
  EXPECT_EQ(a.result.end, b.result.end);
  EXPECT_EQ(a.result.score, b.result.score);
  EXPECT_EQ(a.result.length, b.result.length);
  EXPECT_EQ(a.result.best, b.result.best);
  EXPECT_EQ(a.result.wall_ms, b.result.wall_ms);
  EXPECT_EQ(a.result.cpu_ms, b.result.cpu_ms);
  EXPECT_EQ(a.result.peak_kib, b.result.peak_kib);
  EXPECT_EQ(a.result.time, b.result.time);
  EXPECT_EQ(a.result.verdict, b.result.verdict);
  EXPECT_EQ(a.result.printed, b.result.printed);
  EXPECT_EQ(a.result.status, b.result.status);
  EXPECT_EQ(a.result.errors, b.result.errors);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.missing, b.missing);
  EXPECT_EQ(a.judge_error, b.judge_error);
}

// An outcome whose values sit at the edges of their types, to show up a number cut short, a sign
// lost or a string ended at a NUL.
TestOutcome every_field() {
  TestOutcome o;
  o.kind = TestOutcome::Kind::cannot_start;
  o.result.number = 2147483647;
  o.result.start = std::string(45, '9');
  o.result.end = "1";
  o.result.score = 10;
  o.result.length = 0;  // set, and 0
  o.result.best = 4294967295u;
  o.result.wall_ms = -1;
  o.result.cpu_ms = 9223372036854775807ll;
  // The smallest 64-bit value, written as a subtraction because 9223372036854775808 itself does
  // not fit a signed literal.
  o.result.peak_kib = -9223372036854775807ll - 1;
  o.result.time = "1.1 s.";
  o.result.verdict = "Runtime error (signal 11, SIGSEGV)";
  o.result.printed = "read \"\\xff\"";
  o.result.status = "signal 11";
  // The explicit length 4 keeps the NUL inside the text; the 0xff bytes then fill it up to exactly
  // errors_kept.
  o.result.errors = std::string("a\0b\n", 4) + std::string(sandbox::errors_kept - 4, '\xff');
  o.error = "cannot run x: No such file or directory";
  o.missing = 0xffffffffu;
  o.judge_error = true;
  return o;
}

TEST(Workers, AnOutcomeEncodedIsDecodedFieldForField) {
  struct Row {
    std::string name;
    TestOutcome o;
  };
  TestOutcome interrupted;
  interrupted.kind = TestOutcome::Kind::interrupted;
  TestOutcome graded;
  graded.result.number = 1;
  graded.result.start = "7";
  graded.result.end = "10";
  graded.result.score = 10;
  graded.result.length = 4;
  graded.result.best = 4;
  graded.result.status = "0";
  graded.result.verdict = "OK";
  const Row rows[] = {{"the default", TestOutcome()},
                      {"every field, at its widest", every_field()},
                      {"a graded test", graded},
                      {"an interrupted test", interrupted}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestOutcome back;
    back.result.length = 99;  // cleared by the decoding
    // ASSERT, since comparing the fields of a refused decoding would only add noise.
    ASSERT_TRUE(harness::decode(harness::encode(row.o), &back));
    expect_same(back, row.o);
  }
}

// Decoding must use up its input exactly, so one byte too few and one too many are both refused.
TEST(Workers, BytesThatAreNoOutcomeAreRefused) {
  const std::string whole = harness::encode(every_field());
  std::string bad_kind = whole;
  // The first byte holds the kind. The rest stays a valid encoding, so the kind alone can cause
  // the refusal.
  bad_kind[0] = 4;  // one past the last kind
  struct Row {
    std::string name;
    std::string bytes;
  };
  const Row rows[] = {
      {"nothing", ""},
      {"all but the last byte", whole.substr(0, whole.size() - 1)},
      {"a byte more", whole + "x"},
      {"a kind there is not", bad_kind},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestOutcome o;
    EXPECT_FALSE(harness::decode(row.bytes, &o));
  }
}

// True once the process has ended, whether or not it has been reaped. Without a /proc entry the
// read fails; a zombie still has one, with the state Z right after the parenthesis that closes the
// command name, as in "12 (name) Z".
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(stat, all);
  return !stat || all.find(") Z") != std::string::npos;
}

TEST(Workers, EachSlotGradesInOneProcessOfItsOwn) {
  // Declared outside the block, so the process ids are still at hand after the Workers object is
  // destroyed at its end.
  std::vector<pid_t> pids;
  {
    harness::Workers w;
    std::string why;
    ASSERT_TRUE(w.start(
        3,
        [](const suite::Test& t, int number, int slot) {
          TestOutcome o;
          o.result.number = number;
          o.result.start = t.start;
          o.result.end = t.end + " at line " + std::to_string(t.line);
          o.result.verdict = "slot " + std::to_string(slot);
          // The field serves as a carrier here: it brings the worker's process id back to the
          // test.
          o.result.peak_kib = ::getpid();
          return o;
        },
        &why))
        << why;
    std::set<long long> seen;
    for (std::size_t k = 0; k < 9; k++) {
      SCOPED_TRACE(k);
      // Nine tests go round three slots: k = 0, 1, 2 are the first of slots 0, 1, 2, and k = 3
      // comes back to slot 0.
      int slot = static_cast<int>(k % 3);
      // The worker sees the test as sent: its number, its line and its range
      // (a 45-digit End, longer than a short string's buffer).
      const suite::Test test{static_cast<int>(2 * k + 3), std::to_string(k + 1), std::string(45, '9')};
      TestOutcome o = w.grade(slot, test, static_cast<int>(k) + 1);
      EXPECT_EQ(o.kind, TestOutcome::Kind::graded) << o.error;
      EXPECT_EQ(o.result.number, static_cast<int>(k) + 1);
      EXPECT_EQ(o.result.start, std::to_string(k + 1));
      EXPECT_EQ(o.result.end, std::string(45, '9') + " at line " + std::to_string(2 * k + 3));
      EXPECT_EQ(o.result.verdict, "slot " + std::to_string(slot));
      EXPECT_NE(o.result.peak_kib, ::getpid()) << "graded in the harness";
      // The first round fills pids in slot order, which makes pids[slot] the process that later
      // tests of the slot must match.
      if (k < 3) pids.push_back(static_cast<pid_t>(o.result.peak_kib));
      EXPECT_EQ(o.result.peak_kib, pids[static_cast<std::size_t>(slot)]) << "a slot's tests in another process";
      seen.insert(o.result.peak_kib);
    }
    // Needed besides the check per slot, which would also pass if all the slots shared one
    // process.
    EXPECT_EQ(seen.size(), 3u);
  }
  // Checked at once, without polling: the destructor must not return before its workers have
  // ended.
  for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid << " outlived its Workers";
}

TEST(Workers, AWorkerThatDiesIsAFailure) {
  harness::Workers w;
  std::string why;
  ASSERT_TRUE(w.start(
      1,
      [](const suite::Test&, int number, int) {
        // Ends the worker in the middle of grading, before there is an outcome to send.
        if (number == 2) ::_exit(3);
        return TestOutcome();
      },
      &why))
      << why;
  const suite::Test test{1, "1", "10"};
  EXPECT_EQ(w.grade(0, test, 1).kind, TestOutcome::Kind::graded);
  TestOutcome o = w.grade(0, test, 2);
  EXPECT_EQ(o.kind, TestOutcome::Kind::failed);
  // The message counts job slots from 1, so index 0 is slot 1.
  EXPECT_EQ(o.error, "the worker of job slot 1 ended without an outcome");
  // The slot stays failed: a later test gets a failure too, not a new worker or an endless wait.
  o = w.grade(0, test, 3);
  EXPECT_EQ(o.kind, TestOutcome::Kind::failed);
}

// A length past longest_message is refused as it is read, before the harness
// allocates for it: the worker's outcome fails, naming the cause.
TEST(Workers, AMessageLongerThanTheLongestIsRefused) {
  harness::Workers w;
  std::string why;
  ASSERT_TRUE(w.start(
      1,
      [](const suite::Test&, int, int) {
        TestOutcome o;
        o.result.errors.assign(harness::longest_message, 'x');  // with the other fields, past the bound
        return o;
      },
      &why))
      << why;
  TestOutcome o = w.grade(0, suite::Test{1, "1", "10"}, 1);
  EXPECT_EQ(o.kind, TestOutcome::Kind::failed);
  // The cause at the end tells this refusal from a worker that simply died, whose message stops at
  // "outcome".
  EXPECT_EQ(o.error, std::string("the worker of job slot 1 ended without an outcome: ") + std::strerror(EMSGSIZE));
}

// A harness killed with SIGKILL takes its workers with it.
TEST(Workers, DieWithTheHarness) {
  // Brings the workers' process ids from the forked harness to the test.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A child plays the harness, so that it can be killed while the test lives on to look at the
  // workers.
  pid_t harness = ::fork();
  ASSERT_GE(harness, 0);
  if (harness == 0) {
    ::close(fds[0]);
    harness::Workers w;
    std::string why;
    // On failure the child leaves by _exit; returning would let it run on as a second copy of the
    // test program.
    if (!w.start(
            2,
            [](const suite::Test&, int, int) {
              TestOutcome o;
              o.result.peak_kib = ::getpid();
              return o;
            },
            &why))
      ::_exit(1);
    for (int slot = 0; slot < 2; slot++) {
      pid_t pid = static_cast<pid_t>(w.grade(slot, suite::Test{1, "1", "10"}, 1).result.peak_kib);
      if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  // The harness child is killed whatever the checks find.
  struct Reaper {
    pid_t pid;
    // SIGKILL cannot be caught, so no destructor runs in the child and its workers get no orderly
    // shutdown. Waiting for it makes sure that it is dead when the block ends.
    ~Reaper() {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
  };
  pid_t workers[2] = {};
  {
    // The checks in this block see a living harness; its end kills the harness, also when an
    // ASSERT returns early.
    Reaper reaper{harness};
    std::size_t got = 0;
    // A read may bring fewer bytes than asked, for instance one process id at a time, so the loop
    // goes on until both are complete. End of file or an error leaves got short, which the ASSERT
    // below reports.
    for (ssize_t n; got < sizeof workers; got += static_cast<std::size_t>(n))
      if ((n = ::read(fds[0], reinterpret_cast<char*>(workers) + got, sizeof workers - got)) <= 0) break;
    ::close(fds[0]);
    ASSERT_EQ(got, sizeof workers);
    // Both must be alive before the kill, or finding them gone afterwards would prove nothing.
    for (pid_t pid : workers) EXPECT_FALSE(gone(pid));
  }
  // The workers are not children of the test, so it cannot wait for them with waitpid and polls
  // instead. Both share the one limit of ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (pid_t pid : workers) {
    while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(pid)) << pid << " outlived the harness";
  }
}

}  // namespace
