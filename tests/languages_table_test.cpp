// The languages table in-process: a file name's language, the commands a
// template stands for, and problemtools' languages.yaml read into the table.
// The expected words of a template are what Python's shlex.split makes of
// it, each then filled in as str.format fills it in (problemtools fills the
// text in first, which splits a value with a space); the detections are
// those problemtools' own table gives for the same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "languages/languages.hpp"

namespace grador::languages {
namespace {

TEST(LanguagesTable, KnowsASourceByItsName) {
  const Table t = Table::built_in();
  struct Row {
    const char* file;
    const char* id;  // empty: no language
  } rows[] = {
      {"sol.cpp", "cpp"},   {"sol.cc", "cpp"},   {"SOL.C", "cpp"},     {"a.c++", "cpp"},       {"sol.c", "c"},
      {"Sol.java", "java"}, {"a.py", "python3"}, {"a.py3", "python3"}, {"a.js", "javascript"}, {"/x/y/a.rs", "rust"},
      {"main.go", "go"},    {"sol.cpp~", ""},    {"sol", ""},          {"a.PY", ""},           {".cpp", "cpp"},
      {"cpp", ""},          {"sol.cpp.txt", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const Language* l = t.detect(r.file);
    if (*r.id == '\0') {
      EXPECT_EQ(l, nullptr) << l->id;
    } else {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->id, r.id);
    }
  }
}

TEST(LanguagesTable, EveryBuiltInEntryIsCompleteAndNamesItsPackage) {
  const Table t = Table::built_in();
  for (const char* id : {"c", "cpp", "python3", "java", "javascript", "rust", "go"}) {
    SCOPED_TRACE(id);
    const Language* l = t.find(id);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(check_entry(*l), "");
    EXPECT_FALSE(l->package.empty());
    EXPECT_FALSE(literal_program(l->compile).empty());
  }
  // By its name too, whatever the case; an unknown one is none.
  ASSERT_NE(t.find("c++"), nullptr);
  EXPECT_EQ(t.find("c++")->id, "cpp");
  EXPECT_EQ(t.find("Python 3")->id, "python3");
  EXPECT_EQ(t.find("cobol"), nullptr);
}

TEST(LanguagesTable, GlobsMatchAsFnmatchDoes) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"*.cpp", "sol.cpp", true},
      {"*.cpp", "sol.cpp~", false},
      {"*.C", "a.c", false},
      {"[mM][aA][iI][nN].*", "Main.java", true},
      {"[mM][aA][iI][nN].*", "domain.java", false},
      {"*.py?", "a.py3", true},
      {"*.py?", "a.py", false},
      {"[!a]*.c", "b.c", true},
      {"[!a]*.c", "a.c", false},
      {"*", ".hidden", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " " + r.name);
    EXPECT_EQ(glob_match(r.pattern, r.name), r.match);
  }
}

TEST(LanguagesTable, TemplatesSplitAsShlexSplitsThenFillIn) {
  Substitution s;
  s.path = "/w/a b";
  s.files = {"/w/a b/sol.java", "/w/a b/x.java"};
  s.mainfile = "/w/a b/sol.java";
  s.memlim_mib = 256;
  struct Row {
    const char* command;
    std::vector<std::string> words;  // empty: an error
  } rows[] = {
      {"pypy3 \"{mainfile}\"", {"pypy3", "/w/a b/sol.java"}},
      {"{binary}", {"/w/a b/run"}},  // a value never splits, unquoted too (problemtools would split it)
      {"javac -d {path} {files}", {"javac", "-d", "/w/a b", "/w/a b/sol.java", "/w/a b/x.java"}},
      {"cat --files={files}", {"cat", "--files=/w/a b/sol.java /w/a b/x.java"}},
      {"java -Xmx{memlim}m -cp '{path}' {mainclass}", {"java", "-Xmx256m", "-cp", "/w/a b", "sol"}},
      {"kotlin {Mainclass}Kt", {"kotlin", "SolKt"}},
      {"echo {{x}} a\\ b \"q\\\"r\" 's\\t' x\"\"y ''", {"echo", "{x}", "a b", "q\"r", "s\\t", "xy", ""}},
      {"run {nope}", {}},
      {"run {binary", {}},
      {"run }", {}},
      {"run 'open", {}},
      {"   ", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    std::string why;
    std::vector<std::string> words = expand(r.command, s, &why);
    EXPECT_EQ(words, r.words);
    EXPECT_EQ(why.empty(), !r.words.empty()) << why;
  }
  EXPECT_EQ(literal_program("g++ -O2 -o {binary} {files}"), "g++");
  EXPECT_EQ(literal_program("'/opt/my cc' x"), "/opt/my cc");
  EXPECT_EQ(literal_program("{binary} +RTS"), "");
  EXPECT_EQ(literal_program("\"{mainfile}.out\""), "");
}

// Entries as problemtools' own languages.yaml writes them.
const char* const kattis_entries = R"(# Language configuration
---
python2:
    name: 'Python 2 (w/PyPy)'
    priority: 860
    files: '*.py *.py2'
    shebang_files: '*.py'
    shebang: '^#!.*python2\b'
    compile: 'pypy -m py_compile {files}'
    run: 'pypy "{mainfile}"'

haskell:
    name: 'Haskell'
    priority: 600
    files: '*.hs'
    compile: 'ghc -O2 -ferror-spans -threaded -rtsopts -tmpdir {path} -o {binary} {files}'
    run: '{binary} +RTS -M{memlim}m -K8m -RTS'

cpp:
    compile: 'g++ -O0 -o {binary} {files}'
)";

TEST(LanguagesTable, ReadsProblemtoolsLanguagesFile) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  Table t = Table::built_in();
  ASSERT_EQ(t.add_yaml(kattis_entries, "languages.yaml"), "");
  // A new language, known by its files.
  ASSERT_NE(t.detect("a.hs"), nullptr);
  EXPECT_EQ(t.detect("a.hs")->name, "Haskell");
  EXPECT_EQ(t.detect("a.hs")->package, "");
  // The shebang decides between the two entries of *.py; *.py2 is Python 2
  // whatever its first line.
  EXPECT_EQ(t.detect("a.py", "#!/usr/bin/env python2")->id, "python2");
  EXPECT_EQ(t.detect("a.py", "#!/usr/bin/env python3")->id, "python3");
  EXPECT_EQ(t.detect("a.py", "")->id, "python3");
  EXPECT_EQ(t.detect("a.py2", "")->id, "python2");
  // An entry of the built-in table changed in the key given, the rest kept.
  const Language* cpp = t.find("cpp");
  EXPECT_EQ(cpp->compile, "g++ -O0 -o {binary} {files}");
  EXPECT_EQ(cpp->name, "C++");
  EXPECT_EQ(cpp->run, "{binary}");
  EXPECT_EQ(cpp->package, "g++");
}

TEST(LanguagesTable, RefusesWhatProblemtoolsRefuses) {
  if (!GRADOR_YAML_BUILT) GTEST_SKIP() << "built without yaml-cpp, grade-suite reads no languages file";
  struct Row {
    const char* name;
    const char* yaml;
    const char* message;  // a part of the message
  } rows[] = {
      {"unknown key", "c:\n  flags: '-O2'\n", "unknown key \"flags\" given for language c"},
      {"no entry point", "zz:\n  name: Z\n  priority: 1\n  files: '*.z'\n  run: 'z {files}'\n", "no entry point"},
      {"two entry points", "zz:\n  name: Z\n  priority: 1\n  files: '*.z'\n  run: '{binary} {mainfile}'\n",
       "more than one entry point"},
      {"unknown placeholder", "zz:\n  name: Z\n  priority: 1\n  files: '*.z'\n  run: '{binary} {src}'\n",
       "unknown placeholder {src}"},
      {"same priority", "zz:\n  name: Z\n  priority: 1000\n  files: '*.z'\n  run: '{binary}'\n",
       "both have priority 1000"},
      {"no priority", "zz:\n  name: Z\n  files: '*.z'\n  run: '{binary}'\n", "has no priority"},
      {"no run", "zz:\n  name: Z\n  priority: 1\n  files: '*.z'\n", "has no run command"},
      {"priority not whole", "c:\n  priority: high\n", "priority must be an integer"},
      {"list for a string", "c:\n  files: ['*.c']\n", "files must be a string"},
      {"bad id", "9c:\n  name: C\n", "invalid language id \"9c\""},
      {"not a mapping", "- c\n- cpp\n", "must be a mapping of languages"},
      {"entry not a mapping", "c: gcc\n", "its entry must be a mapping"},
      {"shebang alone", "c:\n  shebang: '^#!'\n", "both shebang and shebang_files"},
      {"bad YAML", "c: [\n", "languages.yaml: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Table t = Table::built_in();
    std::string why = t.add_yaml(r.yaml, "languages.yaml");
    EXPECT_NE(why.find(r.message), std::string::npos) << why;
    EXPECT_EQ(why.rfind("languages.yaml: ", 0), 0u) << why;
    // Nothing of a refused file is taken.
    EXPECT_EQ(t.find("c")->compile, Table::built_in().find("c")->compile);
    EXPECT_EQ(t.find("c")->priority, 950);
    EXPECT_EQ(t.entries().size(), Table::built_in().entries().size());
  }
  Table t = Table::built_in();
  EXPECT_EQ(t.add_yaml("", "empty.yaml"), "");
  EXPECT_EQ(t.entries().size(), 7u);
}

// Built without yaml-cpp, a languages file is refused whole, saying why.
TEST(LanguagesTable, WithoutYamlCppALanguagesFileIsRefused) {
  if (GRADOR_YAML_BUILT) GTEST_SKIP() << "built with yaml-cpp";
  Table t;
  const std::size_t before = t.entries().size();
  EXPECT_EQ(t.add_yaml("c:\n  name: C\n", "languages.yaml"),
            "languages.yaml: this grade-suite was built without yaml-cpp, which reads languages files (Debian: "
            "libyaml-cpp-dev): build it with yaml-cpp installed");
  EXPECT_EQ(t.entries().size(), before);
}

}  // namespace
}  // namespace grador::languages
