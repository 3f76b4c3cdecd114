// Makes a contestant's program ready to run as a shell would run it: finds its
// command on the caller's PATH, and checks every file the run opens by its path
// (a script, its "#!" interpreters, a solution file named on the command line,
// a tool found on PATH with its folders) to be reachable by the uid the run
// gets, so that a program that could never start is named with the path, the
// uid and what to do, before any test runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "locate/locate.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::programs {

// Gives the ids a contestant's program runs with, as exec's check sees them:
// its own uid and gid, without supplementary groups; when this process is root,
// ids that own no file and are no file's group (the runs' own, here nobody,
// 65534): the others' execute bit is the one that counts.
Ids program_ids();

// Gives the uid and gid the sandbox gives a run, as the harness runs now: as
// root, the ids of the run's core, which own no file and are no file's group
// (the check uses program_ids(), which stand for them); else the caller's own
// ids and groups.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  bool root = false;  // the harness runs as root: the run has its core's uid
  // Words the ids: "the run's uid (1879048192 + its core)", "uid 1000".
  std::string text() const;
};
Identity run_identity();

// Finds the first part of path (a folder on the way, or the file itself) that
// who cannot pass: a folder it may not search, or the file it may not open for
// mode (R_OK, X_OK, or both); empty when it reaches the file. *error is the
// errno of the refusal (EACCES, ENOENT, ...). It checks with who's own rights
// in a child process, so ACLs and mount options count as the kernel counts
// them.
std::string unreachable_part(const std::string& path, int mode, const Identity& who, int* error);

// Says why a program cannot run: the reason, and, when a file of it is out of
// the run's reach, that file and who the run is.
struct Unready {
  std::string file;  // "/root/.pyenv/shims/python3", or empty
  std::string who;   // "the run's uid (1879048192 + its core)", with file
  std::string reason;
  // Words the reason for the program run by argv0: "cannot run python3
  // (/root/.pyenv/shims/python3) as the run's uid (1879048192 + its core):
  // Permission denied: ...".
  std::string text(const std::string& argv0) const;
  // Words the same without the program's name, as a standings row gives it:
  // "/root/.pyenv/shims/python3 as the run's uid (...): Permission denied:
  // ...".
  std::string note() const;
};

// Tells whether the file's own permissions let who open it for mode, its
// folders aside (a file the sandbox binds in at its path); false, with *error,
// when they do not or it cannot be read. The caller's own files are the run's
// when the harness is not root.
bool file_allows(const std::string& path, int mode, const Identity& who, int* error);

// Holds a regular file an argument names in a folder: the argument as given
// (sol.py), its path from the folder.
struct NamedFile {
  std::string argument, path;
};

// Finds the files that argv's arguments (argv[1] on) name in folder (sol.py, or a
// path into it; a path elsewhere is not looked at).
std::vector<NamedFile> files_named_in(const std::string& folder, const std::vector<std::string>& argv);

// Tells whether the run can use folder as its working folder, shown to it at
// its own path with the host's permissions: every file an argument names in it
// (files_named_in) must be open to the run's uid, and so must the folder (read
// and search) for such a file to be reached. The reason is empty when so; else
// it names the folder or file at fault, the uid and what to do. *closed tells
// whether the folder is closed to the uid (then the run needs another), by its
// own permissions: the sandbox binds it in at its path.
Unready workdir_unready(const std::string& folder, const std::vector<std::string>& argv, bool* closed);

// Prepares the program for argv: argv[0] as a shell finds it (a name without
// '/' on PATH, else a path from the current folder), by its full path, with the
// files it must see (keep) and whether it is a script; extra are more files the
// run opens by their paths (a solution named on the command line). The reason
// is empty on success; else it says why the program cannot run: "not found on
// PATH" (naming ./NAME when the current folder holds a file NAME), or, for a
// file that the run's uid cannot reach, the errno's text, the folder at fault
// and what to do.
Unready prepare_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                        sandbox::Program* p);

}  // namespace grador::programs
