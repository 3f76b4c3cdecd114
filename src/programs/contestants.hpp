// Finds who takes part in a standings run: the programs named after --each, or
// the solution files after --each-command and its command.
#pragma once

#include <string>
#include <vector>

#include "languages/languages.hpp"

namespace grador::programs {

struct Contestant {
  std::string name;               // as the standings show it
  std::string path;               // the program, or the solution file a command runs
  std::vector<std::string> argv;  // what is run: the program alone, or the command with the file in it
  // The run's working folder: the program's own folder when no other
  // contestant's file lies in it; else empty, a fresh empty folder, so that
  // no program sees another's.
  std::string workdir;
  // A source: its language's id in the table, compiled before it runs
  // (argv is then empty); empty for a program.
  std::string language;
};

struct Contestants {
  std::vector<Contestant> list;
  std::string error;  // empty when every folder could be read and held a program
};

// Each argument is a program, named as given (whether it can be started is
// for the run to find out, and its row to say), or a folder: then the files
// in it that exec starts for the programs' ids (program_ids(); symbolic
// links followed, names starting with '.' left out) are the programs, named
// by file name, in byte order of the names. A folder that cannot be read or holds no program is the error.
//
// With a table (and no command), a regular file that the table knows by
// its name is a source, in a folder or named alone, executable or not; so
// is any file named alone when forced names a language of it (a forced
// name the table lacks is the error).
//
// With a command (words split at spaces, "{}" in one or more of them), each
// argument is a solution file, or a folder of them (every regular file not
// starting with '.', executable or not), and runs as the command with each
// "{}" replaced by the file's full path: "python3 {}" runs "python3
// /home/me/a.py".
//
// Programs found in a folder share it, so each gets a fresh working folder;
// a program named alone gets its own folder, unless another one named lies
// in the same folder.
Contestants contestants(const std::vector<std::string>& args, const std::string& command = "",
                        const languages::Table* table = nullptr, const std::string& forced = "");

// Splits a command into its words ("python3 {}" -> "python3", "{}"); empty, with
// *why, when it has no word or no "{}".
std::vector<std::string> command_words(const std::string& command, std::string* why);

}  // namespace grador::programs
