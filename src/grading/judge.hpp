// The grading core goes from the range and the answer to the verdict, callable
// without a process.
#pragma once

#include "grading/answer.hpp"
#include "verdict/range.hpp"
#include "verdict/verdict.hpp"

namespace grador {

// Checks the answer against the range and, when it lies inside, searches the
// range (search()) and scores the answer with score_of. It is not reentrant:
// the direct search uses the process-wide memo, so one judge() at a time per
// process.
Verdict judge(const Range& range, const Answer& answer);

}  // namespace grador
