// Arithmetic on Long beyond what the grader needs, for the tests, the
// benchmark, the fuzzer and the example programs: the product by a small
// factor, halves, thirds, the remainder by 3, and the step process carried
// out plainly on the base-10^9 limbs, one step kind at a time (the plain
// reference for Long::len() and the benchmark's baseline).
#pragma once

#include "long/long.hpp"

namespace grador {

// x * a. Precondition: a < base and the product fits.
Long& operator*=(Long& x, card a);
inline Long operator*(Long x, card a) { return x *= a; }

Long half(const Long& x);   // floor(x / 2)
Long third(const Long& x);  // floor(x / 3)
byte mod3(const Long& x);   // x mod 3

// Returns the step length of x, on the limbs. Precondition: x >= 1.
card decimal_len(const Long& x);

}  // namespace grador
