// Works out what to run, in one place: takes what a grading names (the one
// PROGRAM with its arguments; or, after --each, programs, sources and folders
// of them; or, after --each-command, a command and solution files) as a lineup
// of programs, and makes each ready for the sandbox when its turn comes: finds
// it as a shell finds it, compiles a source first, checks every file the run
// opens to be reachable by the run's uid, and chooses its working folder. Every
// refusal says why, in the words a usage error or a standings row gives it.
//
// Taking the names checks what can be checked before anything runs (the
// languages file, the folders, the compilers, the one program's files);
// the compile waits for the program's turn, so that a grading stopped
// meanwhile keeps the programs graded whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "languages/languages.hpp"
#include "programs/contestants.hpp"
#include "programs/source.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::programs {

// Holds what the command line named.
struct Named {
  std::vector<std::string> program;  // the one PROGRAM and its arguments (after --); unused with each
  std::vector<std::string> each;     // after --each or --each-command: programs, files and folders
  std::string each_command;          // --each-command's command ("python3 {}"), or empty
  std::string language;              // --language: the language of a file named alone, or empty
  std::string languages_file;        // --languages: entries over the built-in table, or empty
  bool keep = false;                 // --keep: each program's files go in a folder of its name
};

// Holds a program made ready to run, or why it cannot be.
struct Ready {
  enum class Kind {
    ready,          // program: what the sandbox runs
    cannot_run,     // a file out of the run's reach, a compiler missing: message, note
    compile_error,  // the source did not compile: message, line
    judge_error,    // the sandbox failed the compile's run: message, note (that program's alone)
    failed,         // the harness itself failed: message
    interrupted,
  };
  Kind kind = Kind::failed;
  sandbox::Program program;
  // ready: what to say once on standard error ("the current folder ... is
  // closed to ...: the program runs in an empty folder instead ..."), or empty.
  std::string notice;
  // cannot_run: the reason as a sentence of its own ("cannot run python3
  // (/root/.pyenv/shims/python3) as ...: ..."); compile_error: what the
  // compiler said (Built::message); judge_error, failed: why.
  std::string message;
  // cannot_run, judge_error: the same for the program's row ("/root/... as
  // ...: ...", "Judge error: its compile: ...").
  std::string note;
  std::string line;  // compile_error: the first line of message that says what went wrong
};

// Names the folder below --keep's that holds a program's files: the program's
// name with each '/' as '_' (a program named by its path), so that it lies in
// --keep's folder itself.
std::string keep_name(std::string name);

// Holds the programs named, in the order the standings list them: the one
// PROGRAM, or the contestants (contestants()). It takes them at construction;
// if refused() is not empty nothing may run.
class Lineup {
 public:
  // Without namespaces (containment fallback) no host folder is shown: every
  // program works in a fresh private folder.
  Lineup(const Named& named, sandbox::Containment containment);

  // Says why the names cannot be taken: "--languages FILE: ...", "the folder
  // subs holds no executable file", "sol.rs: Rust needs rustc, ...", "cannot
  // run ./a.out: ...", ...; empty when they can. It is a usage error (exit 2)
  // unless usage() is false (the harness itself failed).
  const std::string& refused() const { return refused_; }
  bool usage() const { return usage_; }
  // Gives what to say once on standard error, now: the one program's folder
  // closed to the run's uid; or empty.
  const std::string& notice() const { return notice_; }

  std::size_t size() const { return list_.size(); }
  // Names the i-th program as a table or the standings show it.
  const std::string& name(std::size_t i) const { return list_[i].name; }
  // Tells whether one of them is a source, to be compiled with settings of its
  // own.
  bool compiles() const;

  // Makes the i-th program ready, compiling it first when it is a source (its
  // compiler's message then kept as keep/compile.err when keep is given).
  // Precondition: refused() is empty, i < size().
  Ready ready(std::size_t i, const CompileSettings& compile, const std::string& keep) const;

 private:
  void take_one(const Named& named);
  void take_each(const Named& named);
  bool refuse(std::string why, bool usage = true);
  Ready prepare_one(std::vector<std::string> argv, const std::string& workdir, const std::string& folder) const;
  Ready prepare_contestant(const Contestant& who, const std::vector<std::string>& argv,
                           const std::string& folder) const;

  languages::Table table_ = languages::Table::built_in();
  sandbox::Containment containment_;
  bool one_ = false;               // the one PROGRAM, not standings
  std::vector<std::string> args_;  // the one PROGRAM's arguments, after its name
  bool command_ = false;           // each runs as --each-command's command
  std::vector<Contestant> list_;   // for one_, the one PROGRAM alone (workdir: the current folder, when shown)
  Ready prepared_;                 // one_ and not a source: made ready when the names were taken
  std::string refused_, notice_;
  bool usage_ = true;
};

}  // namespace grador::programs
