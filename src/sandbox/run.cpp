// run_program is the harness's side of a run. It makes the plan and the
// channels, clones the init, maps its ids and says go; then it watches the run:
// reads the output (capped), keeps the wall-clock limit, passes on an
// interrupt, keeps the end of standard error, and reads the init's messages;
// last it classifies how the run ended, and reaps the init (one that reported
// the end, at the next run's start).
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"
#include "sandbox/ending.hpp"
#include "sandbox/failure.hpp"
#include "sandbox/fd.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/init.hpp"
#include "sandbox/namespaces.hpp"
#include "sandbox/plan.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Channels holds the harness's ends of a run's channels, and the init's until
// the clone.
struct Channels {
  Fd in_r, in_w, out_r, out_w, err_r, err_w, ctl_r, ctl_w, rep_r, rep_w;
  Fd lis_program, lis_init;  // the filter's listener, from the program to the init, when there is a filter
};

// Opens the channels (the filter's listener's too when there is a filter).
Result<> open_channels(Channels& c, bool filter) {
  for (auto [r, w] : {std::pair{&c.in_r, &c.in_w}, {&c.out_r, &c.out_w}, {&c.err_r, &c.err_w}, {&c.rep_r, &c.rep_w}})
    if (Result<> made = make_pipe(*r, *w); !made.ok()) return made;
  if (Result<> made = make_channel(c.ctl_r, c.ctl_w); !made.ok()) return made;
  if (filter) return make_channel(c.lis_program, c.lis_init);
  return {};
}

// As root, gives what the run writes to its uid: without a mount namespace, its
// working folder; with one, its output folder, if any.
Result<> give_folders(const Program& program, const Plan& p) {
  if (!p.root) return {};
  if (!p.namespaces && ::chown(p.cwd.c_str(), p.uid, p.gid) != 0)
    return failure("give " + p.cwd + " to the program's uid");
  if (p.namespaces && !program.output.empty() && ::chown(program.output.c_str(), p.uid, p.gid) != 0)
    return failure("give " + program.output + " to the program's uid");
  return {};
}

// Tells whether the calling process's sid has a controlling terminal, or
// may have one: only ENXIO at /dev/tty says it has none.
bool may_have_terminal() {
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) ::close(tty);
  return tty >= 0 || errno != ENXIO;
}

// Puts the init's ends of the channels in the plan.
void hand_over_channels(const Channels& c, Plan& p) {
  p.in = c.in_r.get();
  p.out = c.out_w.get();
  p.err = c.err_w.get();
  p.control = c.ctl_r.get();
  p.report = c.rep_w.get();
  p.listener_channel = c.lis_program.get();
  p.listener_receiver = c.lis_init.get();
  p.harness = ::getpid();
  p.terminal = may_have_terminal();
}

// Clones the init, in the namespaces borrowed or fresh ones, or as a subreaper
// in the harness's, then closes its ends of the channels here. The read end of
// standard input stays open until the input is written, so that no write can
// meet a closed pipe (an init that failed).
Result<pid_t> clone_init(Plan& p, const Borrowed& b, Channels& c) {
  Result<pid_t> init = 0;
  if (p.namespaces) {
    init = clone_in(
        namespace_flags, b, [](void* plan) { init_main(*static_cast<Plan*>(plan)); }, &p);
  } else if (pid_t pid = clone_process(0); pid == 0) {
    init_main(p);
  } else {
    init = pid > 0 ? Result<pid_t>(pid) : failure("start the sandbox");
  }
  for (Fd* theirs : {&c.out_w, &c.err_w, &c.ctl_r, &c.rep_w, &c.lis_program, &c.lis_init}) theirs->reset();
  return init;
}

// Clones the init, gives it its ids (a slot's user namespace has them mapped
// already) and tells it to go on: it sets up the run and waits for its start.
Result<> start_init(Plan& p, const Borrowed& b, Channels& c, pid_t* init) {
  Result<pid_t> cloned = clone_init(p, b, c);
  if (!cloned.ok()) return cloned.failure();
  *init = cloned.value();
  if (p.namespaces && b.users < 0)
    if (Result<> mapped = map_ids(*init, p); !mapped.ok()) return mapped;
  if (::send(c.ctl_w.get(), "g", 1, MSG_NOSIGNAL) != 1) return failure("start the sandbox");
  return {};
}

// Writes the input whole (a line fits any pipe's buffer) and closes standard
// input: its end is the end of the input.
Result<> write_input(Channels& c, const std::string& input) {
  const bool whole = ::write(c.in_w.get(), input.data(), input.size()) == static_cast<ssize_t>(input.size());
  Result<> written = whole ? Result<>() : failure("write the input");
  c.in_w.reset();
  c.in_r.reset();
  return written;
}

// As root, the init's nice is -20 from the start on: its samples then take
// the run's core whenever due, however many processes the run keeps busy
// on it (at an equal weight it would have a share of the core as small as
// any one of theirs, and a walk of many processes' mappings would trail
// their growth). The program's process, made already, keeps its own; the
// init keeps it when it sets its slice.
Result<> raise_init(const Plan& p, pid_t init) {
  if (p.root && ::setpriority(PRIO_PROCESS, static_cast<id_t>(init), -20) != 0)
    return failure("raise the sandbox's priority");
  return {};
}

// An init that has reported the run's end has nothing left of the run but
// its own exit, in which the kernel tears down the run's namespaces (its
// mounts, its tmpfs, its IPC objects), mostly waiting. The harness grades
// meanwhile: such an init is reaped at the start of this process's next
// run, by whichever thread starts one.
std::mutex ended_mutex;
std::vector<pid_t> ended_inits;

void reap_later(pid_t init) {
  std::lock_guard<std::mutex> lock(ended_mutex);
  ended_inits.push_back(init);
}

void reap_ended() {
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(ended_mutex);
    pids.swap(ended_inits);
  }
  for (pid_t pid : pids) reap(pid);
}

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int ms_until(Clock::duration left) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

// A Watch is the harness's watch of a running init: it lasts until the init has
// reported its end (or gone) and the output is closed.
class Watch {
 public:
  Watch(pid_t init, Channels& c, const RunOptions& o, Run& r) : init_(init), c_(c), o_(o), r_(r) {}

  Observed run() {
    while (!ended_ || output_open_ || errors_open_)
      if (!step()) break;
    return seen_;
  }

 private:
  // Waits once for the output, a message, an interrupt or a deadline; false
  // when the harness cannot watch any more (the init killed).
  bool step() {
    int timeout = -1;
    auto now = Clock::now();
    // A run that has ended is past any limit of time, its output still read.
    if (seen_.started && !seen_.stopped && !ended_) {
      auto left = start_ + wall_ - now;
      if (left <= Clock::duration::zero()) {
        stop(Run::End::wall_limit);
        return true;
      }
      timeout = ms_until(left);
    }
    if (seen_.stopped && !killed_) {
      // The init answers a stop at once; one that does not is killed, and
      // its namespace with it.
      auto left = stop_sent_ + std::chrono::seconds(2) - now;
      if (left <= Clock::duration::zero()) {
        ::kill(init_, SIGKILL);
        killed_ = true;
      } else {
        timeout = ms_until(left);
      }
    }
    pollfd fds[4] = {{output_open_ ? c_.out_r.get() : -1, POLLIN, 0},
                     {ended_ ? -1 : c_.rep_r.get(), POLLIN, 0},
                     {seen_.stopped ? -1 : o_.interrupt_fd, POLLIN, 0},
                     {errors_open_ ? c_.err_r.get() : -1, POLLIN, 0}};
    int n = ::poll(fds, 4, timeout);
    if (n < 0 && errno != EINTR) {
      r_.error = failure("poll the run's channels").reason();
      ::kill(init_, SIGKILL);
      return false;
    }
    if (n <= 0) return true;
    if (fds[0].revents != 0) read_output();
    if (fds[1].revents != 0) read_message();
    if (fds[2].revents != 0) stop(Run::End::interrupted);
    if (fds[3].revents != 0) read_errors();
    return true;
  }

  void stop(Run::End why) {
    if (seen_.stopped) return;
    seen_.stopped = true;
    seen_.stop_reason = why;
    stop_sent_ = Clock::now();
    // The init may be gone by now (it exits once the program has), so the
    // control channel never raises SIGPIPE.
    if (::send(c_.ctl_w.get(), "k", 1, MSG_NOSIGNAL) != 1) ::kill(init_, SIGKILL);
  }

  void read_output() {
    ssize_t got = ::read(c_.out_r.get(), buf_, sizeof buf_);
    if (got <= 0) {
      if (got == 0 || errno != EINTR) output_open_ = false;
      return;
    }
    if (seen_.stopped) return;
    const auto limit = static_cast<std::size_t>(o_.limits.output_bytes);
    std::size_t take = std::min(static_cast<std::size_t>(got), limit - std::min(limit, r_.output.size()));
    r_.output.append(buf_, take);
    if (take < static_cast<std::size_t>(got)) stop(Run::End::output_limit);
  }

  // Of standard error the last errors_kept bytes stay: at most twice that is
  // held at once.
  void read_errors() {
    ssize_t got = ::read(c_.err_r.get(), buf_, sizeof buf_);
    if (got <= 0) {
      if (got == 0 || errno != EINTR) errors_open_ = false;
      return;
    }
    r_.errors.append(buf_, static_cast<std::size_t>(got));
    r_.error_bytes += got;
    if (r_.errors.size() > errors_kept) r_.errors.erase(0, r_.errors.size() - errors_kept);
  }

  void read_message() {
    Message m;
    ssize_t got = ::read(c_.rep_r.get(), &m, sizeof m);
    if (got == 0) {
      ended_ = true;  // the init died without a report
      if (seen_.started && r_.wall_ms == 0) r_.wall_ms = ms_since(start_);
    }
    if (got != static_cast<ssize_t>(sizeof m)) return;
    if (m.kind == 'S') {
      seen_.started = true;
      seen_.program = m.value;
      start_ = Clock::now();
      r_.missing = m.missing;
    } else if (m.kind == 'E') {
      r_.exec_errno = m.value;
    } else if (m.kind == 'F') {
      r_.error = std::string("the sandbox failed at ") + m.what + ": " + std::strerror(m.value);
    } else if (m.kind == 'R') {
      seen_.end = m;
      ended_ = true;
      // A run that never started took no time (start_ is unset then).
      r_.wall_ms = seen_.started ? ms_since(start_) : 0;
    }
  }

  pid_t init_;
  Channels& c_;
  const RunOptions& o_;
  Run& r_;
  const Clock::duration wall_ =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.limits.wall_seconds));
  Observed seen_;
  Clock::time_point start_{}, stop_sent_{};
  bool ended_ = false, output_open_ = true, errors_open_ = true, killed_ = false;
  char buf_[65536];
};

}  // namespace

// A State holds a run made ready, the init cloned, its ids mapped and told to
// go (it sets up the run and waits for the start), or the step that failed.
struct PreparedRun::State {
  RunOptions options;
  Borrowed borrowed;
  Plan plan;
  Channels c;
  pid_t init = -1;
  Result<> made;
};

PreparedRun::PreparedRun() = default;
PreparedRun::PreparedRun(PreparedRun&&) noexcept = default;
PreparedRun& PreparedRun::operator=(PreparedRun&& other) noexcept {
  if (this != &other) {
    discard();
    s_ = std::move(other.s_);
  }
  return *this;
}
PreparedRun::~PreparedRun() { discard(); }

bool PreparedRun::ready() const { return s_ != nullptr && s_->made.ok(); }

const RunOptions& PreparedRun::options() const {
  assert(s_ != nullptr);
  return s_->options;
}

void PreparedRun::discard() {
  if (s_ == nullptr) return;
  if (s_->init > 0) {
    ::kill(s_->init, SIGKILL);
    reap(s_->init);
  }
  s_.reset();
}

const Borrowed* borrowed_by(const PreparedRun& run) { return run.s_ != nullptr ? &run.s_->borrowed : nullptr; }

PreparedRun prepare_run(const Program& program, const RunOptions& options) { return prepare_run(program, options, {}); }

PreparedRun prepare_run(const Program& program, const RunOptions& options, Borrowed where) {
  PreparedRun prepared;
  prepared.s_ = std::make_unique<PreparedRun::State>();
  PreparedRun::State& s = *prepared.s_;
  s.options = options;
  if (options.containment == Containment::namespaces) s.borrowed = std::move(where);
  Plan& p = s.plan;
  Result<> made = make_plan(program, s.options, &p);
  p.shared_network = p.namespaces && s.borrowed.network >= 0;
  // Only the filter keeps a run from leaving in a slot's IPC namespace what
  // the init cannot count (message queues, semaphore sets, POSIX message
  // queues): a run that has none, where the filter could not be built, has
  // an IPC namespace of its own.
  if (p.filter.empty()) s.borrowed.ipc = -1;
  p.shared_ipc = p.namespaces && s.borrowed.ipc >= 0;
  p.prebuilt = p.namespaces && s.borrowed.root >= 0;
  if (made.ok()) made = open_channels(s.c, !p.filter.empty());
  if (made.ok()) made = give_folders(program, p);
  if (made.ok()) {
    hand_over_channels(s.c, p);
    made = start_init(p, s.borrowed, s.c, &s.init);
  }
  s.made = std::move(made);
  return prepared;
}

Run start_run(PreparedRun& prepared, const std::string& input) {
  assert(prepared.s_ != nullptr);
  reap_ended();
  Run r;
  PreparedRun::State& s = *prepared.s_;
  Result<> ready = s.made.ok() ? write_input(s.c, input) : s.made;
  if (ready.ok()) ready = raise_init(s.plan, s.init);
  if (!ready.ok()) {
    r.error = ready.failure().reason();
    prepared.discard();
    return r;
  }
  // An init that failed in its setup has gone: its report says why.
  ::send(s.c.ctl_w.get(), "r", 1, MSG_NOSIGNAL);
  Observed seen = Watch(s.init, s.c, s.options, r).run();
  if (seen.end.kind == 'R') {
    reap_later(s.init);
  } else {
    // An init gone without its report (killed) took a PID namespace's
    // processes with it; without one, the program's group is left, and
    // killed here (a daemon that left it is out of reach, as when the
    // harness itself is killed).
    if (!s.plan.namespaces && seen.started && seen.program > 1) ::kill(-seen.program, SIGKILL);
    reap(s.init);
  }
  s.init = -1;
  prepared.discard();
  classify(seen, &r);
  return r;
}

Run run_program(const Program& program, const std::string& input, const RunOptions& options) {
  PreparedRun prepared = prepare_run(program, options);
  return start_run(prepared, input);
}

}  // namespace grador::sandbox
