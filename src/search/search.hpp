// Searches for a number with a long step length in a range Start..End.
#pragma once

#include "long/long.hpp"

// Both searches take Start p and End q by value, write the chosen number,
// which lies in p..q, to *res and return its step length.
// Preconditions: 1 <= p <= q (0 has no step length).

// Measures candidates one by one: every number when q - p <= 10, else the
// first few and then those prime to 6. Of equal lengths the first measured
// wins. Meant for q - p <= 100000. Not reentrant (it uses the process-wide memo).
card direct(Long p, Long q, Long* res);

// Builds chains 3 * (2k - 1) * 2^j + 1, for k from (Start - 1) / 2^n with n
// falling, and takes the first member that lands in the range (unless Start or
// Start + 1 is longer). Costs about three step lengths. Precondition also:
// q - p > 100000.
card fast(Long p, Long q, Long* res);

// The step process carried out on the base-10^9 limbs, one step kind at a
// time: the plain form of len(). Precondition: x >= 1.
card decimal_len(const Long& x);
