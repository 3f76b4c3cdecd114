// Who takes part in a standings run, from what was named after --each or
// --each-command: the programs of a folder, each one's working folder, the
// command a solution file runs as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "programs/contestants.hpp"

namespace grador::programs {
namespace {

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
}  // namespace grador::programs
