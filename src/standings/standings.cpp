/*
 * Reduces test results to what a ranking needs and writes the ranking as text. Results go in one
 * at a time through record, which shortens each with outcome_of and then either keeps the outcome
 * or folds it into the entry's digest. Totals and score cells read an entry through tests and
 * score, so they work alike on both forms. The printers call rank themselves and need no sorted
 * input. An entry's results must be recorded in suite order, since a test's number is its place in
 * that sequence.
 */
#include "standings/standings.hpp"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <utility>

#include "harness/report.hpp"
#include "harness/text.hpp"

namespace grador::standings {

namespace {

// Makes s a field of a tab-separated line: tabs, line breaks and other
// control characters (a file name may hold them) become spaces.
std::string plain(std::string s) {
  // Replaces byte for byte, so the length stays. Without the cast, bytes from 0x80 up (parts of
  // UTF-8 characters) would compare as negative where char is signed and turn into spaces.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

// Gives tests + 4 fields; print_standings renames the first three and the last by position, so
// their places must stay.
std::vector<std::string> header(std::size_t tests) {
  std::vector<std::string> h{"rank", "program", "total"};
  for (std::size_t t = 1; t <= tests; t++) h.push_back(std::to_string(t));
  h.push_back("note");
  return h;
}

std::string out_of(std::size_t tests) { return std::to_string(static_cast<std::size_t>(max_score) * tests); }

}  // namespace

Outcome outcome_of(const harness::TestResult& r) {
  std::string shown = harness::verdict_shown(r);
  // A compilation error's verdict holds its line already.
  std::string line = !r.printed.empty()                                  ? r.printed
                     : r.failed() && r.status != harness::compile_status ? harness::last_line(r.errors)
                                                                         : std::string();
  // The text is moved from only when it is not "OK", after the comparison has read it.
  return {r.score, harness::verdict_with_status(r), shown == "OK" ? std::string() : std::move(shown),
          harness::fit(line, harness::error_columns)};
}

namespace {

// Folds o, when it did not end "OK", into kinds by its verdict.
void fold(std::vector<FailedKind>& kinds, const Outcome& o) {
  if (o.ok()) return;
  auto it = std::find_if(kinds.begin(), kinds.end(), [&](const FailedKind& k) { return k.verdict == o.verdict; });
  // The insertion may move the vector's storage, so the iterator is taken anew from its result.
  // Adding at the end keeps the order of first appearance.
  if (it == kinds.end()) it = kinds.insert(kinds.end(), FailedKind{o.verdict, 0, {}});
  it->count++;
  // Three outcomes of one verdict with the lines "", "a" and "b" give count 3 and line "a".
  if (it->line.empty()) it->line = o.line;
}

}  // namespace

// Gives 0 for an entry that could not start, as both forms are empty then.
std::size_t tests(const Entry& e) { return e.outcomes.empty() ? e.digest.scores.size() : e.outcomes.size(); }

int score(const Entry& e, std::size_t test) {
  return e.outcomes.empty() ? e.digest.scores[test] : e.outcomes[test].score;
}

void record(Entry& e, const harness::TestResult& r, bool keep) {
  // Mixing the two forms would lose scores: once outcomes holds anything, tests and score no
  // longer look at the digest.
  assert(keep ? e.digest.scores.empty() : e.outcomes.empty());
  assert(r.score >= 0 && r.score <= max_score);
  if (keep) {
    e.outcomes.push_back(outcome_of(r));
  } else {
    e.digest.scores.push_back(static_cast<unsigned char>(r.score));
    fold(e.digest.kinds, outcome_of(r));
  }
  // Taken after the append, so it is the number, from 1, of the test just recorded.
  const std::size_t test = tests(e);
  assert(r.number == 0 || static_cast<std::size_t>(r.number) == test);
  // A source that did not compile gives every test the compiler's message,
  // and ran on none.
  if (r.status == harness::compile_status) {
    if (e.message.empty()) e.message = r.errors;
    // Leaves slowest and peak untouched, so their test stays 0 when nothing ran.
    return;
  }
  // The check for 0 lets the first run in even at 0 ms; the strict comparison keeps the earlier of
  // equals: 5, 9, 9 ms gives test 2.
  if (e.slowest.test == 0 || r.wall_ms > e.slowest.value) {
    e.slowest = {test, r.wall_ms};
    e.slowest_cpu_ms = r.cpu_ms;
  }
  if (e.peak.test == 0 || r.peak_kib > e.peak.value) e.peak = {test, r.peak_kib};
}

int total(const Entry& e) {
  int sum = 0;
  for (std::size_t t = 0; t < tests(e); t++) sum += score(e, t);
  return sum;
}

// Both forms pass through the same fold, so the note does not depend on whether outcomes were
// kept.
std::string failures_note(const Entry& e) {
  std::vector<FailedKind> kinds;
  if (e.outcomes.empty()) {
    kinds = e.digest.kinds;
  } else {
    for (const Outcome& o : e.outcomes) fold(kinds, o);
  }
  std::string note;
  for (const FailedKind& k : kinds) {
    if (!note.empty()) note += "; ";
    note += k.verdict + " on " + std::to_string(k.count) + " of " + harness::count_of(tests(e), "test");
    if (!k.line.empty()) note += ": " + harness::fit(k.line, harness::error_columns);
  }
  return note;
}

// Totals 20, 30, 20, 5 come out as 30, 20, 20, 5 with ranks 1, 2, 2, 4.
std::vector<Standing> rank(const std::vector<Entry>& entries) {
  std::vector<Standing> s(entries.size());
  for (std::size_t i = 0; i < entries.size(); i++) {
    // The index travels with the standing through the sort, and the comparison uses it to look up
    // failure.
    s[i].entry = i;
    s[i].total = total(entries[i]);
    s[i].note = entries[i].failure.empty() ? failures_note(entries[i]) : "cannot start: " + entries[i].failure;
  }
  std::stable_sort(s.begin(), s.end(), [&](const Standing& a, const Standing& b) {
    if (a.total != b.total) return a.total > b.total;
    return entries[a.entry].failure.empty() && !entries[b.entry].failure.empty();
  });
  // Sorted by total, the first of a run of equal totals stands after
  // exactly as many entries as have a greater total.
  for (std::size_t i = 0; i < s.size(); i++)
    s[i].rank = i > 0 && s[i].total == s[i - 1].total ? s[i - 1].rank : static_cast<int>(i) + 1;
  return s;
}

std::string score_text(const Entry& e, std::size_t test) {
  // Returns before any score is indexed, since an entry that could not start has none.
  if (!e.failure.empty()) return "-";
  assert(test < tests(e));
  return std::to_string(score(e, test));
}

// Collects every row before writing, because a column's width depends on all its cells. Each entry
// that started must hold exactly the given number of tests.
void print_standings(std::ostream& out, const std::vector<Entry>& entries, std::size_t tests) {
  std::vector<std::string> head = header(tests);
  head[0] = "Rank";
  head[1] = "Program";
  head[2] = "Total";
  head.back() = "Note";
  std::vector<std::vector<std::string>> rows{head};
  for (const Standing& s : rank(entries)) {
    const Entry& e = entries[s.entry];
    std::vector<std::string> row{std::to_string(s.rank), plain(harness::printable(e.name)), std::to_string(s.total)};
    for (std::size_t t = 0; t < tests; t++) row.push_back(score_text(e, t));
    row.push_back(plain(harness::printable(s.note)));
    rows.push_back(std::move(row));
  }
  const std::size_t columns = head.size();
  std::vector<std::size_t> width(columns, 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < columns; c++) width[c] = std::max(width[c], harness::display_width(row[c]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < columns; c++) {
      // Aligns the numbers right and the name left, and puts the note last,
      // unpadded.
      if (c == columns - 1)
        line += row[c];
      else
        line += (c == 1 ? harness::pad_right(row[c], width[c]) : harness::pad_left(row[c], width[c])) + "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
  out << "Out of " << out_of(tests) << " (" << harness::count_of(tests, "test") << ")\n";
}

void print_standings_tsv(std::ostream& out, const std::vector<Entry>& entries, std::size_t tests) {
  std::vector<std::string> head = header(tests);
  for (std::size_t c = 0; c < head.size(); c++) out << (c > 0 ? "\t" : "") << head[c];
  out << '\n';
  for (const Standing& s : rank(entries)) {
    const Entry& e = entries[s.entry];
    out << s.rank << '\t' << plain(e.name) << '\t' << s.total;
    // The field is left empty but its tab is still written, so every row has as many columns as
    // the header.
    for (std::size_t t = 0; t < tests; t++) out << '\t' << (e.failure.empty() ? score_text(e, t) : "");
    out << '\t' << plain(s.note) << '\n';
  }
  out << "# Out of: " << out_of(tests) << '\n';
}

}  // namespace grador::standings
