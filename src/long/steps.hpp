// The step process: on the binary form, and plainly on the base-10^9 limbs.
#pragma once

#include "long/long.hpp"
#include "long/wide.hpp"

namespace grador {

namespace wide {
// The step length of x. Precondition: x >= 1.
card steps(const Wide& x);
}  // namespace wide

// The step process carried out on the base-10^9 limbs, one step kind at a
// time: the plain form of Long::len(). Precondition: x >= 1.
card decimal_len(const Long& x);

}  // namespace grador
