/*
 * Turns the time since a Progress was made and the number of runs ended into a status line
 * rewritten on standard error, and into a one-time hint about idle cores. Both the line and the
 * hint get their estimate from left_ms, which assumes the remaining runs keep the average pace so
 * far. The terminal test in the constructor silences only the line; the hint is still written when
 * standard error is a file or pipe.
 */
#include "suite-run/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "sandbox/claim.hpp"

namespace grador::suite_run {

std::string duration_text(long long ms) {
  long long s = ms < 0 ? 0 : ms / 1000;
  auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  // 3723000 ms is 3723 s: 1 hour, 62 % 60 = 2 minutes and 3 seconds, so "1:02:03".
  if (s >= 3600) return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
  return std::to_string(s / 60) + ":" + two(s % 60);
}

long long left_ms(long long elapsed_ms, std::size_t done, std::size_t runs) {
  if (done == 0) return -1;
  // Needs done <= runs, as the unsigned difference would wrap. With 3 of 10 runs done in 12000 ms,
  // 12000 * 7 / 3 gives 28000.
  const long double left =
      static_cast<long double>(elapsed_ms) * static_cast<long double>(runs - done) / static_cast<long double>(done);
  return static_cast<long long>(left + 0.5L);
}

std::string progress_text(std::size_t program, std::size_t programs, const std::string& name, std::size_t test,
                          std::size_t tests, long long elapsed_ms, long long left) {
  std::string shown = name;
  // A raw escape or newline in a name would move the cursor and break the rewriting in place.
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  std::string text = programs > 1 ? "[" + std::to_string(program) + "/" + std::to_string(programs) + "] " : "";
  text += shown + ": test " + std::to_string(test) + " of " + std::to_string(tests) + ", " + duration_text(elapsed_ms);
  if (left >= 0) text += ", about " + duration_text(left) + " left";
  return text;
}

Progress::Progress(std::size_t runs)
    : on_(::isatty(STDERR_FILENO) != 0), runs_(runs), start_(std::chrono::steady_clock::now()) {}

long long Progress::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::show(std::size_t program, std::size_t programs, const std::string& name, std::size_t test,
                    std::size_t tests, std::size_t done) {
  if (!on_) return;
  const long long elapsed = elapsed_ms();
  // Writes each line in one write (std::cerr writes each insertion apart), so
  // that an interrupt that stops the next write leaves no half line behind.
  std::cerr << "\r\033[K" + progress_text(program, programs, name, test, tests, elapsed, left_ms(elapsed, done, runs_))
            << std::flush;
}

void Progress::clear() {
  if (on_) std::cerr << "\r\033[K" << std::flush;
}

void JobsHint::check(Progress& progress, std::size_t done) {
  if (asked_ || cores_.size() < 2 || done == 0 || done >= progress.runs()) return;
  const long long elapsed = progress.elapsed_ms();
  // Returning here leaves next_look_ms_ alone, so the next ended run tests the estimate afresh.
  // One of 20 runs done at 3000 ms projects 60000 in all, which passes.
  if (elapsed < std::max(hint_after_ms, next_look_ms_) ||
      elapsed + left_ms(elapsed, done, progress.runs()) < hint_total_ms)
    return;
  std::size_t idle = 0;
  // Each claim is a temporary, destroyed before the next core is tried.
  for (int core : cores_)
    if (sandbox::CoreClaim::try_claim(core).held()) idle++;
  // Looks again a while later, not at every test, should none be idle now.
  next_look_ms_ = elapsed + 5000;
  if (idle == 0) return;
  asked_ = true;
  progress.clear();
  // Counts the core of the run now and the idle ones.
  const std::string n = std::to_string(std::min(idle + 1, cores_.size()));
  std::cerr << "grade-suite: one test at a time, about " +
                   duration_text(elapsed + left_ms(elapsed, done, progress.runs())) + " in all, while " +
                   std::to_string(idle) + (idle == 1 ? " other core is" : " other cores are") + " idle: --jobs " + n +
                   " runs " + n + " at once\n"
            << std::flush;
}

}  // namespace grador::suite_run
