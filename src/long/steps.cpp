/*
 * Counts a number's steps by walking its binary form to 1, with a node callback that never stops
 * early.
 */
#include "long/steps.hpp"

#include <cassert>

#include "long/walk.hpp"

namespace grador {

card wide::steps(const Wide& x) {
  assert(!is_zero(x));
  if (is_zero(x)) return 0;  // without assertions: 0 would halve forever
  return walk(x, [](const Wide&, card, card*) { return false; });
}

card Long::len() const {
  assert(!iszero());
  return wide::steps(wide::to_wide(*this));
}

}  // namespace grador
