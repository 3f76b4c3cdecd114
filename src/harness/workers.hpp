// Runs the job slots of one program's grading as processes. Each slot's tests
// are graded in a worker: a single-threaded process forked from the harness
// before its threads start, which clones each run's sandbox, spawns GRADOR and
// grades in-process, and sends back each test's outcome.
//
// Why: a clone copies the address space it is made from. Cloned from the
// threaded harness, every run's init shared the harness's one memory map
// with the other slots' threads: page-table copies under the map's lock that
// the other threads' page faults, stack mappings and spawns wait for, and,
// on each copy-on-write fault after it, a TLB flush sent to every core
// running a thread of the harness. A worker's map is its own, and its
// clones stop only itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.hpp"
#include "sandbox/fd.hpp"

namespace grador::harness {

// Turns the outcome into bytes and back: decode(encode(o)) == o, field for
// field (every field of TestOutcome and its TestResult, in one list that both
// walk). decode is false for bytes that are no encoding: a text's length past
// the bytes left, bytes left over at the end, a kind there is not.
std::string encode(const TestOutcome& o);
bool decode(const std::string& bytes, TestOutcome* o);

// Bounds the messages on a channel, far above any outcome's encoding (its
// standard error cut to errors_kept, its texts short): a length past it is
// refused before anything is allocated for it, as a worker that sent no
// outcome.
inline constexpr std::size_t longest_message = 16 << 20;

class Workers {
 public:
  // Grades a test, number (from 1) of the suite, in the worker of slot.
  using Grade = std::function<TestOutcome(const suite::Test& test, int number, int slot)>;

  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Closes every channel (each worker then exits) and reaps the workers.
  ~Workers();

  // Forks slots workers, each serving grade for its slot until its channel
  // closes, and dying with the harness. It must be called with no other thread
  // running (the fork copies only the calling one). Returns false with the
  // reason when one cannot be started.
  bool start(int slots, const Grade& grade, std::string* why);

  // Sends test (number from 1) to the worker of slot (one at a time a slot)
  // and returns its outcome; a failed outcome names the cause when the
  // worker cannot be reached.
  TestOutcome grade(int slot, const suite::Test& test, int number);

 private:
  std::vector<sandbox::Fd> channels_;  // the harness's end, one a slot
  std::vector<pid_t> pids_;
};

}  // namespace grador::harness
