// These give independent references for the tests: GMP values and the step
// process taken one step at a time, and random digit strings placed around limb
// boundaries.
#pragma once

#include <gmpxx.h>

#include <random>
#include <string>

#include "long/long.hpp"

namespace grador::ref {

// Reads the value of a's limbs without any code of Long.
inline mpz_class value(const Long& a) {
  mpz_class v = 0;
  for (int i = a.limbs() - 1; i >= 0; i--) v = v * base + a.limb(i);
  return v;
}

// Returns true when a is in normal form: no zero top limb, limbs below base,
// the limbs above count zero.
inline bool normal(const Long& a) {
  if (a.limbs() < 1 || a.limbs() > Long::capacity) return false;
  if (a.limbs() > 1 && a.limb(a.limbs() - 1) == 0) return false;
  for (int i = 0; i < Long::capacity; i++) {
    if (a.limb(i) >= base) return false;
    if (i >= a.limbs() && a.limb(i) != 0) return false;
  }
  return true;
}

inline Long make(const mpz_class& v) { return Long(v.get_str()); }

// Takes the step process one step at a time.
inline unsigned steps(mpz_class x) {
  unsigned n = 0;
  while (x != 1) {
    if (mpz_divisible_ui_p(x.get_mpz_t(), 3))
      x /= 3;
    else if (mpz_even_p(x.get_mpz_t()))
      x /= 2;
    else
      x += 1;
    n++;
  }
  return n;
}

// Makes the direct search's choice on GMP: narrow ranges measure every number;
// wide ones every number from Start up to the first one prime to 6, then the
// numbers prime to 6. The first measured wins ties; Start is the best until
// beaten.
inline unsigned direct(mpz_class p, const mpz_class& q, mpz_class* res) {
  mpz_class best = p;
  unsigned r = 0;
  bool narrow = q - p <= 10;
  bool lead = true;
  for (; p <= q; p++) {
    mpz_class m6 = p % 6;
    bool prime_to_6 = m6 == 1 || m6 == 5;
    if (prime_to_6) lead = false;
    if (narrow || prime_to_6 || lead) {
      unsigned t = ref::steps(p);
      if (t > r) {
        r = t;
        best = p;
      }
    }
  }
  *res = best;
  return r;
}

// Runs the constructive search step for step on GMP, measuring with len (by
// default one step at a time; the benchmark gives its own step process).
template <class Len = unsigned (*)(mpz_class)>
unsigned constructive(const mpz_class& p, const mpz_class& q, mpz_class* res, Len len = steps) {
  mpz_class p1 = p == 1 ? p : p - 1;
  mpz_class q1 = (q == 1 ? q : q - 1) / 3;
  int n = -1;
  for (mpz_class deg2 = 1; deg2 <= q1; deg2 *= 2) n++;
  unsigned m = len(p);
  mpz_class tr = p, tmp = p + 1;
  unsigned mm = len(tmp);
  if (mm > m) {
    m = mm;
    tr = tmp;
  }
  for (;;) {
    mpz_class k = p1;
    mpz_fdiv_q_2exp(k.get_mpz_t(), k.get_mpz_t(), static_cast<mp_bitcnt_t>(n + 1));
    k = k / 3 + 1;
    mpz_class t = 6 * k - 2;
    mm = len(t);
    while (t <= q) {
      tmp = t;
      t = 2 * t - 1;
      mm += 2;
    }
    if (tmp >= p) {
      mm -= 2;
      if (mm > m) {
        m = mm;
        tr = tmp;
      }
      break;
    }
    if (--n == 0) break;
  }
  *res = tr;
  return m;
}

// Digits draws digit strings of 1 to max_digits digits whose nine-digit groups
// are often 0, 1, 999999998 or 999999999, so that carries and borrows run far.
class Digits {
 public:
  explicit Digits(unsigned seed) : gen_(seed) {}

  std::string operator()(int max_digits = Long::max_digits) {
    int n = std::uniform_int_distribution<int>(1, max_digits)(gen_);
    std::string s;
    while (static_cast<int>(s.size()) < n) s += group();
    s.resize(static_cast<std::size_t>(n));
    if (s[0] == '0') s[0] = '1';
    return s;
  }

  std::mt19937_64& gen() { return gen_; }

 private:
  std::string group() {
    static const char* const special[] = {"000000000", "000000001", "999999998", "999999999"};
    if (std::uniform_int_distribution<int>(0, 2)(gen_) == 0)
      return special[std::uniform_int_distribution<int>(0, 3)(gen_)];
    std::string g = std::to_string(std::uniform_int_distribution<card>(0, base - 1)(gen_));
    return std::string(9 - g.size(), '0') + g;
  }

  std::mt19937_64 gen_;
};

}  // namespace grador::ref
