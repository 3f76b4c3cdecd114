// Solutions in C++, Python, Java, Node.js and shell checked as a contestant
// checks them: grade-suite started in the solution's folder, the program
// named as in a shell (a relative path, a runtime found on PATH), as root
// and as an ordinary user (the test, as root, drops to a uid of its own).
// Each language has a good solution and a failing one; the failing one's
// verdict and its error line are what the language's runtime prints for an
// uncaught failure. A language whose runtime or compiler is missing skips,
// saying which.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "suite_run.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

// The system's own folders, as on a fresh machine: the runtimes the tests
// look for and the PATH the runs get.
const std::string system_path = "/usr/local/bin:/usr/bin:/bin";

// The file called name in a folder of system_path, or empty.
std::string on_system_path(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return std::string(dir) + "/" + name;
  return {};
}

struct Language {
  const char* name;
  std::vector<std::string> needs;  // programs on system_path: the compiler, the runtime
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::vector<std::string>> build;  // run in the folder before grading
  std::vector<std::string> good, bad;           // the command lines after --
  std::string bad_verdict, bad_line;            // the failing one's verdict and its error line
  bool big_runtime = false;                     // a JVM, which reserves more address space than it uses
};

void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

// Each failing solution reads a second line that the input lacks.
const Language languages[] = {
    {"Cpp",
     {"g++"},
     {{"sol.cpp",
       "#include <iostream>\nint main() { std::string start, end; std::cin >> start >> end;\n"
       "  std::cout << start << '\\n'; }\n"},
      {"bad.cpp",
       "#include <iostream>\n#include <stdexcept>\n#include <string>\nint main() { std::string line;\n"
       "  std::getline(std::cin, line);\n"
       "  if (!std::getline(std::cin, line)) throw std::runtime_error(\"no second line\"); }\n"}},
     {{"g++", "-O2", "-o", "a.out", "sol.cpp"}, {"g++", "-O2", "-o", "bad", "bad.cpp"}},
     {"./a.out"},
     {"./bad"},
     "Runtime error (signal 6, SIGABRT)",
     "what():  no second line"},
    {"Python",
     {"python3"},
     {{"sol.py", "start, end = input().split()\nprint(start)\n"}, {"bad.py", "first = input()\nsecond = input()\n"}},
     {},
     {"python3", "sol.py"},
     {"python3", "bad.py"},
     "Runtime error (exit 1)",
     "EOFError: EOF when reading a line"},
    {"Java",
     {"javac", "java"},
     {{"Sol.java",
       "import java.util.Scanner;\npublic class Sol {\n  public static void main(String[] args) {\n"
       "    System.out.println(new Scanner(System.in).next());\n  }\n}\n"},
      {"Bad.java",
       "import java.util.Scanner;\npublic class Bad {\n  public static void main(String[] args) {\n"
       "    Scanner in = new Scanner(System.in);\n    in.nextLine();\n    in.nextLine();\n  }\n}\n"}},
     {{"javac", "Sol.java", "Bad.java"}},
     {"java", "Sol"},
     {"java", "Bad"},
     "Runtime error (exit 1)",
     "java.util.NoSuchElementException: No line found",
     true},
    {"Node",
     {"node"},
     {{"sol.js",
       "const lines = require('fs').readFileSync(0, 'utf8').split('\\n');\n"
       "console.log(lines[0].split(' ')[0]);\n"},
      {"bad.js",
       "const lines = require('fs').readFileSync(0, 'utf8').split('\\n');\n"
       "if (!lines[1]) throw new Error('no second line');\n"}},
     {},
     {"node", "sol.js"},
     {"node", "bad.js"},
     "Runtime error (exit 1)",
     "Error: no second line"},
    {"Shell",
     {"sh"},
     {{"sol.sh", "read start end\necho \"$start\"\n"},
      {"bad.sh", "read start end\nread more || { echo \"bad.sh: no second line\" >&2; exit 1; }\n"}},
     {},
     {"sh", "sol.sh"},
     {"sh", "bad.sh"},
     "Runtime error (exit 1)",
     "bad.sh: no second line"},
};

// Whether memory is counted as what a run touches: otherwise the memory
// limit bounds each process's address space, which a JVM's reservations
// pass at the default limit.
bool memory_counted() {
  proc::Outcome help = proc::run(suite_run::suite_exe, {"--help"});
  return help.out.find("--address-space-limit") != std::string::npos;
}

constexpr int ordinary = 60998;  // no account's uid on a usual system

class Languages : public ::testing::TestWithParam<Language> {};

TEST_P(Languages, FromTheirFolderAsRootAndAsAnOrdinaryUser) {
  const Language& l = GetParam();
  for (const std::string& program : l.needs)
    if (on_system_path(program).empty()) GTEST_SKIP() << program << " is not installed";
  if (l.big_runtime && !memory_counted())
    GTEST_SKIP() << "the memory limit bounds each process's address space, which the runtime's reservations pass";
  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  // grade-suite and GRADOR where the ordinary uid reaches them.
  fs::create_directory(dir / "bin");
  for (const std::string& from : {suite_run::suite_exe, suite_run::grador_exe})
    fs::copy_file(from, dir / "bin" / fs::path(from).filename());
  const fs::path folder = dir / "solution";
  fs::create_directory(folder);
  for (const auto& [name, text] : l.files) proc::spit(folder / name, text);
  proc::spit(folder / "tests", "7 10\n");
  for (const std::vector<std::string>& command : l.build) {
    proc::Outcome b =
        proc::run(on_system_path(command[0]), {command.begin() + 1, command.end()}, {}, 120, {folder, system_path});
    ASSERT_EQ(b.status, 0) << b.err;
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
    fs::permissions(
        e.path(),
        e.is_directory() || (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none
            ? shared
            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::vector<int> uids{-1};
  if (::geteuid() == 0) uids.push_back(ordinary);
  for (int uid : uids) {
    SCOPED_TRACE(uid < 0 ? (::geteuid() == 0 ? "as root" : "as the caller") : "as an ordinary user");
    for (bool good : {true, false}) {
      SCOPED_TRACE(good ? "the good solution" : "the failing one");
      std::vector<std::string> a{"--tsv", "--grador", (dir / "bin" / "GRADOR").string(), "tests", "--"};
      const std::vector<std::string>& program = good ? l.good : l.bad;
      a.insert(a.end(), program.begin(), program.end());
      proc::Place place{folder, system_path, uid};
      proc::Outcome r = proc::run((dir / "bin" / "grade-suite").string(), a, {}, 120, place);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
      ASSERT_EQ(rows.size(), 3u) << r.out;
      ASSERT_EQ(rows[1].size(), 13u) << r.out;
      // 7 takes 4 steps (7, 8, 4, 2, 1), the longest in 7..10.
      const std::vector<std::string>& row = rows[1];
      if (good) {
        EXPECT_EQ(row[3], "10") << r.out;
        EXPECT_EQ(row[10], "OK") << r.out;
        EXPECT_EQ(row[12], "") << r.out;
      } else {
        EXPECT_EQ(row[3], "0") << r.out;
        EXPECT_EQ(row[10], l.bad_verdict) << r.out;
        EXPECT_EQ(row[12], l.bad_line) << r.out;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solutions, Languages, ::testing::ValuesIn(languages),
                         [](const ::testing::TestParamInfo<Language>& p) { return std::string(p.param.name); });

// python3 as root finds it on the caller's own PATH: where that is a file
// the run's uid cannot reach (a pyenv shim under /root), the harness names
// the file, the uid and a python3 it can reach, before any test runs.
TEST(Languages, PythonOnTheCallersPath) {
  if (on_system_path("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  proc::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  proc::spit(dir / "sol.py", "print(input().split()[0])\n");
  proc::spit(dir / "tests", "7 10\n");
  proc::Outcome r =
      proc::run(suite_run::suite_exe, {"--tsv", "--grador", suite_run::grador_exe, "tests", "--", "python3", "sol.py"},
                {}, 120, {dir.path(), ""});
  if (r.status == 2) {
    EXPECT_EQ(r.err.rfind("grade-suite: cannot run python3 (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(") as the run's uid (1879048192 + its core): Permission denied: the folder "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; run " + on_system_path("python3") + " instead"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tOK\t0\t\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace grador
