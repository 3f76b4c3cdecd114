// grador-package on the example suite: the files each judge reads, the
// packed validator and checker grading the package's own answers, the input
// validator, and the errors that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf.hpp"
#include "process.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

// These names are preprocessor macros that the build has to define: the three program paths,
// EXAMPLES_DIR and GRADOR_STATIC_BUILD. Without them this file does not compile.
const std::string package_exe = GRADOR_PACKAGE_EXE;
const std::string kattis_exe = GRADOR_KATTIS_EXE;
const std::string cms_exe = GRADOR_CMS_EXE;
const fs::path suite_file = fs::path(EXAMPLES_DIR) / "suite.txt";
// Tests that need a finished package skip themselves when this is false.
// NothingIsWrittenAndTheCauseIsNamed runs in both kinds of build and adapts its rows instead.
constexpr bool static_build = GRADOR_STATIC_BUILD;

// The suite's tests as "Start End", read plainly: every line that is not
// blank and does not start with '#'.
std::vector<std::string> suite_lines() {
  // A suite that cannot be opened gives an empty list, not an error; the caller's check for ten
  // lines turns that into a failure.
  std::ifstream in(suite_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string start, end;
    // start[0] is read only after >> has succeeded, so start is not empty. The numbers are kept as
    // written, leading zeros included, so comparing these lines with the packed .in files works
    // only while the suite itself is in canonical form.
    if ((fields >> start) && start[0] != '#' && (fields >> end)) lines.push_back(start + " " + end);
  }
  return lines;
}

// Every file below root, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  // A set makes the comparison independent of the order in which the directory is walked. Only
  // regular files go in, so an empty folder does not show up.
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) paths.insert(fs::relative(e.path(), root).string());
  return paths;
}

// A test's number in the Kattis package, of ten tests: 01 to 10.
std::string padded(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Looks at the owner's execute bit alone, and at the target if p is a symbolic link.
bool executable(const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; }

// The program alone in an empty folder, run from there with no PATH, as a
// judge host that has nothing of this project runs it.
proc::Outcome run_alone(const fs::path& program, const std::string& name, const std::vector<std::string>& args,
                        const fs::path& input, const proc::TempDir& scratch) {
  // The folder is named after the program and rebuilt on each call, so the loops that run "run" or
  // "checker" ten times get a fresh one each time. Nothing an earlier run left there can help a
  // later one.
  fs::path alone = scratch / ("alone-" + name);
  fs::remove_all(alone);
  fs::create_directory(alone);
  // copy_file refuses an existing target, which the emptied folder rules out, and it carries over
  // the permission bits, so the copy can be executed just as the original can.
  fs::copy_file(program, alone / name);
  // The program starts in its own folder, so a relative path in args would be looked up there.
  // Callers pass paths built from the scratch directory or the package inside it.
  return proc::run((alone / name).string(), args, input, 60, {alone, "/nonexistent"});
}

// GoogleTest builds a new fixture for each TEST_F, so every test packs the suite again into its
// own temporary folder and none depends on another. SetUp does not check the result, so each test
// must assert made.status before it looks at the files. A skip in SetUp also keeps the test body
// from running.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
    // The values are chosen to need work: the title has quotes and a '#', which YAML and TeX treat
    // specially, and "02.50" is not the shortest way to write its number. No front end is named
    // here, so grador-package has to find them itself. The folder out does not exist yet.
    made =
        proc::run(package_exe, {"--samples", "3", "--name", "steps-45", "--title", "Step \"length\" #1", "--time-limit",
                                "02.50", "--memory-limit", "512", suite_file.string(), (dir / "out").string()});
  }
  proc::TempDir dir;
  proc::Outcome made;
  fs::path kattis() const { return dir / "out" / "kattis"; }
  fs::path cms() const { return dir / "out" / "cms"; }
};

TEST_F(Package, LayoutsHoldTheFilesEachJudgeReads) {
  // An assertion rather than an expectation: without a package, the checks below would only pile
  // up errors about missing files.
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const std::vector<std::string> lines = suite_lines();
  // The loops below count to 10 and index lines with n - 1, so a suite of another size has to stop
  // the test here. The expected file names depend on ten tests as well.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(made.out, kattis().string() + ": 10 tests (3 in data/sample, 7 in data/secret)\n" + cms().string() +
                          ": 10 tests (3 public)\n");

  // The whole set is compared further down, so an extra file fails the test just as a missing one
  // does. A file added to the package must be added here too.
  std::set<std::string> want_kattis{"problem.yaml",
                                    ".timelimit",
                                    "problem_statement/problem.en.tex",
                                    "data/testdata.yaml",
                                    "data/sample/testdata.yaml",
                                    "data/secret/testdata.yaml",
                                    "input_validators/range/build",
                                    "input_validators/range/run",
                                    "output_validators/grador/build",
                                    "output_validators/grador/run"};
  std::set<std::string> want_cms{"task.yaml", "check/checker", "statement/statement.pdf"};
  // Kattis names count from 1 with padding, CMS names from 0 without. Test 4, the first one after
  // the three samples, is data/secret/04.in for Kattis and input/input3.txt for CMS.
  for (int n = 1; n <= 10; n++) {
    std::string group = n <= 3 ? "data/sample/" : "data/secret/";
    want_kattis.insert(group + padded(n) + ".in");
    want_kattis.insert(group + padded(n) + ".ans");
    want_cms.insert("input/input" + std::to_string(n - 1) + ".txt");
    want_cms.insert("output/output" + std::to_string(n - 1) + ".txt");
  }
  EXPECT_EQ(tree(kattis()), want_kattis);
  EXPECT_EQ(tree(cms()), want_cms);

  // The quotes in the title come out escaped inside a YAML string. No --uuid was given, so the
  // uuid is derived from the name alone: it is the same on every run, and changing "steps-45" in
  // SetUp means computing a new one for this text.
  EXPECT_EQ(proc::slurp(kattis() / "problem.yaml"),
            "name: \"Step \\\"length\\\" #1\"\n"
            // uuid.uuid5(uuid.NAMESPACE_URL, "urn:grador:problem:steps-45"), by Python
            "uuid: d4cbce1e-341d-5849-b833-b4836dcaa4b8\n"
            "license: \"public domain\"\n"
            "type: scoring\n"
            "validation: custom score\n"
            "limits:\n"
            "  memory: 512\n");
  // "02.50" loses its leading and trailing zero. task.yaml below must show the same 2.5.
  EXPECT_EQ(proc::slurp(kattis() / ".timelimit"), "2.5\n");
  for (const char* group : {"data", "data/sample", "data/secret"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(proc::slurp(kattis() / group / "testdata.yaml"), "on_reject: continue\ngrader_flags: sum\n");
  }
  // TeX needs the '#' escaped, while the quotes stay as they are. The doubled backslashes belong
  // to the C++ literal; the file holds single ones.
  EXPECT_NE(proc::slurp(kattis() / "problem_statement/problem.en.tex").find("\\problemname{Step \"length\" \\#1}"),
            std::string::npos);
  // public_testcases lists the samples by their CMS numbers, so three samples are 0, 1 and 2.
  // total_value is 100, ten points for each of the ten tests.
  EXPECT_EQ(proc::slurp(cms() / "task.yaml"),
            "name: \"steps-45\"\n"
            "title: \"Step \\\"length\\\" #1\"\n"
            "time_limit: 2.5\n"
            "memory_limit: 512\n"
            "n_input: 10\n"
            "infile: ''\n"
            "outfile: ''\n"
            "public_testcases: \"0, 1, 2\"\n"
            "total_value: 100\n"
            "primary_language: en\n"
            "token_mode: disabled\n");

  // The same tests, in the suite's order, with the same answer in both.
  for (std::size_t n = 1; n <= 10; n++) {
    SCOPED_TRACE(n);
    // Splitting the tests over two folders does not restart the numbering: test 3 is
    // data/sample/03 and test 4 is data/secret/04.
    fs::path stem = kattis() / (n <= 3 ? "data/sample" : "data/secret") / padded(static_cast<int>(n));
    EXPECT_EQ(proc::slurp(stem.string() + ".in"), lines[n - 1] + "\n");
    EXPECT_EQ(proc::slurp(cms() / ("input/input" + std::to_string(n - 1) + ".txt")), lines[n - 1] + "\n");
    // The answers are compared with each other, not with a fixed value. Whether they are right is
    // left to the packed validator in EachAnswerScoresTenWithThePackedValidator.
    EXPECT_EQ(proc::slurp(cms() / ("output/output" + std::to_string(n - 1) + ".txt")),
              proc::slurp(stem.string() + ".ans"));
  }
  for (const fs::path& p : {kattis() / "input_validators/range/build", kattis() / "input_validators/range/run",
                            kattis() / "output_validators/grador/build", kattis() / "output_validators/grador/run",
                            cms() / "check/checker"})
    EXPECT_TRUE(executable(p)) << p;
}

// The judges run build, then run: build must succeed without a compiler.
TEST_F(Package, BuildScriptsSucceedAlone) {
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* v : {"input_validators/range", "output_validators/grador"}) {
    SCOPED_TRACE(v);
    // Only build is copied into the empty folder, so it fails here if it relies on the run file
    // beside it or on a tool found through PATH.
    proc::Outcome r = run_alone(kattis() / v / "build", "build", {}, {}, dir);
    EXPECT_EQ(r.status, 0);
  }
}

// problemtools requires every .ans to be an accepted output: the packed
// validator, alone on a bare folder, gives each the full score.
TEST_F(Package, EachAnswerScoresTenWithThePackedValidator) {
  ASSERT_EQ(made.status, 0) << made.err;
  for (int n = 1; n <= 10; n++) {
    SCOPED_TRACE(n);
    fs::path stem = kattis() / (n <= 3 ? "data/sample" : "data/secret") / padded(static_cast<int>(n));
    fs::path feedback = dir / "feedback";
    // The folder is emptied for every test; otherwise a score.txt from the test before could pass
    // for this one's.
    fs::remove_all(feedback);
    fs::create_directory(feedback);
    // The .ans file is passed twice: as the judge's answer among the arguments and as the
    // submission's output on standard input, where a Kattis output validator reads it.
    proc::Outcome r = run_alone(kattis() / "output_validators/grador/run", "run",
                                {stem.string() + ".in", stem.string() + ".ans", feedback.string() + "/"},
                                stem.string() + ".ans", dir);
    // In the Kattis format a validator exits with 42 to accept and 43 to reject, so 0 would not
    // count as success here.
    EXPECT_EQ(r.status, 42) << r.err;
    EXPECT_EQ(proc::slurp(feedback / "score.txt"), "10.0\n");

    // CMS runs ./checker input.txt correct_output.txt output.txt [kind].
    fs::path out = cms() / ("output/output" + std::to_string(n - 1) + ".txt");
    // The answer file stands both as the correct output and as the contestant's output.
    r = run_alone(cms() / "check/checker", "checker",
                  {(cms() / ("input/input" + std::to_string(n - 1) + ".txt")).string(), out.string(), out.string()}, {},
                  dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // CMS reads the score as a fraction from standard output, so 1.0 here is the same full mark as
    // 10.0 in score.txt.
    EXPECT_EQ(r.out, "1.0\n");
    // The first 18 characters are "translate:success" and its line feed, which CMS replaces with
    // its own translated message. The 19th shows that a second line follows and begins with A; the
    // rest of that line is left open.
    EXPECT_EQ(r.err.substr(0, 19), "translate:success\nA");
  }
}

// A statically linked program needs no loader: its ELF headers name none.
TEST_F(Package, ValidatorAndCheckerAreStatic) {
  ASSERT_EQ(made.status, 0) << made.err;
  for (const fs::path& p : {kattis() / "output_validators/grador/run", cms() / "check/checker"}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(has_interpreter(p.string()));
  }
}

// The statement stub is a PDF (its structure is checked in-process) that
// names the task.
TEST_F(Package, StatementIsAPdfStub) {
  ASSERT_EQ(made.status, 0) << made.err;
  std::string pdf = proc::slurp(cms() / "statement/statement.pdf");
  // The header is 9 bytes and the trailer 6, so 15 is the least that holds both without overlap.
  // It also keeps pdf.size() - 6 from wrapping around on a short file.
  ASSERT_GE(pdf.size(), 15u);
  EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  // Tj is the PDF operator that shows a string. Finding it in the raw bytes means the page's
  // content has to be stored uncompressed.
  EXPECT_NE(pdf.find("(Step \"length\" #1) Tj"), std::string::npos);
}

// The input validator takes every .in, and exactly the ranges GRADOR takes
// with Start at most End in canonical form, as one line: digits without
// leading zeros, a space, digits, a line feed.
TEST_F(Package, InputValidator) {
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path validator = kattis() / "input_validators/range/run";
  // The walk covers data/sample and data/secret together; the .ans and testdata.yaml files are
  // passed over by their extension.
  for (const auto& e : fs::recursive_directory_iterator(kattis() / "data")) {
    if (e.path().extension() != ".in") continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(proc::run(validator.string(), {}, e.path()).status, 42);
  }
  // 45 digits is the longest number accepted. Such values fit no built-in integer type, which is
  // why the rows below test order both for equal and for different lengths.
  const std::string nines(45, '9');
  struct Row {
    std::string name, input;
    int status;
    std::string reason;  // on standard error, for 43
  };
  const std::string one_line = "expected one line: Start, one space, End, a line feed\n";
  // Several rows fix which complaint comes first. "000 10" is reported for its leading zero, not
  // for being 0, and "1 0" as Start above End, since there is no message of its own for End 0. "99
  // 100" must pass although '9' sorts after '1' as text. The NUL row gives its length of 6,
  // because a string built from a plain literal would end at the NUL. At the limit, 4093 zeros and
  // the 4 bytes of "1 2\n" make 4097.
  const Row rows[] = {
      {"smallest", "1 1\n", 42, ""},
      {"45 digits", nines + " " + nines + "\n", 42, ""},
      {"equal lengths in order", "123 124\n", 42, ""},
      {"shorter Start", "99 100\n", 42, ""},
      {"a leading zero in Start", "01 10\n", 43, "Start has a leading zero\n"},
      {"leading zeros in both", "0001 010\n", 43, "Start has a leading zero\n"},
      {"a leading zero in End", "1 010\n", 43, "End has a leading zero\n"},
      {"45 significant digits after zeros", "1 000" + nines + "\n", 43, "End has a leading zero\n"},
      {"Start 0", "0 10\n", 43, "Start is 0\n"},
      {"Start 0 with zeros", "000 10\n", 43, "Start has a leading zero\n"},
      {"End 0", "1 0\n", 43, "Start is above End\n"},
      {"Start above End, equal lengths", "124 123\n", 43, "Start is above End\n"},
      {"Start above End, longer", "1000 999\n", 43, "Start is above End\n"},
      {"46 digits", "1 1" + nines + "\n", 43, "a number has more than 45 digits\n"},
      {"no line feed", "1 10", 43, one_line},
      {"two spaces", "1  10\n", 43, one_line},
      {"a leading space", " 1 10\n", 43, one_line},
      {"a second line", "1 10\n\n", 43, one_line},
      {"carriage return", "1 10\r\n", 43, one_line},
      {"one number", "1\n", 43, one_line},
      {"three numbers", "1 10 11\n", 43, one_line},
      {"empty", "", 43, one_line},
      {"not digits", "1 1x\n", 43, one_line},
      {"a sign", "+1 10\n", 43, one_line},
      {"a NUL byte", std::string("1\0 10\n", 6), 43, one_line},
      // It reads no more than a TESTS line of 4096 bytes and its line feed.
      {"4097 bytes", std::string(4093, '0') + "1 2\n", 43, "Start has a leading zero\n"},
      {"one byte more", std::string(4094, '0') + "1 2\n", 43, "the input is longer than 4097 bytes\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    proc::spit(dir / "in", row.input);
    proc::Outcome r = proc::run(validator.string(), {}, dir / "in");
    EXPECT_EQ(r.status, row.status) << r.err;
    // The whole of standard error is compared, so an accepted input must leave it empty.
    EXPECT_EQ(r.err, row.reason);
  }
}

// There is no skip for a build that is not static: most of these errors are expected before
// linkage matters, and the rows that do depend on it are handled one by one.
TEST(PackageErrors, NothingIsWrittenAndTheCauseIsNamed) {
  proc::TempDir dir;
  proc::spit(dir / "comments", "# nothing\n\n");
  proc::spit(dir / "reversed", "1 10\n# next\n20 10\n");
  proc::spit(dir / "bad", "1 10\n1 x\n");
  // The literal is split because a hex escape takes in every hex digit after it: "\xBF1" would be
  // read as one escape. "bad\xff" and "byte" are split for the same reason, as b is a hex digit.
  proc::spit(dir / "bom",
             "\xEF\xBB\xBF"
             "1 10\n");
  // Two tests at ten points each make 20 the full score, which the --partial rows rely on, and
  // make --samples 3 one too many.
  proc::spit(dir / "two", "1 10\n8 19\n");
  proc::spit(dir / "script", "#!/bin/sh\n");
  // The script is made executable so that its format, not a missing permission, is the reason it
  // is refused.
  fs::permissions(dir / "script", fs::perms(0755));
  proc::spit(dir / "a.py", "print(1)\n");
  fs::create_directory(dir / "other");
  proc::spit(dir / "other" / "a.py", "print(2)\n");
  const std::string out = (dir / "out").string();
  // The loop below also searches for these two strings to see whether a row brings its own front
  // end.
  const std::string kattis = "--grador-kattis", cms = "--grador-cms";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err_begins;
    bool needs_static = false;  // passes this build's grador-kattis, which must then be static
  };
  // Status 2 goes with a bad option or a bad TESTS file, status 1 with a front end that cannot be
  // packed. The byte in the title message counts from 1, so the one after "bad" is byte 4. The
  // partial range 10-20 is refused because its upper end equals the full 20. The row with /bin/sh
  // expects the host's shell to be dynamically linked.
  std::vector<Row> rows = {
      {"no tests",
       {(dir / "comments").string(), out},
       2,
       "grador-package: " + (dir / "comments").string() + ": no tests"},
      {"Start above End",
       {(dir / "reversed").string(), out},
       2,
       "grador-package: " + (dir / "reversed").string() + ": line 3: Start is above End\n"},
      {"malformed line", {(dir / "bad").string(), out}, 2, "grador-package: " + (dir / "bad").string() + ": line 2: "},
      // The reader grade-suite uses, with its every rule.
      {"byte-order mark",
       {(dir / "bom").string(), out},
       2,
       "grador-package: " + (dir / "bom").string() + ": line 1: starts with a UTF-8 byte-order mark"},
      {"missing TESTS", {(dir / "none").string(), out}, 2, "grador-package: cannot read " + (dir / "none").string()},
      {"more samples than tests",
       {"--samples", "3", (dir / "two").string(), out},
       2,
       "grador-package: --samples 3 is more than the 2 tests\n"},
      {"name CMS would refuse", {"--name", "a b", (dir / "two").string(), out}, 2, "grador-package: --name takes"},
      {"time limit 0", {"--time-limit", "0.0", (dir / "two").string(), out}, 2, "grador-package: --time-limit takes"},
      {"time limit with exponent",
       {"--time-limit", "1e3", (dir / "two").string(), out},
       2,
       "grador-package: --time-limit takes"},
      {"memory limit 0", {"--memory-limit=0", (dir / "two").string(), out}, 2, "grador-package: --memory-limit takes"},
      {"title not UTF-8",
       {"--title",
        "bad\xff"
        "byte",
        (dir / "two").string(), out},
       2,
       "grador-package: --title takes UTF-8 text; this one is not valid UTF-8: byte 4 (0xFF) does not start a valid "
       "sequence\n"},
      {"empty title",
       {"--title=", (dir / "two").string(), out},
       2,
       "grador-package: --title takes UTF-8 text; this one is empty\n"},
      {"uuid without dashes",
       {"--uuid", "123e4567e89b42d3a456426614174000", (dir / "two").string(), out},
       2,
       "grador-package: --uuid takes a UUID such as 123e4567-e89b-42d3-a456-426614174000, not "
       "'123e4567e89b42d3a456426614174000'\n"},
      {"unknown license",
       {"--license", "mit", (dir / "two").string(), out},
       2,
       "grador-package: --license takes unknown, public domain, cc0, cc by, cc by-sa, educational or permission, not "
       "'mit'\n"},
      {"a license without its rights owner",
       {"--license", "cc by", (dir / "two").string(), out},
       2,
       "grador-package: --license cc by needs --rights-owner\n"},
      {"a rights owner of the public domain",
       {"--rights-owner", "Me", (dir / "two").string(), out},
       2,
       "grador-package: --rights-owner: a problem in the public domain has no rights owner\n"},
      {"unknown option", {"--multiplier", "1", (dir / "two").string(), out}, 2, "grador-package: unknown option"},
      // Two tests: 20 is the full score.
      {"a submission in no judge's language",
       {"--accepted", (dir / "two").string(), (dir / "two").string(), out},
       2,
       "grador-package: --accepted '" + (dir / "two").string() + "': no language the judges know"},
      {"a submission that is not there",
       {"--accepted", (dir / "none.py").string(), (dir / "two").string(), out},
       2,
       "grador-package: --accepted '" + (dir / "none.py").string() + "' is no file\n"},
      {"a partial range upside down",
       {"--partial", "9-3:" + (dir / "a.py").string(), (dir / "two").string(), out},
       2,
       "grador-package: --partial takes a range of whole numbers LOW-HIGH, LOW at most HIGH, not '9-3'\n"},
      {"a partial range without its file",
       {"--partial", "3-9", (dir / "two").string(), out},
       2,
       "grador-package: --partial takes LOW-HIGH:FILE (20-60:largest-odd.py), not '3-9'\n"},
      {"a partial one that may score the full score",
       {"--partial", "10-20:" + (dir / "a.py").string(), (dir / "two").string(), out},
       2,
       "grador-package: --partial 10-20:" + (dir / "a.py").string() +
           ": a partial submission scores below the full 20\n"},
      {"two submissions of one name",
       {"--accepted", (dir / "a.py").string(), "--accepted", (dir / "other" / "a.py").string(), (dir / "two").string(),
        out},
       2,
       "grador-package: --accepted " + (dir / "other" / "a.py").string() +
           ": another submission of the folder is called a.py\n"},
      {"no OUTDIR", {(dir / "two").string()}, 2, "grador-package: expected TESTS and OUTDIR\n"},
      {"a dynamically linked validator",
       {kattis, "/bin/sh", (dir / "two").string(), out},
       1,
       "grador-package: /bin/sh cannot go into a package: dynamically linked"},
      {"a script as the checker",
       {cms, (dir / "script").string(), (dir / "two").string(), out},
       1,
       "grador-package: " + (dir / "script").string() + " cannot go into a package: not a 64-bit ELF program\n",
       true},
      {"a checker that is not there",
       {cms, (dir / "none").string(), (dir / "two").string(), out},
       1,
       "grador-package: cannot run grador-cms at " + (dir / "none").string() + "\n"},
  };
  // In such a build even a correct call must fail, so this row names no front end and gets the
  // ones of this build from the loop. The message names the Kattis one, as that is the first to be
  // refused.
  if (!static_build)
    rows.push_back({"front ends of a build without GRADOR_STATIC",
                    {(dir / "two").string(), out},
                    1,
                    "grador-package: " + kattis_exe + " cannot go into a package: dynamically linked"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without static linking, the Kattis front end would be refused before the row's own checker
    // was looked at, and the message would be a different one.
    if (row.needs_static && !static_build) continue;
    std::vector<std::string> args = row.args;
    // The front ends of this build, unless the row names its own.
    if (std::find(args.begin(), args.end(), kattis) == args.end()) args.insert(args.begin(), {kattis, kattis_exe});
    // The options go in front, so TESTS and OUTDIR stay last. args is a copy, so the row itself is
    // unchanged.
    if (std::find(args.begin(), args.end(), cms) == args.end()) args.insert(args.begin(), {cms, cms_exe});
    proc::Outcome r = proc::run(package_exe, args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared, because some rows leave out the details that end the
    // message. If err is shorter than the expected text, the comparison simply fails.
    EXPECT_EQ(r.err.substr(0, row.err_begins.size()), row.err_begins);
    // The rows share one out folder, so a package left behind by one row would make the rows after
    // it fail too.
    EXPECT_FALSE(fs::exists(dir / "out" / "kattis"));
    EXPECT_FALSE(fs::exists(dir / "out" / "cms"));
  }
}

// Example submissions go into the Kattis package as they are, in the
// folders problemtools checks, with the totals each must score: the full
// one for an accepted submission (10 a test), the range given for a partial
// one.
TEST(PackageSubmissions, GoWhereProblemtoolsChecksThem) {
  if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
  proc::TempDir dir;
  const fs::path sources = fs::path(EXAMPLES_DIR) / "sources";
  // Three tests make the full score 30, so 29 in the second --partial below is the highest upper
  // end a partial submission may have.
  proc::spit(dir / "three", "1 10\n8 19\n90 100\n");
  // --samples is left out, so the "1 in data/sample" expected below is the default.
  proc::Outcome r = proc::run(
      package_exe,
      {"--grador-kattis", kattis_exe, "--grador-cms", cms_exe, "--accepted", (sources / "first-thousand.py").string(),
       "--partial", "5-25:" + (sources / "naive.py").string(), "--partial", "0-29:" + (sources / "end.py").string(),
       (dir / "three").string(), (dir / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the first line is compared, the one about the Kattis package.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            (dir / "out" / "kattis").string() +
                ": 3 tests (1 in data/sample, 2 in data/secret), 1 accepted and 2 partially accepted submissions");
  const fs::path subs = dir / "out" / "kattis" / "submissions";
  EXPECT_EQ(proc::slurp(subs / "accepted" / "first-thousand.py"), proc::slurp(sources / "first-thousand.py"));
  EXPECT_EQ(proc::slurp(subs / "partially_accepted" / "naive.py"), proc::slurp(sources / "naive.py"));
  EXPECT_EQ(proc::slurp(subs / "partially_accepted" / "end.py"), proc::slurp(sources / "end.py"));
  // An accepted submission gets a single score, the full 30; a partial one gets its range as a
  // list. Both permit AC, since in a scoring problem the points tell them apart, not the verdict.
  EXPECT_EQ(proc::slurp(subs / "submissions.yaml"),
            "# The score each example submission must get, out of 30.\n"
            "\"accepted/first-thousand.py\":\n  permitted: [AC]\n  score: 30\n"
            "\"partially_accepted/naive.py\":\n  permitted: [AC]\n  score: [5, 25]\n"
            "\"partially_accepted/end.py\":\n  permitted: [AC]\n  score: [0, 29]\n");
  // The CMS task has no such folder.
  EXPECT_FALSE(fs::exists(dir / "out" / "cms" / "submissions"));
}

TEST(PackageErrors, AnExistingPackageIsLeftAlone) {
  if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
  proc::TempDir dir;
  proc::spit(dir / "two", "1 10\n8 19\n");
  // Only the cms folder exists beforehand, yet kattis must not appear either: both targets have to
  // be checked before anything is written.
  fs::create_directories(dir / "out" / "cms");
  proc::spit(dir / "out" / "cms" / "mine", "keep\n");
  proc::Outcome r = proc::run(package_exe, {(dir / "two").string(), (dir / "out").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "grador-package: " + (dir / "out" / "cms").string() + " exists: remove it or choose another OUTDIR\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "kattis"));
  // With the whole tree compared, the user's file must still be there and nothing may have been
  // added beside it.
  EXPECT_EQ(tree(dir / "out"), std::set<std::string>{"cms/mine"});
}

// A summary that cannot be written is a failure, and the packages go with it.
TEST(PackageErrors, FullStandardOutputLeavesNothing) {
  if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  proc::TempDir dir;
  proc::spit(dir / "two", "1 10\n8 19\n");
  // On Linux every write to /dev/full fails as if the disk were full. Only standard output goes
  // there, so the error message can still be read from standard error.
  proc::Outcome r = proc::run(package_exe, {(dir / "two").string(), (dir / "out").string()}, {}, 60, {}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "grador-package: cannot write to standard output: No space left on device\n");
  // is_empty throws if the path is missing, so out itself has to remain, with both packages
  // removed from it.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The tests' lines in canonical form whatever the suite wrote (no leading
// zeros, one space); Kattis's names padded to the count's width, CMS's as
// its loader reads them; the uuid, license and rights owner given.
TEST(PackageInput, CanonicalLinesAndPaddedNames) {
  if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
  // The sizes sit on both sides of a change in width: 9 tests need one digit, 10 need two and 100
  // need three.
  const struct {
    const char* name;
    std::size_t tests;
    std::string first, last;  // the first and the last .in of data/secret
  } rows[] = {
      {"9 tests", 9, "1", "9"},
      {"10 tests", 10, "01", "10"},
      {"100 tests", 100, "001", "100"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    proc::TempDir dir;
    // The first test is written with leading zeros, a tab and several spaces, and must be packed
    // as "7 10".
    std::string suite = "# leading zeros and spaces\n007\t  0010\n";
    // Adds the other tests - 1 lines. For 9 tests these are "1 2" to "1 9", which with the line
    // above makes 9.
    for (std::size_t i = 1; i < row.tests; i++) suite += "1 " + std::to_string(i + 1) + "\n";
    proc::spit(dir / "tests", suite);
    // The uuid is given in capitals and expected in lower case below. With --samples=0 every test
    // lands in data/secret, so that folder alone can be counted.
    proc::Outcome r =
        proc::run(package_exe, {"--samples=0", "--uuid", "123E4567-E89B-42D3-A456-426614174000", "--license", "cc by",
                                "--rights-owner", "The \"jury\"", (dir / "tests").string(), (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> ins;
    for (const auto& e : fs::directory_iterator(dir / "out/kattis/data/secret"))
      if (e.path().extension() == ".in") ins.insert(e.path().stem().string());
    // This has to be an assertion: begin and rbegin of an empty set must not be dereferenced.
    ASSERT_EQ(ins.size(), row.tests);
    // The set sorts names as text, which matches the order of the numbers only when they are
    // padded. Unpadded, the last of ten names would be "9" and not "10".
    EXPECT_EQ(*ins.begin(), row.first);
    EXPECT_EQ(*ins.rbegin(), row.last);
    EXPECT_EQ(proc::slurp(dir / "out/kattis/data/secret" / (row.first + ".in")), "7 10\n");
    EXPECT_EQ(proc::slurp(dir / "out/cms/input/input0.txt"), "7 10\n");
    // CMS numbers start at 0 and are not padded, so the last of 100 tests is input99.txt.
    EXPECT_TRUE(fs::exists(dir / "out/cms/input" / ("input" + std::to_string(row.tests - 1) + ".txt")));
    // The packed validator refuses leading zeros and double spaces, so its 42 confirms that the
    // line was rewritten.
    EXPECT_EQ(proc::run((dir / "out/kattis/input_validators/range/run").string(), {},
                        dir / "out/kattis/data/secret" / (row.first + ".in"))
                  .status,
              42);
    const std::string yaml = proc::slurp(dir / "out/kattis/problem.yaml");
    // One search over several lines checks the order too: rights_owner has to stand between
    // license and type.
    EXPECT_NE(yaml.find("\nuuid: 123e4567-e89b-42d3-a456-426614174000\nlicense: \"cc by\"\nrights_owner: \"The "
                        "\\\"jury\\\"\"\ntype: scoring\n"),
              std::string::npos)
        << yaml;
  }
}

// "-" reads the suite from standard input, as grade-suite does.
TEST(PackageInput, TestsFromStandardInput) {
  if (!static_build) GTEST_SKIP() << "the front ends of this build are not statically linked (GRADOR_STATIC=OFF)";
  proc::TempDir dir;
  proc::spit(dir / "two", "1 10\n8 19\n");
  // The last argument feeds the file to standard input, so its path does not appear on the command
  // line.
  proc::Outcome r = proc::run(package_exe, {"--samples", "0", "-", (dir / "out").string()}, dir / "two");
  ASSERT_EQ(r.status, 0) << r.err;
  // In 1..10 the longest step length is 4 (7 and 10), in 8..19 it is 6 (13
  // and 19), by hand.
  const std::set<std::string> best1{"7\n", "10\n"}, best2{"13\n", "19\n"};
  EXPECT_EQ(proc::slurp(dir / "out/kattis/data/secret/1.in"), "1 10\n");
  // Two numbers tie for the longest in each range, and either is accepted, so the test does not
  // depend on how the tie is broken.
  EXPECT_EQ(best1.count(proc::slurp(dir / "out/kattis/data/secret/1.ans")), 1u);
  EXPECT_EQ(proc::slurp(dir / "out/kattis/data/secret/2.in"), "8 19\n");
  EXPECT_EQ(best2.count(proc::slurp(dir / "out/kattis/data/secret/2.ans")), 1u);
  // With --samples 0 there is no sample test, and CMS gets an empty list of public ones.
  EXPECT_FALSE(fs::exists(dir / "out/kattis/data/sample/1.in"));
  EXPECT_NE(proc::slurp(dir / "out/cms/task.yaml").find("public_testcases: \"\"\n"), std::string::npos);
}

}  // namespace
}  // namespace grador
