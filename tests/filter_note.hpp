// These say what a build without the system-call filter changes in what
// grade-suite prints (GRADOR_FILTER_BUILT, from the build: 0 without
// libseccomp).
#pragma once

#include <string>

namespace grador {

// Gives what grade-suite says on standard error at the end of a grading in a
// build without the system-call filter; nothing in a build with it.
inline const std::string unfiltered =
    GRADOR_FILTER_BUILT
        ? ""
        : "grade-suite: the runs lacked part of the sandbox:\nthe program's system calls are not filtered "
          "(grade-suite was built without libseccomp)\n";

}  // namespace grador
