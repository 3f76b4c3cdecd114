// Long is the grader's number type, a natural number in base 10^9.
#pragma once

#include <cassert>
#include <iosfwd>
#include <string_view>
#include <type_traits>

#include "long/scalar.hpp"

namespace grador {

// A Long is a natural number below 10^54.
//
// Representation: arr[0..count) are the limbs, least significant first; the
// value is the sum of arr[i] * base^i. Every limb lies in [0, base).
// Normalised: count is 1..capacity and arr[count - 1] != 0 unless the value is
// zero, which is count 1, arr[0] == 0. Limbs at and above count are zero.
// So a value has exactly one representation, whatever digits it was read from.
//
// Capacity: text brings at most max_digits (45) significant digits. The six
// limbs hold every value the step process and both searches form from such
// inputs: a walk to 4 past End, a chain value up to twice End, both far below
// 10^54. An operation whose result would not fit breaks its precondition.
//
// Zero is representable but has no step length: len() requires a value >= 1.
class Long {
 public:
  static constexpr int capacity = 6;
  static constexpr int max_digits = 45;

  constexpr Long() : Long(card{0}) {}
  // Precondition: a < base.
  explicit constexpr Long(card a) : arr_{a, 0, 0, 0, 0, 0}, count_(1) { assert(a < base); }
  // Precondition: digits is non-empty, all '0'..'9', and has at most
  // capacity * 9 significant digits. Leading zeros do not count.
  explicit Long(std::string_view digits);
  // Makes the value sum of limbs[i] * base^i for i < n, least significant first.
  // Preconditions: 1 <= n <= capacity, every limb < base.
  static Long from_limbs(const card* limbs, int n);

  // The representation, read only: limbs() is count, limb(i) is arr[i] for
  // any i < capacity (zero at and above count).
  int limbs() const { return count_; }
  card limb(int i) const {
    assert(i >= 0 && i < capacity);
    return arr_[i];
  }

  bool even() const { return (arr_[0] & 1) == 0; }
  bool isone() const { return count_ == 1 && arr_[0] == 1; }
  bool iszero() const { return count_ == 1 && arr_[0] == 0; }

  // Add 1 and subtract 1 in place (the second's precondition: not zero).
  void operator++(int);
  void operator--(int);

  // Precondition: *this >= a.
  Long& operator-=(const Long& a);

  // Returns the step length: steps to 1 where a step divides by 3 when 3 divides the
  // value, else halves an even value, else adds 1. Precondition: value >= 1.
  // Defined with the step process, in steps.cpp.
  card len() const;

 private:
  card arr_[capacity];
  word count_;
};

static_assert(std::is_trivially_copyable_v<Long>);
static_assert(std::is_standard_layout_v<Long>);
static_assert(sizeof(Long) <= 28);

// Returns true when s is non-empty and every byte of it is '0'..'9' (a sign, a
// point, a space, NUL or a byte above 127 makes it false).
bool isnum(std::string_view s);

// Returns true when isnum(s) and s has at most Long::max_digits significant
// digits: exactly the strings that may come in from outside.
bool fits(std::string_view s);

// Compares three ways: 1 when a > b, -1 when a < b, 0 when equal.
int cmp(const Long& a, const Long& b);

inline bool operator==(const Long& a, const Long& b) { return cmp(a, b) == 0; }
inline bool operator<(const Long& a, const Long& b) { return cmp(a, b) < 0; }
inline bool operator>(const Long& a, const Long& b) { return cmp(a, b) > 0; }
inline bool operator<=(const Long& a, const Long& b) { return cmp(a, b) <= 0; }
inline bool operator>=(const Long& a, const Long& b) { return cmp(a, b) >= 0; }

inline Long operator-(Long a, const Long& b) { return a -= b; }

// Writes the value in decimal: the top limb plainly, each lower limb as nine
// digits. Leaves the stream's format as it found it.
std::ostream& operator<<(std::ostream& o, const Long& a);

}  // namespace grador
