// The program's own process, from the init's fork to the exec: its standard
// streams, its working folder, its rlimits, no privilege, then the exec. An
// exec that fails reports its errno on the report channel.
#pragma once

#include "sandbox/plan.hpp"

namespace grador::suite {

[[noreturn]] void exec_program(Plan& p);

}  // namespace grador::suite
