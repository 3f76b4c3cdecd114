// grade-suite [options] TESTS -- PROGRAM [ARGS...]: grades a program on every
// test of a suite as a judge would, each run contained, and sums the scores;
// with --each, several programs and their standings.
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "harness/options.hpp"
#include "suite-run/run.hpp"

int main(int argc, char** argv) {
  using namespace grador;
  harness::ParsedOptions p = harness::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!p.error.empty()) return cli::usage_error("grade-suite", p.error);
  if (p.options.help) return cli::print("grade-suite", harness::usage_text(), "the usage");
  if (p.options.version) return cli::print("grade-suite", cli::version_text("grade-suite"), "the version");
  return suite_run::grade_suite(p.options);
}
