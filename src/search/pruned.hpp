// The pruned direct search measures only the candidates not proved beaten.
#pragma once

#include <span>
#include <vector>

#include "long/long.hpp"
#include "search/prune_tier.hpp"

namespace grador {

// The pruned search takes no Start smaller than this: twice the largest wheel
// of its tables, so that every value its proofs speak of stays at least 2.
Long pruned_floor();

// Returns true when the pruned search takes p..q: q - p > narrow_width and p >=
// pruned_floor().
bool pruned_applies(const Long& p, const Long& q);

// Finds the direct search's result (the same length, the same number)
// measuring only the candidates below Start + the smallest reach, and above
// it those whose residue is open in the tier of the largest reach not above
// x - Start.
// Precondition: pruned_applies(p, q).
card pruned_direct(Long p, Long q, Long* res);

// The tables stand by increasing reach: a candidate x >= Start + reach of a
// tier whose residue is not open in it is skipped, for the largest such reach.
std::span<const prune::Tier> pruned_tiers();

// Lists the numbers pruned_direct measures, in the order it measures them.
// Precondition: pruned_applies(p, q).
std::vector<Long> pruned_measured(const Long& p, const Long& q);

}  // namespace grador
