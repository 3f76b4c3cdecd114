// grador-gen [options]: writes a test suite (a TESTS file for grade-suite and
// grador-package) to standard output, the same bytes for the same options on
// every machine.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "suite-gen/gen.hpp"

namespace {

constexpr const char* usage_text =
    "usage: grador-gen [options] > TESTS\n"
    "\n"
    "Writes a test suite, one \"Start End\" a line with a # comment above each\n"
    "test and group saying what it covers, to standard output: Start 1, the\n"
    "45-digit top, the edges of the width classes (End - Start up to 10,\n"
    "measured number by number; up to 100000, searched directly; above,\n"
    "searched constructively), the direct search's pruned floor, every digit\n"
    "count of Start, and COUNT ranges where Start, End and the largest odd\n"
    "number in the range all fall short of the best the search finds. The same\n"
    "options write the same bytes on every machine.\n"
    "\n"
    "options:\n"
    "  --seed N          the random numbers' seed, 0 to 2^64 - 1 (default 1)\n"
    "  --count K         ranges where simple answers fall short, 0 to 10000\n"
    "                    (default 16)\n"
    "  --digits A[-B]    digit counts of Start, 1 <= A <= B <= 45 (default 1-45)\n"
    "  --kinds LIST      the width classes, a comma-separated list of narrow,\n"
    "                    direct and constructive (default all three)\n"
    "  -h, --help        this text\n"
    "\n"
    "exit status: 0 when the suite was written; 2 for a usage error; 1 when\n"
    "standard output cannot be written.\n";

bool put(const std::string& s) { return std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "grador-gen: %s\n", why.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const grador::gen::Parsed p = grador::gen::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!p.error.empty()) {
    std::fprintf(stderr, "grador-gen: %s\n\n%s", p.error.c_str(), usage_text);
    return 2;
  }
  std::string text = p.help ? usage_text : "";
  if (!p.help) {
    std::string why;
    text = grador::gen::suite_text(p.options, &why);
    if (!why.empty()) return fail(1, why);
  }
  errno = 0;
  if (!put(text) || std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail(1, std::string("cannot write the ") + (p.help ? "usage text" : "suite") +
                       (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
  return 0;
}
