// The standings of several programs and the HTML report, as functions over
// results made up by hand.
#include "standings/standings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standings/contestants.hpp"
#include "standings/html.hpp"

namespace grador::suite {
namespace {

Outcome ok(int score, int length, int best) { return {score, length, best, "OK"}; }
Outcome failed(const std::string& verdict) { return {0, std::nullopt, std::nullopt, verdict}; }

// A program that ran, with its scores (every test graded OK).
Entry ran(const std::string& name, const std::vector<int>& scores) {
  Entry e{name, "", {}};
  for (int s : scores) e.outcomes.push_back(ok(s, 20 - (10 - s), 20));
  return e;
}
Entry not_started(const std::string& name, const std::string& why) { return {name, why, {}}; }

TEST(Standings, RanksByTotalWithTiesSharingARank) {
  struct Row {
    std::string name;
    std::vector<Entry> entries;
    std::vector<std::string> order;  // names, first to last
    std::vector<int> ranks;
    std::vector<int> totals;  // in that order
  };
  const Row rows[] = {
      {"no programs", {}, {}, {}, {}},
      {"one program", {ran("a", {3, 4})}, {"a"}, {1}, {7}},
      {"a tie in the middle skips the next rank",
       {ran("a", {5}), ran("b", {9}), ran("c", {5}), ran("d", {1})},
       {"b", "a", "c", "d"},
       {1, 2, 2, 4},
       {9, 5, 5, 1}},
      {"a tie at the top", {ran("a", {2}), ran("b", {7}), ran("c", {7})}, {"b", "c", "a"}, {1, 1, 3}, {7, 7, 2}},
      {"everyone equal", {ran("x", {0, 0}), ran("y", {0, 0}), ran("z", {0, 0})}, {"x", "y", "z"}, {1, 1, 1}, {0, 0, 0}},
      {"a program that cannot start shares the rank of zero but stands after those that ran",
       {not_started("missing", "No such file or directory"), ran("zero", {0, 0}), ran("some", {1, 0})},
       {"some", "zero", "missing"},
       {1, 2, 2},
       {1, 0, 0}},
      {"the total decides, not the best single test",
       {ran("peak", {10, 0, 0}), ran("steady", {4, 4, 4})},
       {"steady", "peak"},
       {1, 2},
       {12, 10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Standing> s = rank(row.entries);
    ASSERT_EQ(s.size(), row.order.size());
    for (std::size_t i = 0; i < s.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(row.entries[s[i].entry].name, row.order[i]);
      EXPECT_EQ(s[i].rank, row.ranks[i]);
      EXPECT_EQ(s[i].total, row.totals[i]);
    }
  }
}

TEST(Standings, NotesSayWhyTestsScoredNothing) {
  Entry mixed{"p",
              "",
              {failed("Runtime error (signal 11, SIGSEGV)"), ok(7, 17, 20), failed("Time limit exceeded"),
               failed("Runtime error (signal 11, SIGSEGV)")}};
  EXPECT_EQ(failures_note(mixed),
            "Runtime error (signal 11, SIGSEGV) on 2 of 4 tests; Time limit exceeded on 1 of 4 tests");
  EXPECT_EQ(failures_note(ran("fine", {0, 10})), "") << "a score of 0 that was graded is no failure";
  // A failed run's error line, as one program's table gives it: the first
  // that left one, for each verdict.
  auto crashed = [](const std::string& verdict, const std::string& errors) {
    Outcome o = failed(verdict);
    o.failed = true;
    o.errors = errors;
    return o;
  };
  struct Row {
    const char* name;
    Entry entry;
    std::string note;
  } rows[] = {
      {"a file beside it missing",
       {"p",
        "",
        {crashed("Runtime error (exit 1)", "cat: data.txt: No such file or directory\n"),
         crashed("Runtime error (exit 1)", "cat: other.txt: No such file or directory\n")}},
       "Runtime error (exit 1) on 2 of 2 tests: cat: data.txt: No such file or directory"},
      {"the first run with a line, after one without",
       {"p", "", {crashed("Runtime error (exit 1)", ""), crashed("Runtime error (exit 1)", "  at x\nboom\n  at y\n")}},
       "Runtime error (exit 1) on 2 of 2 tests: boom"},
      {"a line a verdict",
       {"p",
        "",
        {crashed("Time limit exceeded", "still at 7\n"), ok(7, 17, 20),
         crashed("Runtime error (signal 6, SIGABRT)", "what():  no second line\n")}},
       "Time limit exceeded on 1 of 3 tests: still at 7; Runtime error (signal 6, SIGABRT) on 1 of 3 tests: what():  "
       "no second line"},
      {"a long line cut to the table's columns",
       {"p", "", {crashed("Runtime error (exit 1)", std::string(70, 'x') + "\n")}},
       "Runtime error (exit 1) on 1 of 1 test: " + std::string(57, 'x') + "..."},
      {"an answer not numeric, from a run that went well, has no error line",
       {"p", "", {failed("Output not numeric")}},
       "Output not numeric on 1 of 1 test"},
      {"what the first output not numeric held",
       {"p",
        "",
        {[] {
           Outcome o = failed("Output not numeric");
           o.errors = "debug\n";
           o.printed = "read \"Answer:\"";
           return o;
         }(),
         failed("Output not numeric")}},
       "Output not numeric on 2 of 2 tests: read \"Answer:\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failures_note(row.entry), row.note);
  }
  std::vector<Standing> s = rank({not_started("gone", "Permission denied")});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].note, "cannot start: Permission denied");
  EXPECT_EQ(s[0].total, 0);
}

// Totals 27, 27, 0 and one that cannot start, over three tests; a name with
// a tab in it stays one field.
std::vector<Entry> sample() {
  return {ran("second\tname", {10, 7, 10}), not_started("absent", "No such file or directory"),
          Entry{"crash",
                "",
                {failed("Runtime error (signal 11, SIGSEGV)"), failed("Runtime error (signal 11, SIGSEGV)"),
                 failed("Runtime error (signal 11, SIGSEGV)")}},
          ran("first", {9, 8, 10})};
}

TEST(Standings, Table) {
  std::ostringstream out;
  print_standings(out, sample(), 3);
  EXPECT_EQ(out.str(),
            "Rank  Program      Total   1  2   3  Note\n"
            "   1  second name     27  10  7  10\n"
            "   1  first           27   9  8  10\n"
            "   3  crash            0   0  0   0  Runtime error (signal 11, SIGSEGV) on 3 of 3 tests\n"
            "   3  absent           0   -  -   -  cannot start: No such file or directory\n"
            "Out of 30 (3 tests)\n");
}

TEST(Standings, Tsv) {
  std::ostringstream out;
  print_standings_tsv(out, sample(), 3);
  EXPECT_EQ(out.str(),
            "rank\tprogram\ttotal\t1\t2\t3\tnote\n"
            "1\tsecond name\t27\t10\t7\t10\t\n"
            "1\tfirst\t27\t9\t8\t10\t\n"
            "3\tcrash\t0\t0\t0\t0\tRuntime error (signal 11, SIGSEGV) on 3 of 3 tests\n"
            "3\tabsent\t0\t\t\t\tcannot start: No such file or directory\n"
            "# Out of: 30\n");
}

TEST(Report, EscapesEveryText) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(html_escape("plain 123"), "plain 123");
}

std::string page(const Page& r) {
  std::ostringstream out;
  write_html(out, r);
  return out.str();
}

// Where every src and href attribute and every CSS url() of the page points
// (escaped text holds no '"', so a name cannot pose as an attribute).
std::vector<std::string> references(const std::string& html) {
  std::vector<std::string> refs;
  for (const std::string attr : {"src=\"", "href=\"", "url("}) {
    for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1))
      refs.push_back(html.substr(at + attr.size(), 12));
  }
  return refs;
}

TEST(Report, HostileNamesStayTextAndNothingPointsOutside) {
  Page r;
  r.title = "suite <1>.txt";
  r.tests = {{"1", "10"}, {"90", "100"}};
  r.standings = true;
  r.entries = {Entry{"<img src=\"http://example.invalid/x.png\">", "", {ok(10, 4, 4), ok(3, 11, 18)}},
               Entry{"<script>alert(1)</script>", "", {failed("Output not numeric"), ok(10, 18, 18)}},
               not_started("\"quoted\" & 'odd'", "exec: <No such file>")};
  std::string html = page(r);
  for (const char* raw : {"<img", "<script", "<1>", "<No such", "\"quoted\""})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("cannot start: exec: &lt;No such file&gt;"), std::string::npos);
  // Only the page's own anchors and its own hatching are referred to.
  std::vector<std::string> refs = references(html);
  EXPECT_FALSE(refs.empty()) << "the anchors of the standings are references too";
  for (const std::string& ref : refs) EXPECT_EQ(ref[0], '#') << ref;
  EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
}

TEST(Report, OneProgramHasNoStandingsTable) {
  Page r;
  r.title = "t";
  r.tests = {{"1", "10"}};
  r.entries = {ran("solo", {6})};
  std::string html = page(r);
  EXPECT_EQ(html.find("id=\"standings\""), std::string::npos);
  EXPECT_NE(html.find("<h1>solo on t</h1>"), std::string::npos);
  EXPECT_NE(html.find("solo, 6 of 10"), std::string::npos);
  // The shortfall is written out beside its picture: 16 of 20, 4 short.
  EXPECT_NE(html.find("16 / 20 (\u22124)"), std::string::npos);
}

// Names in scripts other than Latin take the columns a terminal gives them:
// two for each CJK ideograph and emoji, none for a combining mark.
TEST(Standings, TableLinesUpNamesByTheirWidthOnATerminal) {
  std::ostringstream out;
  print_standings(out,
                  {ran("\u674e\u96f7", {10}), ran("Jose\u0301", {9}), ran("\U0001F680x", {8}),
                   Entry{"\xc2\x9b"
                         "2Jx",
                         "",
                         {ok(7, 17, 20)}}},
                  1);
  EXPECT_EQ(out.str(),
            "Rank  Program  Total   1  Note\n"
            "   1  \u674e\u96f7        10  10\n"
            "   2  Jose\u0301         9   9\n"
            "   3  \U0001F680x          8   8\n"
            "   4   2Jx         7   7\n"
            "Out of 10 (1 test)\n");
}

TEST(Standings, OneTestIsOneTest) {
  EXPECT_EQ(failures_note(Entry{"p", "", {failed("Time limit exceeded")}}), "Time limit exceeded on 1 of 1 test");
}

// A failed test's error output under its row, folded, escaped; each test's
// times and memory; the limits and the date at the top.
TEST(Report, FailedTestsShowTheirErrorOutputFolded) {
  Page r;
  r.title = "t";
  r.tests = {{"1", "10"}, {"7", "10"}, {"2", "10"}};
  r.limits = "time 2 s, CPU 2 s, memory 256 MiB, output 64 MiB, 64 processes";
  r.date = "2026-12-24 17:49 +0000";
  Outcome crashed = failed("Runtime error (exit 1)");
  crashed.failed = true;
  crashed.wall_ms = 31;
  crashed.cpu_ms = 27;
  crashed.peak_kib = 9012;
  crashed.errors = "Traceback (most recent call last):\n  File \"<stdin>\", line 1\nEOFError: <EOF> & more\n";
  Outcome quiet = failed("Runtime error (signal 11, SIGSEGV)");
  quiet.failed = true;
  Outcome fine = ok(10, 4, 4);
  fine.errors = "debug output of a run that went well\n";
  r.entries = {Entry{"p", "", {crashed, fine, quiet}}};
  std::string html = page(r);
  EXPECT_NE(html.find("<p class=\"limits\">Limits of each run: time 2 s, CPU 2 s, memory 256 MiB, output 64 MiB, 64 "
                      "processes.</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"date\">Graded 2026-12-24 17:49 +0000.</p>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"n\">31</td><td class=\"n\">27</td><td class=\"n\">9012</td>"
                      "<td>Runtime error (exit 1)</td>"),
            std::string::npos)
      << html;
  // Folded: a <details> without the open attribute.
  EXPECT_NE(html.find("<details><summary>standard error: <code>EOFError: &lt;EOF&gt; &amp; more</code></summary>"
                      "<pre>Traceback (most recent call last):\n  File &quot;&lt;stdin&gt;&quot;, line 1\n"
                      "EOFError: &lt;EOF&gt; &amp; more\n</pre></details>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<details open"), std::string::npos);
  EXPECT_NE(html.find("nothing on standard error"), std::string::npos);
  EXPECT_EQ(html.find("debug output"), std::string::npos) << "a successful run's error output is not shown";
  EXPECT_EQ(html.find("<stdin>"), std::string::npos);
}

TEST(Report, TheErrorTailIsTheLastLinesWithinItsBound) {
  std::string errors;
  for (int i = 0; i < 1000; i++) errors += "line " + std::to_string(i) + "\n";
  std::string tail = error_tail(errors);
  EXPECT_LE(tail.size(), tail_shown);
  EXPECT_EQ(tail.rfind("line ", 0), 0u) << "it starts at a line's start";
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 999\n");
  EXPECT_EQ(error_tail("short\n"), "short\n");
}

TEST(Report, AnAnswerThatBeatsTheSearchSaysSo) {
  Page r;
  r.title = "t";
  r.tests = {{"1", "10"}};
  r.entries = {Entry{"p", "", {ok(10, 21, 20)}}};
  EXPECT_NE(page(r).find("21 / 20 (+1, beats the search)"), std::string::npos);
}

namespace fs = std::filesystem;

// A folder of programs and things that are not programs.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "contestants-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  void file(const std::string& name, fs::perms perms) {
    std::ofstream(dir / name) << "#!/bin/sh\n";
    fs::permissions(dir / name, perms);
  }
  fs::path dir;
};

// What each program sees: its own folder when it is alone there; a fresh one
// when it shares its folder with another program of the run; a command with
// the file's full path in place of {}.
TEST_F(Folder, EachProgramsWorkingFolderAndCommand) {
  const fs::perms rwx = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
  for (const char* sub : {"alice", "bob", "shared"}) fs::create_directory(dir / sub);
  std::ofstream(dir / "alice" / "sol.py") << "print(1)\n";
  std::ofstream(dir / "bob" / "sol.py") << "print(2)\n";
  std::ofstream(dir / "shared" / "c.py") << "print(3)\n";
  std::ofstream(dir / "shared" / "d.py") << "print(4)\n";
  for (const char* f : {"alice/sol.py", "bob/sol.py", "shared/c.py", "shared/d.py"}) fs::permissions(dir / f, rwx);
  const std::string real = fs::canonical(dir).string();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> workdirs;
    std::vector<std::vector<std::string>> argv;
  } rows[] = {
      {"each alone in its folder",
       {(dir / "alice" / "sol.py").string(), (dir / "bob" / "sol.py").string()},
       {real + "/alice", real + "/bob"},
       {{"python3", real + "/alice/sol.py"}, {"python3", real + "/bob/sol.py"}}},
      {"two named in one folder",
       {(dir / "shared" / "c.py").string(), (dir / "shared" / "d.py").string(), (dir / "alice" / "sol.py").string()},
       {"", "", real + "/alice"},
       {{"python3", real + "/shared/c.py"}, {"python3", real + "/shared/d.py"}, {"python3", real + "/alice/sol.py"}}},
      {"a folder's files share it",
       {(dir / "shared").string()},
       {"", ""},
       {{"python3", real + "/shared/c.py"}, {"python3", real + "/shared/d.py"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Contestants c = contestants(row.args, "python3 {}");
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.list.size(), row.workdirs.size());
    for (std::size_t i = 0; i < c.list.size(); i++) {
      EXPECT_EQ(c.list[i].workdir, row.workdirs[i]) << i;
      EXPECT_EQ(c.list[i].argv, row.argv[i]) << i;
    }
  }
  std::string why;
  EXPECT_EQ(command_words("java  -Xss64m {}", &why), (std::vector<std::string>{"java", "-Xss64m", "{}"}));
  EXPECT_TRUE(command_words("python3", &why).empty());
  EXPECT_EQ(why, "needs {} where the file goes, as in 'python3 {}'");
}

TEST_F(Folder, ItsExecutableFilesAreTheProgramsByName) {
  // Executable for the owner and for others: whoever the programs run as.
  const fs::perms rwx = fs::perms::owner_all | fs::perms::others_exec,
                  rw = fs::perms::owner_read | fs::perms::owner_write;
  file("zeta", rwx);
  file("Alpha", rwx);
  // The execute bit of the class the programs' uid falls in is what exec
  // looks at: the owner's (the test's uid) unless run as root, when the
  // programs run as nobody and only the others' bit counts.
  const bool root = ::geteuid() == 0;
  file("beta", fs::perms::owner_read | fs::perms::others_exec);
  file("gamma", fs::perms::owner_all);
  file("notes.txt", rw);
  file(".hidden", rwx);
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "zeta", dir / "link-to-zeta");
  fs::create_symlink(dir / "notes.txt", dir / "link-to-notes");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  Contestants c = contestants({"first", dir.string(), (dir / "notes.txt").string()});
  EXPECT_EQ(c.error, "");
  std::vector<std::string> names, paths;
  for (const Contestant& k : c.list) {
    names.push_back(k.name);
    paths.push_back(k.path);
  }
  // Byte order: upper case before lower case. A program named outside a
  // folder is taken as given, executable or not, there or not.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "Alpha", root ? "beta" : "gamma", "link-to-zeta", "zeta",
                                             (dir / "notes.txt").string()}));
  EXPECT_EQ(paths[1], (dir / "Alpha").string());
  EXPECT_EQ(paths[0], "first");
}

TEST_F(Folder, OneWithoutProgramsIsAnError) {
  file("readme", fs::perms::owner_read);
  Contestants c = contestants({dir.string()});
  EXPECT_EQ(c.error, "the folder " + dir.string() + " holds no executable file");
}

}  // namespace
}  // namespace grador::suite
