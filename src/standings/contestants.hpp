// Who takes part in a standings run: the programs named after --each.
#pragma once

#include <string>
#include <vector>

namespace grador::suite {

struct Contestant {
  std::string name;  // as the standings show it
  std::string path;  // what is run
};

struct Contestants {
  std::vector<Contestant> list;
  std::string error;  // empty when every folder could be read and held a program
};

// Each argument is a program, named as given (whether it can be started is
// for the run to find out, and its row to say), or a folder: then its
// regular files with an execute bit (symbolic links followed, names starting
// with '.' left out) are the programs, named by file name, in byte order of
// the names. A folder that cannot be read or holds no program is the error.
Contestants contestants(const std::vector<std::string>& args);

}  // namespace grador::suite
