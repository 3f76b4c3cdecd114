// Ranks several programs graded on one suite: says who is ahead, by how much,
// and why a program scored nothing.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "harness/result.hpp"
#include "verdict/verdict.hpp"

namespace grador::standings {

// Holds what the standings keep of one program's test: its score and what the
// table said of it, and nothing of the run's measures, which the program's
// aggregates (Entry::slowest, Entry::peak) hold for all its tests at once.
struct Outcome {
  int score = 0;        // 0..max_score
  std::string verdict;  // "OK" when graded and the run ended normally, else why not ("OK (exit 3)", ...)
  // The table's verdict column when it says more than "OK" (verdict_shown:
  // "OK, 3 shorter than the best found", "Runtime error (exit 1): EOFError:
  // ..."); empty for a plain "OK".
  std::string note{};
  // What the standings' note gives of it, cut to error_columns: what an
  // output not numeric held (TestResult::printed), else for a failed run the
  // last line of its standard error (last_line); empty otherwise.
  std::string line{};
  bool ok() const { return verdict == "OK"; }
};

// Keeps what the standings need of a test's result.
Outcome outcome_of(const harness::TestResult& r);

// Records the test of a program that took the most of a measure, and how much.
// Invariant: test is 0 exactly when no test was recorded (value 0 then).
struct Extreme {
  std::size_t test = 0;  // 1, 2, ... in the order of the suite
  long long value = 0;
};

// Counts, of a program's tests that did not end "OK", those of one verdict, and
// keeps the line of the first that left one (Outcome::line).
struct FailedKind {
  std::string verdict;
  std::size_t count = 0;
  std::string line;
};

// Holds what the standings' table and notes need of each test where the
// outcomes are not kept: its score (a byte), and each verdict other than "OK"
// with its count and first line, in the order of first appearance.
struct Digest {
  std::vector<unsigned char> scores;
  std::vector<FailedKind> kinds;
};

// Holds one program and what it got: every test's outcome, or where they are
// not kept (a grading without the report's page, whose length then costs a byte
// a test) their digest. Invariant: failure is empty exactly when the program
// was started; then either outcomes holds one entry per test of the suite, in
// its order, and digest is empty, or outcomes is empty and digest holds a score
// per test; else both are empty.
struct Entry {
  std::string name;
  std::string failure;  // why it could not be started
  std::vector<Outcome> outcomes{};
  Digest digest{};
  // Over the tests it ran: the longest wall time (its CPU time beside it),
  // and the largest peak memory; of equal values, the first test's.
  Extreme slowest{}, peak{};
  long long slowest_cpu_ms = 0;
  // The compiler's whole message (as the harness bounds it) for a source
  // that did not compile, whose every test says so; shown as it is in the
  // report.
  std::string message{};
};

// Appends r's outcome to e (or, not kept, folds it into e's digest) and
// folds its measures into e's aggregates (and a compiler's message into
// e.message): r.number, when set, is tests(e) after the append. Every
// result of an entry is kept, or none is.
void record(Entry& e, const harness::TestResult& r, bool keep = true);

// Count the tests e holds, and give the score of each (from 0).
std::size_t tests(const Entry& e);
int score(const Entry& e, std::size_t test);

// total(e) is the sum of score(e, i).
int total(const Entry& e);

struct Standing {
  std::size_t entry = 0;  // index into the entries ranked
  int rank = 0;           // 1 + the number of entries with a greater total
  int total = 0;
  std::string note;  // "cannot start: <failure>", or the failed tests by verdict, or empty
};

// Writes the note of an entry that ran: each verdict other than "OK", in the order
// of first appearance, as "<verdict> on <k> of <n> tests", with the last
// line of standard error of its first failed run that left one, as one
// program's table shows it ("Runtime error (exit 1) on 3 of 3 tests: cat:
// data.txt: No such file or directory"), or what its first output not
// numeric held ("Output not numeric on 3 of 3 tests: read \"Answer:\""),
// joined by "; ".
std::string failures_note(const Entry& e);

// Ranks every entry once, by total, highest first (competition ranking: equal
// totals share a rank, the next rank skips as many). Of equal totals,
// entries that ran come before those that could not be started, and
// otherwise keep their given order.
std::vector<Standing> rank(const std::vector<Entry>& entries);

// Writes a score cell: the score, or "-" for a test that did not run.
std::string score_text(const Entry& e, std::size_t test);

// Writes the standings as a table: header "Rank Program Total 1 .. N Note", a row a
// standing, then "Out of M (N tests)" with M = max_score * N.
void print_standings(std::ostream& out, const std::vector<Entry>& entries, std::size_t tests);

// Writes the same as plain tab-separated fields: header "rank program total 1 .. N
// note", scores of tests that did not run empty, then the comment line
// "# Out of: M".
void print_standings_tsv(std::ostream& out, const std::vector<Entry>& entries, std::size_t tests);

}  // namespace grador::standings
