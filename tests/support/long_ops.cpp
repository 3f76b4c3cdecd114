#include "long_ops.hpp"

#include <cassert>
#include <cstdint>

namespace grador {
namespace {

// A Long's limbs, worked on in place, in Long's normal form (long.hpp).
struct Limbs {
  card arr[Long::capacity] = {};
  int count = 1;

  explicit Limbs(const Long& x) : count(x.limbs()) {
    for (int i = 0; i < count; i++) arr[i] = x.limb(i);
  }
  Long value() const { return Long::from_limbs(arr, count); }

  void trim() {
    while (count > 1 && arr[count - 1] == 0) count--;
  }
  void push(card limb) {
    assert(count < Long::capacity && "Long capacity exceeded");
    arr[count++] = limb;
  }
  bool even() const { return (arr[0] & 1) == 0; }
  bool one() const { return count == 1 && arr[0] == 1; }

  // base == 1 (mod 3), so the value is the sum of its limbs mod 3.
  byte mod3() const {
    card sum = 0;
    for (int i = 0; i < count; i++) sum += arr[i] % 3;
    return static_cast<byte>(sum % 3);
  }
  // Divides by a small divisor d from the top limb down: quotient * d +
  // (returned remainder) == the old value.
  card divide(card d) {
    std::uint64_t rem = 0;
    for (int i = count - 1; i >= 0; i--) {
      std::uint64_t cur = rem * base + arr[i];
      arr[i] = static_cast<card>(cur / d);
      rem = cur % d;
    }
    trim();
    return static_cast<card>(rem);
  }
  void increment() {
    for (int i = 0; i < count; i++) {
      if (++arr[i] < base) return;
      arr[i] = 0;
    }
    push(1);
  }
};

}  // namespace

Long& operator*=(Long& x, card a) {
  assert(a < base);
  Limbs l(x);
  card carry = 0;
  for (int i = 0; i < l.count; i++) {
    // limb * a + carry < base * base: the sum's quotient is 0 or 1.
    card64 p = mul(l.arr[i], a);
    card sum = p.lo + carry;
    l.arr[i] = sum % base;
    carry = p.hi + sum / base;
  }
  if (carry != 0) l.push(carry);
  l.trim();  // a == 0
  return x = l.value();
}

Long half(const Long& x) {
  Limbs l(x);
  l.divide(2);
  return l.value();
}

Long third(const Long& x) {
  Limbs l(x);
  l.divide(3);
  return l.value();
}

byte mod3(const Long& x) { return Limbs(x).mod3(); }

card decimal_len(const Long& x) {
  assert(!x.iszero());
  if (x.iszero()) return 0;  // without assertions: 0 would divide forever
  Limbs t(x);
  card n = 0;
  while (!t.one()) {
    while (t.mod3() == 0) {
      t.divide(3);
      n++;
    }
    while (t.even()) {
      t.divide(2);
      n++;
    }
    if (!t.one()) {
      t.increment();
      n++;
    }
  }
  return n;
}

}  // namespace grador
