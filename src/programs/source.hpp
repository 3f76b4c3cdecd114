// Turns a contestant's source into a program to run, as the judges turn it: it
// knows the language by the file name (or is given it) and compiles a copy of
// the source in the sandbox by the language's compile command, as a run of its
// own with limits of its own, into a private folder that is the only place it
// may write; the program is then the language's run command over that folder,
// which each of its runs sees read-only. What a compile made is kept in a cache
// keyed by what was compiled (the source, its name, the language's entry, the
// compiler's file), so that the same source is compiled once.
//
// The compile sees what a run sees (the system's folders, its private /tmp,
// HOME in it) and its own folder, holding the copy of the source: no other
// file of the contestant's folder, nor any other host file, so a source
// that includes one does not compile. Afterwards the folder holds only
// regular files and folders, the harness's own, readable by every run.
#pragma once

#include <string>
#include <vector>

#include "languages/languages.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::programs {

struct CompileSettings {
  sandbox::Limits limits;          // of each compile (time, memory, files, processes)
  std::vector<std::string> binds;  // host files and folders shown read-only, as to every run (--bind)
  long long memlim_mib = 1024;     // {memlim}: the memory limit of the program's runs, in MiB
  sandbox::Containment containment = sandbox::Containment::namespaces;
  std::vector<int> cores;  // to claim one of for the compile; empty: no pinning
  int interrupt_fd = -1;
  std::string cache;    // the cache's folder, made when missing; empty: none
  std::string scratch;  // a private folder for the builds not cached (the caller removes it)
};

// Sets the limits of a compile: the time and the memory given, and the files and
// processes a compiler needs (a static binary, a JVM's threads).
sandbox::Limits compile_limits(double seconds, long long memory_bytes);

// Finds the cache's folder: $XDG_CACHE_HOME/grador/compile, else
// $HOME/.cache/grador/compile; empty when neither is set.
std::string cache_folder();

// Tells whether a file named to grade-suite is a source, and in which language:
// the id of the table's entry, or empty for a program. A file named alone (the
// one PROGRAM, or a file after --each: named) is in the language that forced
// names, when given; otherwise a regular file is the source of the language its
// name (and first line) tells, and anything else a program. It returns empty
// with *why when forced names no language of the table, and, for the one
// PROGRAM (one), when it is a regular file without any execute bit that the
// table does not know: it can be no program either.
std::string source_language(const languages::Table& table, const std::string& path, bool named,
                            const std::string& forced, bool one, std::string* why);

struct Built {
  enum class Kind {
    ready,          // argv and folder: the program
    compile_error,  // message, line: what the compiler said
    unready,        // message: why it cannot be compiled here (a usage error: a compiler missing)
    judge_error,    // message: the sandbox failed the compile's run (that program's alone)
    failed,         // message: the harness itself failed
    interrupted,
  };
  Kind kind = Kind::failed;
  std::vector<std::string> argv;  // the run command
  std::string folder;             // what the compile made, which each run sees read-only
  // The compiler's standard output then its standard error, each its last
  // 64 KiB, with the private folder's path taken out of it ("sol.cpp:3:1:
  // error: ..."), also for a compile that went well (its warnings; empty
  // when cached); or why it could not be compiled.
  std::string message;
  std::string line;     // the first line of message that says what went wrong
  bool cached = false;  // ready: taken from the cache, nothing compiled
};

// Says why a program the entry's commands name literally (the compiler, the
// runtime) is missing: "sol.rs: Rust needs rustc, which is not found on PATH
// (Debian: apt-get install rustc)"; empty when each is there.
std::string missing_tool(const languages::Language& l, const std::string& source);

// Removes what compiles left in the cache's folder when their grading was
// killed: the folders a compile writes in ("new-" and six characters)
// untouched for a day; best effort (a folder that cannot go stays).
void sweep_cache(const std::string& cache);

// Finds the first line of a compiler's message that names an error, without the
// white space around it; else the first line that is not blank and is no "#"
// comment (go build's "# command-line-arguments"). It returns empty for none.
std::string first_error_line(const std::string& message);

// Builds the source at path (a regular file) in language l: compiles it as
// settings say, or takes it from the cache.
Built build_source(const languages::Language& l, const std::string& path, const CompileSettings& settings);

}  // namespace grador::programs
