// Runs grade-suite's use cases over its parsed options: grades one program on
// every test of a suite, a row a test and the total, or grades several programs
// in turn and ranks them; each with its HTML report when asked for.
#pragma once

#include "harness/options.hpp"

namespace grador::suite_run {

constexpr int exit_usage = 2;    // a usage error, a program that cannot run, a bad TESTS file
constexpr int exit_failure = 1;  // the harness itself failed
// Every test ran, but the sandbox failed on some run: its row is a judge
// error, and the rest of the results stand.
constexpr int exit_judge_error = 3;

// Runs the whole grading that o describes: the results on standard output,
// what went wrong on standard error. Returns the exit status: 0, exit_usage,
// exit_failure, exit_judge_error, or 128+N when stopped by signal N.
int grade_suite(const harness::Options& o);

}  // namespace grador::suite_run
