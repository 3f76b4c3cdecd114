// Finds programs to run: anyone's on PATH, and the project's own programs
// wherever a build or an installation puts them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace grador {

// Says who runs a program, as exec checks it: a uid, a gid and the
// supplementary groups.
struct Ids {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Reads this process's effective ids and its supplementary groups.
Ids own_ids();

// These are nobody and nogroup: the ids every system keeps unprivileged and
// owning nothing.
inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

// Tells whether a file's permission bits (st_mode) give ids mode (R_OK, X_OK or
// both): the bits of the class the ids fall in, its owner's when uid owns it,
// else its group's when gid or one of the groups is its group, else the
// others'; uid 0 may read anything and execute what has any execute bit.
bool permits(const struct stat& st, int mode, const Ids& ids);

// Tells whether exec would start the file at path for ids: a regular file
// (after symbolic links) that permits(X_OK).
bool executable(const std::string& path, const Ids& ids);

// Gives the PATH a program is looked for on, and runs with, when the
// environment has none.
inline constexpr const char* default_path = "/usr/local/bin:/usr/bin:/bin";

// Finds the path that execvp would run for name, or empty when there is none: a
// name with a '/' is itself, any other is looked for on PATH; executable for
// this process.
std::string find_program(const std::string& name);

// Lists every file on PATH (default_path when it is unset) called name that is
// executable for this process, in PATH's order: find_program's choice first.
// An empty entry of PATH is the current folder. Precondition: name has no
// '/'.
std::vector<std::string> programs_on_path(const std::string& name);

// Locates one of the project's programs (GRADOR, STAMPEL, the front ends): the
// given path when not empty (a bare name meaning the current folder's file),
// else name beside the running program, in build/release, or on PATH. It
// returns empty when none is an executable file.
std::string locate_program(const std::string& given, const std::string& name);

}  // namespace grador
