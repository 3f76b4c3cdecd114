#include "long/long.hpp"

#include <cassert>
#include <iomanip>
#include <ostream>

namespace grador {
namespace {

// Drops zero top limbs, restoring the normal form after an operation that may
// have shortened the value.
void trim(card* arr, word& count) {
  while (count > 1 && arr[count - 1] == 0) count--;
}

}  // namespace

Long::Long(std::string_view digits) : Long() {
  assert(!digits.empty());
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return;  // all zeros: the value 0
  digits.remove_prefix(first);
  assert(digits.size() <= static_cast<std::size_t>(capacity) * 9);

  // The digits are read in nine-digit groups from the right; the leftmost may
  // be shorter.
  count_ = 0;
  std::size_t end = digits.size();
  while (end > 0) {
    std::size_t begin = end >= 9 ? end - 9 : 0;
    card limb = 0;
    for (std::size_t i = begin; i < end; i++) {
      assert(digits[i] >= '0' && digits[i] <= '9');
      limb = limb * 10 + static_cast<card>(digits[i] - '0');
    }
    arr_[count_++] = limb;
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

Long Long::from_limbs(const card* limbs, int n) {
  assert(n >= 1 && n <= capacity);
  Long r;
  for (int i = 0; i < n; i++) {
    assert(limbs[i] < base);
    r.arr_[i] = limbs[i];
  }
  r.count_ = static_cast<word>(n);
  trim(r.arr_, r.count_);
  return r;
}

int cmp(const Long& a, const Long& b) {
  // Normal form: more limbs means larger.
  if (a.limbs() != b.limbs()) return a.limbs() > b.limbs() ? 1 : -1;
  for (int i = a.limbs() - 1; i >= 0; i--)
    if (a.limb(i) != b.limb(i)) return a.limb(i) > b.limb(i) ? 1 : -1;
  return 0;
}

void Long::operator++(int) {
  for (int i = 0; i < count_; i++) {
    if (++arr_[i] < base) return;
    arr_[i] = 0;
  }
  assert(count_ < capacity && "Long capacity exceeded");
  arr_[count_++] = 1;
}

void Long::operator--(int) {
  assert(!iszero());
  for (int i = 0; i < count_; i++) {
    if (arr_[i] > 0) {
      arr_[i]--;
      break;
    }
    arr_[i] = base - 1;
  }
  trim(arr_, count_);
}

Long& Long::operator-=(const Long& a) {
  assert(*this >= a);
  card borrow = 0;
  for (int i = 0; i < count_; i++) {
    // Limbs of a above its count are zero.
    card sub = a.arr_[i] + borrow;
    if (arr_[i] < sub) {
      arr_[i] = arr_[i] + base - sub;
      borrow = 1;
    } else {
      arr_[i] -= sub;
      borrow = 0;
    }
  }
  trim(arr_, count_);
  return *this;
}

std::ostream& operator<<(std::ostream& o, const Long& a) {
  o << a.limb(a.limbs() - 1);
  const char fill = o.fill('0');
  for (int i = a.limbs() - 2; i >= 0; i--) o << std::setw(9) << a.limb(i);
  o.fill(fill);
  return o;
}

}  // namespace grador
