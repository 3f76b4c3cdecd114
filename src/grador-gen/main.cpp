// grador-gen [options]: writes a test suite (a TESTS file for grade-suite and
// grador-package) to standard output, the same bytes for the same options on
// every machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "suite-gen/gen.hpp"

int main(int argc, char** argv) {
  using namespace grador;
  const gen::Parsed p = gen::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!p.error.empty()) return cli::usage_error("grador-gen", p.error);
  if (p.help) return cli::print("grador-gen", gen::usage_text(), "the usage");
  if (p.version) return cli::print("grador-gen", cli::version_text("grador-gen"), "the version");
  std::string why;
  const std::string text = gen::suite_text(p.options, &why);
  if (!why.empty()) {
    std::fprintf(stderr, "grador-gen: %s\n", why.c_str());
    return 1;
  }
  return cli::print("grador-gen", text, "the suite");
}
