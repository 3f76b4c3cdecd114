// Finding programs to run: anyone's on PATH, and the project's own programs
// wherever a build or an installation puts them.
#pragma once

#include <string>

namespace grador {

// The path that execvp would run for name, or empty when there is none.
std::string find_program(const std::string& name);

// One of the project's programs (GRADOR, STAMPEL, the front ends): the given
// path when not empty (a bare name meaning the current folder's file), else
// name beside the running program, in build/release, or on PATH. Empty when
// none is an executable file.
std::string locate_program(const std::string& given, const std::string& name);

}  // namespace grador
