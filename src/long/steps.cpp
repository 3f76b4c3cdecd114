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

card decimal_len(const Long& x) {
  assert(!x.iszero());
  if (x.iszero()) return 0;  // without assertions: 0 would divide forever
  Long t = x;
  card n = 0;
  while (!t.isone()) {
    while (t.mod3() == 0) {
      t = t.third();
      n++;
    }
    while (t.even()) {
      t = t.half();
      n++;
    }
    if (!t.isone()) {
      t++;
      n++;
    }
  }
  return n;
}

}  // namespace grador
