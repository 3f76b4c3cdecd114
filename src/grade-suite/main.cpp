// grade-suite [options] TESTS -- PROGRAM [ARGS...]: grades a program on every
// test of a suite as organizers run GRADOR, and sums the scores.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "grade-suite/report.hpp"
#include "grade-suite/spawn.hpp"
#include "grade-suite/suite.hpp"
#include "verdict/verdict.hpp"

namespace fs = std::filesystem;

namespace grador {
namespace {

constexpr const char* usage_text =
    "usage: grade-suite [options] TESTS -- PROGRAM [ARGS...]\n"
    "\n"
    "Runs PROGRAM once for every test in TESTS (one \"Start End\" a line; blank\n"
    "lines and lines starting with # are skipped) with the line on its standard\n"
    "input, grades its output with GRADOR and prints a table and the total.\n"
    "\n"
    "options:\n"
    "  --time-limit SECONDS  stop PROGRAM after this long, scoring 0 (default 10)\n"
    "  --output-limit BYTES  the most PROGRAM may print (default 67108864)\n"
    "  --tsv                 tab-separated rows with a header instead of the table\n"
    "  --grador PATH         the GRADOR to use (default: beside grade-suite,\n"
    "                        then build/release, then PATH)\n"
    "  --stampel PATH        the STAMPEL to use (found the same way)\n"
    "  -h, --help            this text\n"
    "\n"
    "exit status: 0 when every test ran; 2 for a usage error, a PROGRAM that\n"
    "cannot be run or a TESTS file that cannot be read or is malformed; 1 when\n"
    "the harness itself failed; 130 when interrupted.\n";

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

int usage_error(const std::string& why) {
  std::cerr << "grade-suite: " << why << "\n\n" << usage_text;
  return exit_usage;
}

struct Options {
  double time_limit = 10;
  long long output_limit = 64ll << 20;
  bool tsv = false;
  std::string grador, stampel;
  std::string tests;
  std::vector<std::string> program;
};

std::optional<double> positive_number(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno != 0 || !(v > 0) || v > 1e6) return std::nullopt;
  return v;
}

// The folder of this program, or empty.
fs::path own_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// A program of this project: given, beside grade-suite, in the build folder,
// or on PATH.
std::string locate(const std::string& given, const std::string& name) {
  if (!given.empty()) return suite::find_program(given.find('/') == std::string::npos ? "./" + given : given);
  for (const fs::path& dir : {own_folder(), fs::path("build/release")}) {
    if (dir.empty()) continue;
    std::string p = suite::find_program((dir / name).string());
    if (!p.empty()) return p;
  }
  return suite::find_program(name);
}

void on_signal(int) { suite::interrupted = 1; }

// The private folder of one run, removed when it goes, also on interrupt
// (the handlers only raise a flag; the run then unwinds to here).
class Workdir {
 public:
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/grade-suite-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return false;
    path_ = tmpl;
    return true;
  }
  ~Workdir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string status_of(const suite::Exit& e) {
  if (e.timed_out) return "time limit";
  if (e.signal != 0) return "signal " + std::to_string(e.signal);
  if (e.status != 0) return "exit " + std::to_string(e.status);
  return "0";
}

// GRADOR's verdict line: score, time field and verdict text.
bool parse_verdict(const std::string& line, suite::Result* r) {
  std::optional<ParsedLine> p = parse_line(line);
  if (!p) return false;
  r->score = p->score;
  r->time = std::string(p->time);
  r->verdict = std::string(p->verdict);
  return true;
}

int fail(const std::string& why) {
  std::cerr << "grade-suite: " << why << '\n';
  return exit_failure;
}

int missing(const std::string& name, const std::string& given) {
  if (!given.empty()) return fail("cannot run " + name + " at " + given);
  return fail("cannot find " + name + ": looked beside grade-suite, in build/release and on PATH");
}

// Interrupted: the work folder goes as the run unwinds.
constexpr int exit_interrupted = 130;
int stopped() {
  std::cerr << "\ngrade-suite: interrupted\n";
  return exit_interrupted;
}

int grade(const Options& o) {
  std::ifstream in(o.tests);
  if (!in) {
    std::cerr << "grade-suite: cannot read " << o.tests << ": " << std::strerror(errno) << '\n';
    return exit_usage;
  }
  suite::Parsed parsed = suite::parse(in);
  if (in.bad()) {
    std::cerr << "grade-suite: cannot read " << o.tests << '\n';
    return exit_usage;
  }
  if (!parsed.error.empty()) {
    std::cerr << "grade-suite: " << o.tests << ": " << parsed.error << '\n';
    return exit_usage;
  }

  std::string grador = locate(o.grador, "GRADOR"), stampel = locate(o.stampel, "STAMPEL");
  if (grador.empty()) return missing("GRADOR", o.grador);
  if (stampel.empty()) return missing("STAMPEL", o.stampel);
  if (suite::find_program(o.program[0]).empty()) {
    std::cerr << "grade-suite: cannot run " << o.program[0] << ": not found or not executable\n";
    return exit_usage;
  }

  Workdir dir;
  if (!dir.make()) return fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);

  const bool progress = ::isatty(STDERR_FILENO) != 0;
  std::vector<suite::Result> results;
  int n = 0;
  for (const suite::Test& t : parsed.tests) {
    n++;
    if (progress)
      std::cerr << "\r\033[K[" << n << "/" << parsed.tests.size() << "] " << suite::shorten(t.start) << ".."
                << suite::shorten(t.end) << std::flush;
    std::string input = (dir / "input").string(), stamp = (dir / "stamp").string();
    std::string answer = (dir / "answer").string(), verdict = (dir / "verdict").string();
    {
      std::ofstream f(input, std::ios::trunc);
      f << t.start << ' ' << t.end << '\n';
      if (!f) return fail("cannot write " + input);
    }
    // STAMPEL into a fresh stamp file, then the program, then GRADOR on
    // its output: the program's time runs from the stamp.
    fs::remove(stamp);
    suite::Exit s = suite::run({{stampel}, "/dev/null", stamp, "/dev/null", 10, 0});
    if (suite::interrupted) return stopped();
    if (!s.started || s.status != 0 || s.signal != 0) return fail("STAMPEL failed (" + status_of(s) + ")");

    suite::Exit p = suite::run({o.program, input, answer, "/dev/null", o.time_limit, o.output_limit});
    if (suite::interrupted) return stopped();
    if (!p.started) return fail("cannot start " + o.program[0]);

    suite::Result r;
    r.number = n;
    r.start = t.start;
    r.end = t.end;
    r.status = status_of(p);
    if (p.timed_out) {
      r.verdict = "Time limit exceeded";
    } else {
      suite::Exit g = suite::run({{grador, t.start, t.end, stamp}, answer, verdict, "/dev/null", 120, 0});
      if (suite::interrupted) return stopped();
      std::ifstream v(verdict, std::ios::binary);
      std::string line((std::istreambuf_iterator<char>(v)), {});
      if (!g.started || g.status != 0 || !parse_verdict(line, &r))
        return fail("GRADOR gave no verdict for test " + std::to_string(n) + " (" + status_of(g) + "): " + line);
    }
    results.push_back(r);
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;
  if (o.tsv)
    suite::print_tsv(std::cout, results);
  else
    suite::print_table(std::cout, results);
  std::cout.flush();
  return std::cout ? 0 : exit_failure;
}

}  // namespace
}  // namespace grador

int main(int argc, char** argv) {
  using namespace grador;
  Options o;
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "-h" || a == "--help") {
      std::cout << usage_text;
      return 0;
    } else if (a == "--tsv") {
      o.tsv = true;
    } else if (a == "--time-limit" || a == "--output-limit" || a == "--grador" || a == "--stampel") {
      std::optional<std::string> v = value();
      if (!v) return usage_error(a + " needs a value");
      if (a == "--grador") {
        o.grador = *v;
      } else if (a == "--stampel") {
        o.stampel = *v;
      } else {
        std::optional<double> number = positive_number(*v);
        if (!number) return usage_error(a + " takes a positive number, not '" + *v + "'");
        if (a == "--time-limit")
          o.time_limit = *number;
        else
          o.output_limit = static_cast<long long>(*number);
      }
    } else if (a == "--") {
      i++;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (o.tests.empty()) {
      o.tests = a;
    } else {
      return usage_error("one TESTS file, then -- and the program");
    }
  }
  if (o.tests.empty()) return usage_error("no TESTS file");
  for (; i < argc; i++) o.program.push_back(argv[i]);
  if (o.program.empty()) return usage_error("no PROGRAM after --");
  return grade(o);
}
