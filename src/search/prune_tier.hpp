// A Tier is one tier of the pruned direct search's tables (prune_gen writes
// them, and states and proves what a tier claims).
#pragma once

#include <cstdint>

namespace grador::prune {

// Every residue mod wheel that is prime to 6 and not among open[0..count)
// (sorted, all prime to 6) is beaten within reach: each x of it with
// x >= 2 * wheel and x - reach >= 2 * wheel has an even d <= reach, x - d
// prime to 6, with len(x - d) >= len(x).
struct Tier {
  std::uint32_t wheel;
  std::uint32_t reach;
  const std::uint32_t* open;
  std::uint32_t count;
};

}  // namespace grador::prune
