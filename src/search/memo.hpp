// The memo keeps step lengths for walks over many neighbouring numbers.
#pragma once

#include <cstdint>

#include "long/wide.hpp"

namespace grador::wide {

// A Memo holds step lengths already known: a walk consults it at every
// increment and fills it with its own values once its length is known. The step
// process is deterministic, so a value's length is the same whichever walk met
// it first: a memoised length is always the exact one.
//
// Walks from neighbouring numbers meet within a few bits of their start, so
// the values worth keeping are the recent ones: the memo is a direct-mapped
// table in static storage, where a new value takes its slot from whatever
// held it. It holds 2^bits slots of 24 bytes and is not reentrant (one walk at
// a time per process).
class Memo {
 public:
  static constexpr int bits = 10;
  static constexpr std::uint32_t slots = 1u << bits;

  // Returns the step length of x, as steps(x). Precondition: x >= 1.
  card steps(const Wide& x);
  // Forgets every value. Never needed for the results (a kept length stays
  // exact); a search starts with it so that its time does not depend on the
  // searches before it.
  void clear();

 private:
  // A slot holds a value below 2^176 and its step length in the top 16 bits of
  // w[2]; an empty slot is all zero (0 is never a key).
  struct Slot {
    u64 w[3];
  };

  bool find(const Wide& x, card* len) const;
  void put(const Wide& x, card len);
  static std::uint32_t hash(const Wide& x);

  Slot table_[slots];
};

// The process-wide memo lives in static storage.
Memo& memo();

}  // namespace grador::wide
