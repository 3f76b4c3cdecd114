// Searches for a number with a long step length in a range Start..End.
#pragma once

#include "long/long.hpp"

namespace grador {

// Ranges whose width End - Start is at most this are searched directly, wider
// ones constructively.
inline constexpr card direct_width = 100000;
// Up to this width the direct search measures every number.
inline constexpr card narrow_width = 10;

// The searches take Start p and End q by value, write the chosen number, which
// lies in p..q, to *res and return its step length.
// Preconditions: 1 <= p <= q (0 has no step length).

// Searches the range: directly up to direct_width, constructively above. It
// is not reentrant (the direct search uses the process-wide memo).
card search(Long p, Long q, Long* res);

// The direct search measures its candidates: every number when q - p <=
// narrow_width, else every number up to the first one prime to 6 and then those
// prime to 6. Its result is the first candidate of the longest step length. It
// is meant for q - p <= direct_width and is not reentrant (it uses the
// process-wide memo).
//
// memo_direct measures every candidate: the plain search, the fallback and
// the reference. direct gives the same length and the same number; where the
// pruned search takes the range (search/pruned.hpp) it measures only the
// candidates not proved beaten, elsewhere it is memo_direct.
card direct(Long p, Long q, Long* res);
card memo_direct(Long p, Long q, Long* res);

// Builds chains 3 * (2k - 1) * 2^j + 1, for k from (Start - 1) / 2^n with n
// falling, and takes the first member that lands in the range (unless Start or
// Start + 1 is as long or longer). Takes three step lengths and a few word
// operations a level. Precondition also: q - p > direct_width.
card constructive(Long p, Long q, Long* res);

}  // namespace grador
