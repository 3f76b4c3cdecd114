// What to run, taken from what was named, in-process: the refusals before
// anything runs, and each program made ready as the sandbox gets it (its
// argv, the files it must see, its working folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "programs/programs.hpp"

namespace grador::programs {
namespace {

namespace fs = std::filesystem;

// Who the runs are, as the messages name them: as root each run has its
// core's uid, which owns nothing; else the caller's.
std::string who() {
  return ::geteuid() == 0 ? "the run's uid (1879048192 + its core)" : "uid " + std::to_string(::geteuid());
}

class Lineups : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lineup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = fs::canonical(tmpl);
    // Open to every uid: as root the runs' uids own nothing.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A script the runs may read and run.
  std::string script(const std::string& name) {
    fs::create_directories((dir / name).parent_path());
    fs::permissions((dir / name).parent_path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(dir / name) << "#!/bin/sh\necho 1\n";
    fs::permissions(dir / name, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return (dir / name).string();
  }
  static Named each(std::vector<std::string> args, bool keep = false, std::string command = "") {
    Named n;
    n.each = std::move(args);
    n.each_command = std::move(command);
    n.keep = keep;
    return n;
  }
  fs::path dir;
};

// Each refusal names its cause, and is a usage error: the names are the
// user's to change.
TEST_F(Lineups, WhatCannotBeTakenIsRefusedBeforeAnythingRuns) {
  const std::string a = script("a/x"), b = script("a_x"), c = script("c/x");
  fs::create_directory(dir / "empty");
  std::ofstream(dir / "empty" / "notes") << "not a program\n";
  Named missing_file = each({a});
  missing_file.languages_file = (dir / "none.yaml").string();
  struct Row {
    const char* name;
    Named named;
    std::string refused;
  } rows[] = {
      // keep_name("a/x") is "a_x": one folder below --keep for both.
      {"two programs whose files would share a folder", each({dir.string() + "/a/x", b}, true),
       "--keep keeps each program's files in a folder of its name, but two are called " + b},
      {"the same two names without --keep", each({dir.string() + "/a/x", b}), ""},
      {"two programs of one file name in two folders", each({(dir / "a").string(), (dir / "c").string()}, true),
       "--keep keeps each program's files in a folder of its name, but two are called x"},
      {"a folder without program or source", each({(dir / "empty").string()}),
       "the folder " + (dir / "empty").string() + " holds no executable file or source"},
      {"a command without {}", each({c}, false, "python3"),
       "--each-command needs {} where the file goes, as in 'python3 {}'"},
      {"a languages file that is not there", missing_file,
       "--languages " + (dir / "none.yaml").string() + ": No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lineup lineup(row.named, sandbox::Containment::namespaces);
    EXPECT_EQ(lineup.refused(), row.refused);
    EXPECT_TRUE(lineup.usage());
  }
  Named one;
  one.program = {"no-such-program-in-any-path-zq", "arg"};
  Lineup lineup(one, sandbox::Containment::namespaces);
  EXPECT_EQ(lineup.refused(), "cannot run no-such-program-in-any-path-zq: not found on PATH");
}

// A contestant is run as the sandbox gets it: a command with the file's
// full path, which the run must see; its own folder with namespaces, a
// fresh one without; a program that is not there is its row's reason.
TEST_F(Lineups, EachContestantMadeReadyInItsTurn) {
  const std::string sol = script("alice/sol.sh");
  for (sandbox::Containment containment : {sandbox::Containment::namespaces, sandbox::Containment::fallback}) {
    const bool shown = containment == sandbox::Containment::namespaces;
    SCOPED_TRACE(shown ? "namespaces" : "fallback");
    Lineup lineup(each({sol, (dir / "gone").string()}, false, "sh -e {}"), containment);
    ASSERT_EQ(lineup.refused(), "");
    ASSERT_EQ(lineup.size(), 2u);
    EXPECT_EQ(lineup.name(0), sol);
    EXPECT_FALSE(lineup.compiles());
    Ready r = lineup.ready(0, {}, "");
    ASSERT_EQ(r.kind, Ready::Kind::ready) << r.message;
    EXPECT_EQ(r.program.argv, (std::vector<std::string>{"sh", "-e", sol}));
    EXPECT_NE(std::find(r.program.keep.begin(), r.program.keep.end(), sol), r.program.keep.end());
    EXPECT_EQ(r.program.workdir, shown ? (dir / "alice").string() : "");
    // The file a command names is one the run must read: not there, its
    // row says which and what to do.
    Ready gone = lineup.ready(1, {}, "");
    EXPECT_EQ(gone.kind, Ready::Kind::cannot_run);
    EXPECT_EQ(gone.note, (dir / "gone").string() + " as " + who() + ": No such file or directory" +
                             "; let it read the file: chmod o+r " + (dir / "gone").string());
  }
  Lineup programs(each({(dir / "missing").string()}), sandbox::Containment::namespaces);
  ASSERT_EQ(programs.refused(), "");
  Ready missing = programs.ready(0, {}, "");
  EXPECT_EQ(missing.kind, Ready::Kind::cannot_run);
  EXPECT_EQ(missing.message, "cannot run " + (dir / "missing").string() + ": No such file or directory");
  EXPECT_EQ(missing.note, "No such file or directory");
}

// The one program runs in the current folder; as root, a current folder
// closed to the runs' uid that no argument needs gives an empty folder
// instead, said once, while one an argument names a file in is refused.
TEST_F(Lineups, TheOneProgramsFolderClosedToTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's runs have a uid the caller's folder can be closed to";
  const std::string sol = script("closed/sol.sh");
  fs::permissions(dir / "closed", fs::perms::owner_all);
  const fs::path before = fs::current_path();
  fs::current_path(dir / "closed");
  Named alone, naming;
  alone.program = {sol};
  naming.program = {sol, "sol.sh"};
  Lineup a(alone, sandbox::Containment::namespaces), b(naming, sandbox::Containment::namespaces);
  fs::current_path(before);
  const std::string closed = (dir / "closed").string();
  EXPECT_EQ(a.refused(), "");
  EXPECT_EQ(a.notice(), "the current folder " + closed + " is closed to " + who() +
                            ": the program runs in an empty folder instead (chmod o+rx " + closed +
                            " to show it the folder)");
  Ready r = a.ready(0, {}, "");
  ASSERT_EQ(r.kind, Ready::Kind::ready);
  EXPECT_EQ(r.notice, "");
  EXPECT_EQ(r.program.workdir, "");
  EXPECT_EQ(b.refused(), "cannot run " + sol + " (" + closed + ") as " + who() +
                             ": Permission denied: the working folder, which holds sol.sh, is closed to that uid; "
                             "open it to the uid (chmod o+rx " +
                             closed + "), or start grade-suite in a folder the uid may read");
}

}  // namespace
}  // namespace grador::programs
