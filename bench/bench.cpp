// The benchmark times the grader's costly paths against the same work written
// on GMP's mpz_class, in one run, and prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmpxx.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "grading/judge.hpp"
#include "long_ops.hpp"
#include "reference.hpp"
#include "search/search.hpp"
#include "verdict/range.hpp"

extern char** environ;

namespace grador {
namespace {

// These are 45- and 20-digit starts of the widest direct range (End = Start +
// 100000).
const std::string start45 = "314159265358979323846264338327950288419716939";
const std::string start20 = "27182818284590452353";

std::string plus(const std::string& s, unsigned long d) {
  mpz_class v(s);
  v += d;
  return v.get_str();
}

// The baseline is the step process a user would write on mpz_class, dividing
// out threes, then twos in one shift, then adding one.
unsigned gmp_len(mpz_class x) {
  unsigned n = 0;
  while (x != 1) {
    while (mpz_divisible_ui_p(x.get_mpz_t(), 3)) {
      mpz_divexact_ui(x.get_mpz_t(), x.get_mpz_t(), 3);
      n++;
    }
    mp_bitcnt_t tz = mpz_scan1(x.get_mpz_t(), 0);
    mpz_fdiv_q_2exp(x.get_mpz_t(), x.get_mpz_t(), tz);
    n += static_cast<unsigned>(tz);
    if (x != 1) {
      x += 1;
      n++;
    }
  }
  return n;
}

// Walks the direct search on mpz_class: the leading numbers up to the first
// one prime to 6, then the numbers prime to 6; the first measured wins ties.
unsigned gmp_direct(mpz_class p, const mpz_class& q, mpz_class* res) {
  mpz_class best = p;
  unsigned r = 0;
  auto measure = [&] {
    unsigned t = gmp_len(p);
    if (t > r) {
      r = t;
      best = p;
    }
  };
  if (mpz_even_p(p.get_mpz_t())) {
    measure();
    p += 1;
  }
  unsigned long d = mpz_fdiv_ui(p.get_mpz_t(), 3);
  if (d == 0) {
    measure();
    p += 1;
    d++;
  }
  if (mpz_even_p(p.get_mpz_t())) {
    measure();
    p += 1;
    d++;
  }
  d %= 2;
  while (p <= q) {
    measure();
    p += d != 0 ? 6 : 2;
    d ^= 1;
  }
  *res = best;
  return r;
}

void StepLength45(benchmark::State& state) {
  Long x(start45);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.len());
    x++;
  }
}
BENCHMARK(StepLength45);

void StepLength45_Decimal(benchmark::State& state) {
  Long x(start45);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decimal_len(x));
    x++;
  }
}
BENCHMARK(StepLength45_Decimal);

void StepLength45_Gmp(benchmark::State& state) {
  mpz_class x(start45);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gmp_len(x));
    x += 1;
  }
}
BENCHMARK(StepLength45_Gmp);

void Direct(benchmark::State& state, const std::string& start) {
  Long p(start), q(plus(start, 100000)), res;
  for (auto _ : state) benchmark::DoNotOptimize(direct(p, q, &res));
}
void Direct_Gmp(benchmark::State& state, const std::string& start) {
  mpz_class p(start), q(plus(start, 100000)), res;
  for (auto _ : state) benchmark::DoNotOptimize(gmp_direct(p, q, &res));
}
// Times the plain search that measures every candidate, on the memo: the
// baseline of the pruned one (direct) on the same ranges.
void Direct_Memo(benchmark::State& state, const std::string& start) {
  Long p(start), q(plus(start, 100000)), res;
  for (auto _ : state) benchmark::DoNotOptimize(memo_direct(p, q, &res));
}
BENCHMARK_CAPTURE(Direct, 45, start45)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Direct_Memo, 45, start45)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct_Gmp, 45, start45)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct, 20, start20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Direct_Memo, 20, start20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Direct_Gmp, 20, start20)->Unit(benchmark::kMillisecond);

// Searches a 45-digit range too wide to walk, which needs about 120 levels.
void Constructive45(benchmark::State& state) {
  Long p(start45), q(plus(start45, 1000000000)), res;
  for (auto _ : state) benchmark::DoNotOptimize(constructive(p, q, &res));
}
void Constructive45_Gmp(benchmark::State& state) {
  mpz_class p(start45), q(plus(start45, 1000000000)), res;
  // The constructive search as it was first written, on mpz_class: a step
  // length at every level (the tests' reference, with this baseline's step
  // process).
  for (auto _ : state) benchmark::DoNotOptimize(ref::constructive(p, q, &res, gmp_len));
}
BENCHMARK(Constructive45)->Unit(benchmark::kMicrosecond);
BENCHMARK(Constructive45_Gmp)->Unit(benchmark::kMicrosecond);

// Times the search GRADOR picks, for Start a d-digit number (the first d digits
// of start45) and width w (End = Start + w - 1): directly up to 100001 numbers,
// constructively above. The growth tables in the ratios come from these.
void Search(benchmark::State& state, int d, const std::string& w) {
  std::string start = start45.substr(0, static_cast<std::size_t>(d));
  mpz_class end = mpz_class(start) + mpz_class(w) - 1;
  Long p(start), q(end.get_str()), res;
  for (auto _ : state) benchmark::DoNotOptimize(search(p, q, &res));
}
const std::vector<std::string> widths = {"1", "11", "101", "1001", "10001", "100001", "100002", "1000000000000"};
const std::vector<int> digit_counts = {1, 5, 10, 15, 20, 25, 30, 35, 40, 45};
std::string width_name(const std::string& w) { return "Search/45/" + w; }
// Names, by digits, the widest direct range and the narrowest constructive one.
std::string digits_name(int d, const char* w) { return "Search/" + std::to_string(d) + "/" + w; }
[[maybe_unused]] const bool registered = [] {
  for (const std::string& w : widths)
    benchmark::RegisterBenchmark(width_name(w).c_str(), Search, 45, w)->Unit(benchmark::kMicrosecond);
  for (int d : digit_counts)
    if (d != 45)
      for (const char* w : {"100001", "100002"})
        benchmark::RegisterBenchmark(digits_name(d, w).c_str(), Search, d, w)->Unit(benchmark::kMicrosecond);
  return true;
}();

void Grade45(benchmark::State& state) {
  std::optional<Range> range = range_of(start45, plus(start45, 100000));
  Answer answer = answer_of(plus(start45, 7));
  for (auto _ : state) benchmark::DoNotOptimize(judge(*range, answer));
}
BENCHMARK(Grade45)->Unit(benchmark::kMillisecond);

// Times a whole GRADOR process on the widest 45-digit range, start to verdict.
void GradorProcess45(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "grador-bench-XXXXXX").string();
  char* input = tmpl.data();
  int fd = mkstemp(input);
  std::string answer = plus(start45, 7) + "\n";
  if (fd < 0 || write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) std::abort();
  close(fd);
  std::string exe = GRADOR_EXE, end = plus(start45, 100000);
  std::string a0 = exe, a1 = start45, a2 = end;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
    int status;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  unlink(input);
}
BENCHMARK(GradorProcess45)->Unit(benchmark::kMillisecond);

// Collects each benchmark's time per iteration for the ratios.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Each benchmark keeps one time: the run itself, or with repetitions their
    // median.
    for (const Run& r : runs) {
      bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (single || median) times[r.run_name.str()] = r.GetAdjustedRealTime() * unit(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // seconds

 private:
  static double unit(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      default:
        return 1;
    }
  }
};

}  // namespace
}  // namespace grador

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  grador::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const std::string& slow, const std::string& fast_one) {
    auto s = reporter.times.find(slow), f = reporter.times.find(fast_one);
    if (s != reporter.times.end() && f != reporter.times.end())
      std::printf("%-44s %8.1fx\n", what, s->second / f->second);
  };
  std::printf("\nRatios (baseline time / ours, higher is faster):\n");
  ratio("step length, 45 digits, GMP / ours", "StepLength45_Gmp", "StepLength45");
  ratio("step length, 45 digits, base 10^9 / ours", "StepLength45_Decimal", "StepLength45");
  ratio("direct search, widest 45-digit, GMP / ours", "Direct_Gmp/45", "Direct/45");
  ratio("direct search, widest 20-digit, GMP / ours", "Direct_Gmp/20", "Direct/20");
  ratio("widest 45-digit range, GMP / search()", "Direct_Gmp/45", "Search/45/100001");
  ratio("direct search, widest 45-digit, memo / pruned", "Direct_Memo/45", "Direct/45");
  ratio("direct search, widest 20-digit, memo / pruned", "Direct_Memo/20", "Direct/20");
  ratio("constructive, GMP, a length a level / ours", "Constructive45_Gmp", "Constructive45");
  ratio("GRADOR process / in-process grading", "GradorProcess45", "Grade45");
  auto p = reporter.times.find("GradorProcess45"), g = reporter.times.find("Grade45");
  if (p != reporter.times.end() && g != reporter.times.end())
    std::printf("%-44s %8.2f ms\n", "GRADOR process less in-process grading", (p->second - g->second) * 1e3);

  // Gives costs in step lengths of a 45-digit number, ours; 0 when not run.
  auto lengths = [&](const std::string& name) {
    auto t = reporter.times.find(name), one = reporter.times.find("StepLength45");
    if (t == reporter.times.end() || one == reporter.times.end()) return 0.0;
    return t->second / one->second;
  };
  std::printf("\nCosts in 45-digit step lengths (time / one step length):\n");
  std::printf("%-44s %8.1f   (goal: at most 50)\n", "constructive search, 45-digit", lengths("Constructive45"));
  std::printf("%-44s %8.1f   (goal: at most 400)\n", "search(), widest 45-digit direct range",
              lengths("Search/45/100001"));
  std::printf("%-44s %8.1f\n", "direct(), widest 45-digit", lengths("Direct/45"));
  std::printf("%-44s %8.1f\n", "memo_direct(), every candidate", lengths("Direct_Memo/45"));
  std::printf("\nBy width, Start with 45 digits (numbers in the range):\n");
  for (const std::string& w : grador::widths)
    std::printf("  width %-36s %8.1f\n", w.c_str(), lengths(grador::width_name(w)));
  std::printf("\nBy digits of Start: %24s %8s %13s\n", "", "direct", "constructive");
  std::printf("%44s %8s %13s\n", "", "(100001)", "(100002)");
  for (int d : grador::digit_counts)
    std::printf("  %2d digits %33s %8.1f %13.1f\n", d, "", lengths(grador::digits_name(d, "100001")),
                lengths(grador::digits_name(d, "100002")));
  benchmark::Shutdown();
  return 0;
}
