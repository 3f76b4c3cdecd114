// The step process on the binary form, and a memo of step lengths for walks
// over many neighbouring numbers.
#pragma once

#include <cstdint>

#include "search/wide.hpp"

namespace wide {

// The step length of x. Precondition: x >= 1.
card steps(const Wide& x);

// Step lengths already known, consulted at every increment of a walk and
// filled with the walk's own values once its length is known. The step
// process is deterministic, so a value's length is the same whichever walk
// met it first: a memoised length is always the exact one.
//
// The memo is bounded and lives in static storage: a table of 2^18 slots
// (6 MiB) that stops taking values at three quarters full, and a list of the
// slots in use so that clear() costs what was used. Not reentrant: one walk at
// a time per process.
class Memo {
 public:
  // The step length of x, as steps(x). Precondition: x >= 1.
  card steps(const Wide& x);
  void clear();

 private:
  static constexpr int bits = 18;
  static constexpr std::uint32_t slots = 1u << bits;
  static constexpr std::uint32_t limit = slots / 4 * 3;

  // A slot holds a value below 2^176 and its step length in the top 16 bits of
  // w[2]; an empty slot is all zero (0 is never a key).
  struct Slot {
    u64 w[3];
  };

  bool find(const Wide& x, card* len) const;
  void put(const Wide& x, card len);
  static std::uint32_t hash(const Wide& x);

  Slot table_[slots];
  std::uint32_t used_[limit];
  std::uint32_t n_used_ = 0;
};

// The process-wide memo, in static storage.
Memo& memo();

}  // namespace wide
