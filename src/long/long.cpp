#include "long/long.hpp"

#include <cassert>
#include <iomanip>
#include <ostream>

namespace grador {
namespace {

using u64 = std::uint64_t;

// Drops zero top limbs, restoring the normal form after an operation that may
// have shortened the value.
void trim(Long& a) {
  while (a.count > 1 && a.arr[a.count - 1] == 0) a.count--;
}

// Appends a limb above the top one. Precondition: there is room.
void push(Long& a, card limb) {
  assert(a.count < Long::capacity && "Long capacity exceeded");
  a.arr[a.count++] = limb;
}

// Divides in place by a small divisor d, from the top limb down:
// quotient * d + (returned remainder) == the old value.
card divide(Long& a, card d) {
  u64 rem = 0;
  for (int i = a.count - 1; i >= 0; i--) {
    u64 cur = rem * base + a.arr[i];
    a.arr[i] = static_cast<card>(cur / d);
    rem = cur % d;
  }
  trim(a);
  return static_cast<card>(rem);
}

}  // namespace

Long::Long(std::string_view digits) : Long() {
  assert(!digits.empty());
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return;  // all zeros: the value 0
  digits.remove_prefix(first);
  assert(digits.size() <= static_cast<std::size_t>(capacity) * 9);

  // Nine-digit groups from the right; the leftmost may be shorter.
  count = 0;
  std::size_t end = digits.size();
  while (end > 0) {
    std::size_t begin = end >= 9 ? end - 9 : 0;
    card limb = 0;
    for (std::size_t i = begin; i < end; i++) {
      assert(digits[i] >= '0' && digits[i] <= '9');
      limb = limb * 10 + static_cast<card>(digits[i] - '0');
    }
    arr[count++] = limb;
    end = begin;
  }
  // The top group holds the first significant digit, so it is not zero.
}

bool isnum(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool fits(std::string_view s) {
  if (!isnum(s)) return false;
  std::size_t first = s.find_first_not_of('0');
  return first == std::string_view::npos || s.size() - first <= static_cast<std::size_t>(Long::max_digits);
}

int cmp(const Long& a, const Long& b) {
  // Normal form: more limbs means larger.
  if (a.count != b.count) return a.count > b.count ? 1 : -1;
  for (int i = a.count - 1; i >= 0; i--)
    if (a.arr[i] != b.arr[i]) return a.arr[i] > b.arr[i] ? 1 : -1;
  return 0;
}

byte Long::mod3() const {
  // base == 1 (mod 3), so the value is the sum of its limbs mod 3.
  card sum = 0;
  for (int i = 0; i < count; i++) sum += arr[i] % 3;
  return static_cast<byte>(sum % 3);
}

void Long::operator++(int) {
  for (int i = 0; i < count; i++) {
    if (++arr[i] < base) return;
    arr[i] = 0;
  }
  push(*this, 1);
}

void Long::operator--(int) {
  assert(!iszero());
  for (int i = 0; i < count; i++) {
    if (arr[i] > 0) {
      arr[i]--;
      break;
    }
    arr[i] = base - 1;
  }
  trim(*this);
}

Long& Long::operator*=(card a) {
  assert(a < base);
  card carry = 0;
  for (int i = 0; i < count; i++) {
    // limb * a + carry < base * base: the sum's quotient is 0 or 1.
    card64 p = mul(arr[i], a);
    card sum = p.lo + carry;
    arr[i] = sum % base;
    carry = p.hi + sum / base;
  }
  if (carry != 0) push(*this, carry);
  trim(*this);  // a == 0
  return *this;
}

Long& Long::operator-=(const Long& a) {
  assert(*this >= a);
  card borrow = 0;
  for (int i = 0; i < count; i++) {
    // Limbs of a above its count are zero.
    card sub = a.arr[i] + borrow;
    if (arr[i] < sub) {
      arr[i] = arr[i] + base - sub;
      borrow = 1;
    } else {
      arr[i] -= sub;
      borrow = 0;
    }
  }
  trim(*this);
  return *this;
}

Long Long::half() const {
  Long r = *this;
  divide(r, 2);
  return r;
}

Long Long::third() const {
  Long r = *this;
  divide(r, 3);
  return r;
}

std::ostream& operator<<(std::ostream& o, const Long& a) {
  o << a.arr[a.count - 1];
  const char fill = o.fill('0');
  for (int i = a.count - 2; i >= 0; i--) o << std::setw(9) << a.arr[i];
  o.fill(fill);
  return o;
}

}  // namespace grador
