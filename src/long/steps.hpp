// steps() runs the step process on the binary form.
#pragma once

#include "long/long.hpp"
#include "long/wide.hpp"

namespace grador {

namespace wide {
// Returns the step length of x. Precondition: x >= 1.
card steps(const Wide& x);
}  // namespace wide

}  // namespace grador
