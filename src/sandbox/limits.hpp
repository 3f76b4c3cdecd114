// These set what the run may use: its rlimits (address space, CPU seconds, file
// size, processes, stack, no core files) and the core it is pinned to.
#pragma once

#include "sandbox/plan.hpp"

namespace grador::sandbox {

// The program's side: sets the plan's rlimits; fails the run when refused.
void apply_rlimits(const Plan& p);

// The init's side: pins itself, and so everything it starts, to the plan's
// core (none for -1); fails the run when refused.
void pin_to_core(const Plan& p);

}  // namespace grador::sandbox
