// A job slot holds one program's runs, one after another, in namespaces the
// slot makes once for them instead of fresh ones each run (what that saves, and
// why each reuse is safe: the README's "what a job slot reuses"). It makes, in
// the process that runs them (with no other thread needed):
//   - a network namespace, entered by every run, and made again once a run
//     may have left something in it (Run::network_left);
//   - an IPC namespace, entered by every run (in a build with the filter),
//     and made again once a run may have left something in it
//     (Run::ipc_left);
//   - for each core its runs have, the skeleton of their root (a core's runs
//     have its ids), of which each run's mount namespace is a copy;
//   - where it makes no run ready ahead, a user namespace for each core,
//     lent to one run at a time.
// It makes each where the kernel allows it (the skeleton and the user namespace
// as root only): where it refuses, the slot's runs make their own, as a run out
// of a slot does, and nothing is tried again for that core (or for the network,
// until it is made again).
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/fd.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

// Representation: program_, the one program every run of the slot runs;
// ahead_most_, the most runs it makes ready ahead; network_, empty until
// its first run with namespaces, then the namespace its runs enter (invalid
// where refused); ipc_, the same for its IPC namespace; made_, how many
// times it has made either again; cores_, what it made for a core at the core's first run (each invalid
// where refused or, for users, not made); users_token_, held by the run its
// user namespace is lent to; ahead_, the runs made ready ahead, in order;
// binds_ and hidden_, those of its first run.
// Invariant: no two runs hold the slot's user namespace at once
// (users_token_ is held by at most one besides the slot), and it is made
// only when ahead_most_ is 0; no run starts in a network or IPC namespace a
// run of the slot may have left something in (ahead_ is emptied when
// network_ or ipc_ is made again, and a run made before is made again at its
// start); every run
// has binds_ and hidden_ (the skeletons hold them).
class Slot {
 public:
  // Makes the slot of program's runs, up to ahead of them made ready before
  // they start (make_ahead); with none, a core's runs share a user namespace.
  // program writes nowhere (Program::output is empty): the skeleton is
  // read-only.
  Slot(Program program, std::size_t ahead);
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Makes the program's run ready with options in the slot's namespaces (made
  // first where they are not yet), as prepare_run makes it. A run without
  // namespaces (the fallback) has none of the slot's.
  PreparedRun prepare(const RunOptions& options);
  // Starts run (one of this slot's) on the input and watches it to its end,
  // as start_run does; once it may have left something in the slot's
  // network or IPC namespace, the runs made ready ahead are discarded and
  // the slot's next runs get a new one.
  Run start(PreparedRun& run, const std::string& input);
  // Runs prepare then start.
  Run run(const RunOptions& options, const std::string& input);

  // Makes runs ready ahead with options, until count of them wait (count at
  // most the slot's ahead).
  void make_ahead(const RunOptions& options, std::size_t count);
  // Takes the first run made ready ahead; gives an empty one, and leaves none
  // ahead, when there is none or it could not be made ready.
  PreparedRun take_ahead();
  // Discards the runs made ready ahead.
  void drop_ahead();
  // Gives the most runs the slot makes ready ahead.
  std::size_t ahead() const { return ahead_most_; }

  // Tells what the slot holds for runs on core, each namespace as /proc shows
  // its link ("net:[4026532008]"), empty where it holds none (not made yet,
  // refused, or not made at all): for a look from outside.
  struct Holding {
    std::string network, ipc, skeleton, users;
  };
  Holding holding(int core) const;

 private:
  struct Made {
    Fd root, users;
  };
  Borrowed borrow(const RunOptions& options);

  Program program_;
  std::size_t ahead_most_;
  std::optional<Fd> network_, ipc_;
  unsigned long made_ = 0;
  std::map<int, Made> cores_;
  std::shared_ptr<const int> users_token_;
  std::deque<PreparedRun> ahead_;
  std::optional<std::vector<std::string>> binds_, hidden_;
};

}  // namespace grador::sandbox
