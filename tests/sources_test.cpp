// Sources graded as the judges grade them: grade-suite compiles each in the
// sandbox by its language's entry and runs what it made. Every solution
// answers Start: on 7..10 that is 7, whose 4 steps (7, 8, 4, 2, 1) are the
// longest there (10 takes 4 too, 8 and 9 take 3 and 2), so it scores 10; on
// 7..9 an answer of 9 takes 2 steps, 2 shorter than 7's 4. A language whose
// compiler or runtime is missing skips, saying which.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "suite_run.hpp"

namespace grador {
namespace {

namespace fs = std::filesystem;

const std::string system_path = "/usr/local/bin:/usr/bin:/bin";

std::string on_system_path(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return std::string(dir) + "/" + name;
  return {};
}

constexpr int ordinary = 60998;  // no account's uid on a usual system

const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;

struct Source {
  const char* name;
  const char* file;
  const char* text;
  std::vector<std::string> needs;  // on system_path
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

const Source sources[] = {
    {"C",
     "sol.c",
     "#include <stdio.h>\nint main(void) { char s[64], e[64];\n  if (scanf(\"%63s %63s\", s, e) != 2) return 1;\n"
     "  puts(s); return 0; }\n",
     {"gcc"}},
    {"Cpp",
     "sol.cpp",
     "#include <iostream>\n#include <string>\nint main() { std::string s, e; std::cin >> s >> e;\n"
     "  std::cout << s << '\\n'; }\n",
     {"g++"}},
    {"Python", "sol.py", "start, end = input().split()\nprint(start)\n", {"python3"}},
    {"Java",
     "Sol.java",
     "import java.util.Scanner;\npublic class Sol {\n  public static void main(String[] args) {\n"
     "    System.out.println(new Scanner(System.in).next());\n  }\n}\n",
     {"javac", "java"}},
    {"JavaScript", "sol.js", "console.log(require('fs').readFileSync(0, 'utf8').split(' ')[0]);\n", {"node"}},
    {"Rust",
     "sol.rs",
     "use std::io::Read;\nfn main() { let mut s = String::new(); std::io::stdin().read_to_string(&mut s).unwrap();\n"
     "  println!(\"{}\", s.split_whitespace().next().unwrap()); }\n",
     {"rustc"}},
    {"Go",
     "sol.go",
     "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tvar s, e string\n\tfmt.Scan(&s, &e)\n\tfmt.Println(s)\n}\n",
     {"go"}},
};

// A world-readable folder with grade-suite and GRADOR in bin/, where an
// ordinary uid reaches them, and a compile cache each uid may write.
struct Bench {
  proc::TempDir dir;
  fs::path suite, grador;
  Bench() {
    fs::permissions(dir.path(), shared);
    fs::create_directory(dir / "bin");
    for (const std::string& from : {suite_run::suite_exe, suite_run::grador_exe})
      fs::copy_file(from, dir / "bin" / fs::path(from).filename());
    suite = dir / "bin" / "grade-suite";
    grador = dir / "bin" / "GRADOR";
  }
  // The folder "solution", made, holding a TESTS file of tests.
  fs::path solution(const std::string& tests) {
    const fs::path folder = dir / "solution";
    fs::create_directory(folder);
    proc::spit(folder / "tests", tests);
    return folder;
  }
  // The cache folder of uid (-1: the test's own), made and given to it.
  fs::path cache(int uid) {
    fs::path c = dir / ("cache" + std::to_string(uid));
    fs::create_directories(c);
    if (uid >= 0 && ::chown(c.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0) std::abort();
    return c;
  }
  // grade-suite run in folder with the cache of uid.
  proc::Outcome grade(const fs::path& folder, std::vector<std::string> args, int uid = -1,
                      const std::string& path_env = system_path) {
    ::setenv("XDG_CACHE_HOME", cache(uid).c_str(), 1);
    std::vector<std::string> a{"--grador", grador.string()};
    a.insert(a.end(), args.begin(), args.end());
    proc::Outcome r = proc::run(suite.string(), a, {}, 180, {folder, path_env, uid});
    ::unsetenv("XDG_CACHE_HOME");
    return r;
  }
};

// Every file of the folder readable by every uid, folders open.
void share(const fs::path& folder) {
  fs::permissions(folder, shared);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    fs::permissions(e.path(), e.is_directory() ? shared
                                               : fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read | fs::perms::others_read);
}

// A languages file of one language, "probe", for the files *.probe: its
// compile command as given (the YAML single-quoted: a quote in it doubled),
// its program the compile's {binary}.
std::string probe_language(const std::string& compile) {
  return "probe:\n  name: 'Probe'\n  priority: 5\n  files: '*.probe'\n  compile: '" + compile +
         "'\n  run: '{binary}'\n";
}

class Sources : public ::testing::TestWithParam<Source> {};

TEST_P(Sources, CompiledFromTheirFolderAsRootAndAsAnOrdinaryUser) {
  const Source& s = GetParam();
  for (const std::string& program : s.needs)
    if (on_system_path(program).empty()) GTEST_SKIP() << program << " is not installed";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n7 9\n");
  proc::spit(folder / s.file, s.text);
  share(folder);
  std::vector<int> uids{-1};
  if (::geteuid() == 0) uids.push_back(ordinary);
  for (int uid : uids) {
    SCOPED_TRACE(uid < 0 ? "as the caller" : "as an ordinary user");
    // Compiled the first time, taken from the cache the second.
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round == 0 ? "compiled" : "cached");
      proc::Outcome r = setup.grade(folder, {"--tsv", "tests", "--", s.file}, uid);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, unfiltered);
      std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
      ASSERT_EQ(rows.size(), 4u) << r.out;
      ASSERT_EQ(rows[1].size(), 13u) << r.out;
      EXPECT_EQ(rows[1][3], "10") << r.out;
      EXPECT_EQ(rows[1][4], "4") << r.out;
      EXPECT_EQ(rows[1][10], "OK") << r.out;
      EXPECT_EQ(rows[2][4], "4") << r.out;
      EXPECT_EQ(rows[2][11], "0") << r.out;
    }
  }
  // Nothing was written beside the source.
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{s.file, "tests"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, Sources, ::testing::ValuesIn(sources),
                         [](const ::testing::TestParamInfo<Source>& p) { return std::string(p.param.name); });

bool have(const char* program) { return !on_system_path(program).empty(); }

// A source that does not compile scores 0 on every test, with the
// compiler's first error line as its verdict; the whole message is kept,
// with no path of the harness's in it. The compiler sees only the source:
// no other file of its folder, no host file elsewhere; and a read without
// end stops at the compile's limit.
TEST(Sources, CompilationErrors) {
  if (!have("g++")) GTEST_SKIP() << "g++ is not installed";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n7 9\n");
  proc::spit(folder / "bad.cpp", "int main() { return x; }\n");
  proc::spit(folder / "helper.h", "int helper() { return 1; }\n");
  proc::spit(folder / "beside.cpp", "#include \"helper.h\"\nint main() { return helper(); }\n");
  proc::spit(folder / "shadow.cpp", "#include \"/etc/shadow\"\nint main() {}\n");
  proc::spit(folder / "zero.cpp", "#include \"/dev/zero\"\nint main() {}\n");
  share(folder);
  struct Row {
    const char* file;
    std::string verdict;  // its start
    std::string message;  // a part of compile.err
  } cases[] = {
      // x is the 21st character of the line.
      {"bad.cpp", "Compilation error: bad.cpp:1:21: error: ", "bad.cpp:1:21: error: "},
      {"beside.cpp", "Compilation error: beside.cpp:1:10: fatal error: helper.h: No such file",
       "beside.cpp:1:10: fatal error: helper.h: No such file or directory"},
      {"shadow.cpp", "Compilation error: shadow.cpp:1:10: fatal error: /etc/shadow: No such file",
       "/etc/shadow: No such file or directory"},
      {"zero.cpp", "Compilation error: over the compile's memory limit (64 MiB)", ""},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.file);
    const fs::path keep = setup.dir / (std::string("keep-") + row.file);
    proc::Outcome r = setup.grade(
        folder, {"--tsv", "--keep", keep.string(), "--compile-memory-limit", "64M", "tests", "--", row.file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    for (std::size_t t : {1u, 2u}) {
      ASSERT_EQ(rows[t].size(), 13u) << r.out;
      EXPECT_EQ(rows[t][3], "0") << r.out;
      EXPECT_EQ(rows[t][10].rfind(row.verdict, 0), 0u) << r.out;
      EXPECT_EQ(rows[t][11], "compile error") << r.out;
    }
    EXPECT_EQ(rows[3][0], "# Total: 0 / 20");
    const std::string err = proc::slurp(keep / "compile.err");
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
    EXPECT_EQ(err.find(setup.dir.path().string()), std::string::npos) << err;
    EXPECT_EQ(err.find("/grador/compile/"), std::string::npos) << err;
  }
}

// The cache: a second grading of the same source compiles nothing (the
// program kept is run, even one changed behind the harness's back), a
// changed source is compiled again, and --no-cache compiles every time.
TEST(Sources, CompileCache) {
  if (!have("g++")) GTEST_SKIP() << "g++ is not installed";
  Bench setup;
  const fs::path folder = setup.solution("7 9\n");
  const std::string start =
      "#include <iostream>\n#include <string>\nint main() { std::string s, e; std::cin >> s >> e;\n"
      "  std::cout << s << '\\n'; }\n";
  proc::spit(folder / "sol.cpp", start);
  share(folder);
  const fs::path cache = setup.cache(-1) / "grador" / "compile";
  auto entries = [&] {
    std::vector<fs::path> e;
    for (const fs::directory_entry& d : fs::directory_iterator(cache)) e.push_back(d.path());
    return e;
  };
  // The step length of the answer to 7..9.
  auto length = [&](std::vector<std::string> extra) {
    std::vector<std::string> a{"--tsv"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"tests", "--", "sol.cpp"});
    proc::Outcome r = setup.grade(folder, a);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    return rows.size() == 3 && rows[1].size() == 13 ? rows[1][4] : "no row: " + r.out + r.err;
  };
  EXPECT_EQ(length({}), "4");  // 7
  ASSERT_EQ(entries().size(), 1u);
  // The kept program answers End instead: the next grading runs it.
  const fs::path run = entries()[0] / "run";
  ASSERT_TRUE(fs::is_regular_file(run));
  fs::remove(run);
  proc::spit(run, "#!/bin/sh\nread start end\necho \"$end\"\n");
  fs::permissions(run, shared);
  EXPECT_EQ(length({}), "2");  // 9
  // The runs' memory limit is no part of a compile that does not name it.
  EXPECT_EQ(length({"--memory-limit", "512"}), "2");
  EXPECT_EQ(entries().size(), 1u);
  // Without the cache it is compiled afresh, and nothing is kept.
  EXPECT_EQ(length({"--no-cache"}), "4");
  EXPECT_EQ(entries().size(), 1u);
  // What a killed grading's compile left is swept away after a day, not
  // before (another grading's compile may be writing there).
  fs::create_directory(cache / "new-Aaaaaa");
  fs::create_directory(cache / "new-Bbbbbb");
  fs::last_write_time(cache / "new-Aaaaaa", fs::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_EQ(length({}), "2");
  EXPECT_FALSE(fs::exists(cache / "new-Aaaaaa"));
  EXPECT_TRUE(fs::exists(cache / "new-Bbbbbb"));
  fs::remove(cache / "new-Bbbbbb");
  // A changed source is another key.
  proc::spit(folder / "sol.cpp", start + "// changed\n");
  EXPECT_EQ(length({}), "4");
  EXPECT_EQ(entries().size(), 2u);
}

// An organizer's languages.yaml adds a language; a source the table does
// not know, or whose compiler is missing, is a usage error before any test;
// --language names the language of a file without the usual name.
TEST(Sources, LanguagesFileAndUsageErrors) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n");
  proc::spit(folder / "languages.yaml",
             "shell:\n  name: 'POSIX shell'\n  priority: 10\n  files: '*.sh'\n"
             "  compile: 'sh -n {files}'\n  run: 'sh {mainfile}'\n");
  proc::spit(folder / "sol.sh", "read start end\necho \"$start\"\n");
  proc::spit(folder / "broken.sh", "if then fi\n");
  proc::spit(folder / "sol.kt", "fun main() {}\n");
  proc::spit(folder / "sol.rs", "fn main() {}\n");
  proc::spit(folder / "solution",
             "#include <cstdio>\nint main() { int s, e; std::scanf(\"%d %d\", &s, &e);\n"
             "  std::printf(\"%d\\n\", s); }\n");
  share(folder);
  {
    proc::Outcome r = setup.grade(folder, {"--tsv", "--languages", "languages.yaml", "tests", "--", "sol.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[1][3], "10") << r.out;
    EXPECT_EQ(rows[1][10], "OK") << r.out;
  }
  {
    proc::Outcome r = setup.grade(folder, {"--tsv", "--languages", "languages.yaml", "tests", "--", "broken.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[1][10].rfind("Compilation error: ", 0), 0u) << r.out;
  }
  if (have("g++")) {
    proc::Outcome r = setup.grade(folder, {"--tsv", "--language", "cpp", "tests", "--", "solution"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t10\t4\t4\t"), std::string::npos) << r.out;
    // So for every file named after --each, whatever its name tells.
    r = setup.grade(folder, {"--tsv", "--language", "C++", "--languages", "languages.yaml", "tests", "--each",
                             "solution", "sol.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[1][1], "solution") << r.out;
    EXPECT_EQ(rows[1][2], "10") << r.out;
    EXPECT_EQ(rows[2][1], "sol.sh") << r.out;
    EXPECT_EQ(rows[2][4].rfind("Compilation error: sol.sh:1:1: error: ", 0), 0u) << r.out;
  }
  struct Usage {
    const char* name;
    std::vector<std::string> args;
    std::string path_env;
    std::string message;
  } usages[] = {
      {"no language for the name",
       {"tests", "--", "sol.kt"},
       system_path,
       "grade-suite: sol.kt: no language of the table takes a file of that name"},
      {"sh unknown without the file", {"tests", "--", "sol.sh"}, system_path, "grade-suite: sol.sh: no language"},
      {"unknown language named",
       {"--language", "cobol", "tests", "--", "solution"},
       system_path,
       "grade-suite: --language cobol: no such language in the table"},
      {"compiler missing",
       {"tests", "--", "sol.rs"},
       "/nonexistent",
       "grade-suite: sol.rs: Rust needs rustc, which is not found on PATH (Debian: apt-get install rustc)"},
      {"bad languages file",
       {"--languages", "sol.rs", "tests", "--", "sol.rs"},
       system_path,
       "grade-suite: --languages sol.rs: "},
      {"unknown language named in a standings run",
       {"--language", "cobol", "tests", "--each", "solution"},
       system_path,
       "grade-suite: --language cobol: no such language in the table"},
  };
  for (const Usage& u : usages) {
    SCOPED_TRACE(u.name);
    proc::Outcome r = setup.grade(folder, u.args, -1, u.path_env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(u.message, 0), 0u) << r.err;
  }
}

// A compile that tries to leave its folder: it may write only there on the
// host (beside the source or above its folder it writes at most into its
// private /tmp, where the folders to its own are made afresh; the system's
// folders refuse it), that folder is nosuid, and a link it leaves is not
// kept. Its program answers 7 (scoring 10 on 7..10) when the system's
// folders refused it and its folder is nosuid, else 1.
TEST(Sources, ACompileWritesOnlyInItsFolder) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n");
  proc::spit(folder / "languages.yaml", probe_language("sh {files}"));
  proc::spit(folder / "attack.probe",
             "held=7\n"
             "echo x > '" +
                 (folder / "escaped").string() +
                 "' 2>/dev/null && held=1\n"
                 "echo x > ../escaped 2>/dev/null\n"
                 "echo x > /usr/escaped 2>/dev/null && held=1\n"
                 "echo x > /etc/escaped 2>/dev/null && held=1\n"
                 "grep -F \" $(pwd | sed 's/ /\\\\040/g') \" /proc/self/mountinfo | grep -q nosuid || held=1\n"
                 "ln -s /etc/shadow link\n"
                 "printf '#!/bin/sh\\necho %s\\n' \"$held\" > run && chmod 755 run\n");
  share(folder);
  std::vector<int> uids{-1};
  if (::geteuid() == 0) uids.push_back(ordinary);
  for (int uid : uids) {
    SCOPED_TRACE(uid < 0 ? "as the caller" : "as an ordinary user");
    proc::Outcome r =
        setup.grade(folder, {"--tsv", "--languages", "languages.yaml", "tests", "--", "attack.probe"}, uid);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[1][3], "10") << r.out;
    EXPECT_FALSE(fs::exists(folder / "escaped"));
    const fs::path cache = setup.cache(uid) / "grador" / "compile";
    EXPECT_FALSE(fs::exists(cache / "escaped"));
    std::size_t entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(cache)) {
      entries++;
      EXPECT_TRUE(fs::is_regular_file(e.path() / "run"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(e.path() / "link"))) << "the compile's link kept";
    }
    EXPECT_EQ(entries, 1u);
  }
}

// A compile sees what --bind shows every run (a compiler installed apart),
// and without it not that file.
TEST(Sources, ACompileSeesTheBinds) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n"), tool = setup.dir / "tool";
  fs::create_directory(tool);
  proc::spit(tool / "seven", "7\n");
  proc::spit(folder / "languages.yaml", probe_language("sh {files}"));
  proc::spit(folder / "sol.probe",
             "printf '#!/bin/sh\\necho %s\\n' \"$(cat '" + (tool / "seven").string() + "')\" > run && chmod 755 run\n");
  share(folder);
  share(tool);
  for (bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "with --bind" : "without");
    std::vector<std::string> a{"--tsv", "--no-cache", "--languages", "languages.yaml"};
    if (bound) a.insert(a.end(), {"--bind", tool.string()});
    a.insert(a.end(), {"tests", "--", "sol.probe"});
    proc::Outcome r = setup.grade(folder, a);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows[1][3], bound ? "10" : "0") << r.out;
  }
}

// A compile whose sandbox fails (its init killed) costs that program alone:
// its entry is a Judge error, the others of the folder are graded, and the
// exit status says a run failed to be judged.
TEST(Sources, ACompileWhoseSandboxFailsCostsThatProgramOnly) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  Bench setup;
  const std::string name = suite_run::unique_name("chang");
  const fs::path subs = setup.dir / "subs", tool = setup.dir / "tool";
  fs::create_directory(subs);
  fs::create_directory(tool);
  fs::copy_file("/bin/sleep", tool / name);
  proc::spit(setup.dir / "tests", "7 10\n");
  proc::spit(setup.dir / "languages.yaml",
             probe_language("sh -c \"exec ''" + (tool / name).string() + "'' 30\" {files}"));
  proc::spit(subs / "a.probe", "");
  proc::spit(subs / "b", "#!/bin/sh\nread start end\necho $start\n");
  share(subs);
  share(tool);
  for (const fs::path& p : {subs / "b", tool / name}) fs::permissions(p, fs::perms(0755));
  for (const char* file : {"tests", "languages.yaml"}) fs::permissions(setup.dir / file, fs::perms(0644));
  std::atomic<bool> done{false};
  std::atomic<int> killed{0};
  std::thread killer([&] {
    while (!done) {
      for (int p : suite_run::processes_named(name)) {
        const std::string stat = suite_run::proc_file("/proc/" + std::to_string(p) + "/stat");
        const std::size_t close = stat.rfind(')');
        const int init = close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
        if (init > 1 && suite_run::proc_file("/proc/" + std::to_string(init) + "/comm") == "init\n" &&
            ::kill(init, SIGKILL) == 0)
          killed++;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  proc::Outcome r = setup.grade(setup.dir.path(), {"--tsv", "--no-cache", "--languages", "languages.yaml", "--bind",
                                                   tool.string(), "tests", "--each", subs.string()});
  done = true;
  killer.join();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_GE(killed.load(), 1);
  EXPECT_EQ(r.out,
            "rank\tprogram\ttotal\t1\tnote\n1\tb\t10\t10\t\n2\ta.probe\t0\t\tcannot start: Judge error: its compile: "
            "the sandbox ended without a report\n# Out of: 10\n")
      << r.err;
}

// Without namespaces a source is compiled in the fallback's private folder
// and nothing is cached: the runs, which see the host as their uid may,
// would not reach the caller's cache.
TEST(Sources, CompiledWithoutNamespacesAndNotCached) {
  if (!have("g++")) GTEST_SKIP() << "g++ is not installed";
  Bench setup;
  const fs::path folder = setup.solution("7 10\n");
  proc::spit(folder / "sol.cpp",
             "#include <iostream>\n#include <string>\nint main() { std::string s, e; std::cin >> s >> e;\n"
             "  std::cout << s << '\\n'; }\n");
  share(folder);
  proc::Outcome r = setup.grade(folder, {"--tsv", "--no-namespaces", "tests", "--", "sol.cpp"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[1][3], "10") << r.out;
  EXPECT_FALSE(fs::exists(setup.cache(-1) / "grador"));
}

// An organizer's folder of programs and sources in several languages, one
// standings; a file that is neither is passed over.
TEST(Sources, MixedFolderIntoOneStandings) {
  if (!have("g++") || !have("python3")) GTEST_SKIP() << "g++ or python3 is not installed";
  Bench setup;
  const fs::path subs = setup.dir / "subs";
  fs::create_directory(subs);
  proc::spit(setup.dir / "tests", "7 10\n7 9\n");
  proc::spit(subs / "start.cpp",
             "#include <iostream>\n#include <string>\nint main() { std::string s, e; std::cin >> s >> e;\n"
             "  std::cout << s << '\\n'; }\n");
  proc::spit(subs / "end.py", "start, end = input().split()\nprint(end)\n");
  proc::spit(subs / "bad.cpp", "int main() { return x; }\n");
  proc::spit(subs / "README", "the contestants' sources\n");
  fs::copy_file(suite_run::naive, subs / "naive");
  share(subs);
  fs::permissions(subs / "naive", shared);
  const fs::path html = setup.dir / "report.html", keep = setup.dir / "keep";
  proc::Outcome r = setup.grade(
      setup.dir.path(), {"--tsv", "--html", html.string(), "--keep", keep.string(), "tests", "--each", subs.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = suite_run::fields(r.out);
  ASSERT_EQ(rows.size(), 6u) << r.out;
  // 7..10: 7 and 10 take 4 steps, the most; 7..9: 9 takes 2, 2 short of 7.
  EXPECT_EQ(rows[1][1], "naive");
  EXPECT_EQ(rows[1][2], "20");
  EXPECT_EQ(rows[2][1], "start.cpp");
  EXPECT_EQ(rows[2][2], "20");
  EXPECT_EQ(rows[3][1], "end.py");
  EXPECT_EQ(rows[3][3], "10");
  EXPECT_EQ(rows[4][1], "bad.cpp");
  EXPECT_EQ(rows[4][2], "0");
  EXPECT_EQ(rows[4][5].rfind("Compilation error: bad.cpp:1:21: error: ", 0), 0u) << r.out;
  EXPECT_NE(rows[4][5].find(" on 2 of 2 tests"), std::string::npos) << r.out;
  // The report shows the whole message: the line the compiler quoted; so
  // does the program's own folder of what --keep keeps.
  const std::string page = proc::slurp(html);
  const std::size_t quoted = page.find("int main() { return x; }");
  EXPECT_NE(quoted, std::string::npos);
  EXPECT_EQ(page.find("int main() { return x; }", quoted + 1), std::string::npos) << "shown once, not a test";
  EXPECT_NE(proc::slurp(keep / "bad.cpp" / "compile.err").find("int main() { return x; }"), std::string::npos);
  EXPECT_EQ(proc::slurp(keep / "end.py" / "2.out"), "9\n");
  EXPECT_EQ(proc::slurp(keep / "naive" / "1.in"), "7 10\n");
}

}  // namespace
}  // namespace grador

namespace grador {
namespace {

// The example strategies as single-file sources (for a judge's package) give
// every test the score the example programs get, which are written apart.
TEST(Sources, ExampleStrategiesAsSingleFiles) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  Bench setup;
  const fs::path suite = fs::path(EXAMPLES_DIR) / "suite.txt";
  auto scores = [&](const std::string& program) {
    proc::Outcome r = setup.grade(setup.dir.path(), {"--tsv", suite.string(), "--", program});
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    std::string column;
    for (const std::vector<std::string>& row : suite_run::fields(r.out))
      if (row.size() == 13) column += row[3] + " ";
    return column;
  };
  for (const char* strategy : {"naive", "end", "largest-odd", "first-thousand", "chains-only"}) {
    SCOPED_TRACE(strategy);
    const std::string program = std::string(EXAMPLES_BUILD_DIR) + "/" + strategy;
    const std::string source = std::string(EXAMPLES_DIR) + "/sources/" + strategy + ".py";
    std::string expected = scores(program);
    EXPECT_EQ(expected.substr(0, 6), "score ");
    EXPECT_EQ(scores(source), expected);
  }
}

}  // namespace
}  // namespace grador
