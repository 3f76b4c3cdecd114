#include "sandbox/slot.hpp"

#include <sys/stat.h>

#include <cassert>
#include <utility>

#include "sandbox/filesystem.hpp"
#include "sandbox/namespaces.hpp"

namespace grador::sandbox {

namespace {

// Gives the link /proc shows for the namespace of kind open at fd, or empty for
// none.
std::string link_of(const char* kind, int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return std::string(kind) + ":[" + std::to_string(st.st_ino) + "]";
}

// Keeps a namespace the slot made, or none where it was refused: its runs then
// make their own, as a run out of a slot does, and fail as it would.
Fd made_or_none(Result<Fd> made) { return made.ok() ? std::move(made.value()) : Fd(); }

}  // namespace

Slot::Slot(Program program, std::size_t ahead)
    : program_(std::move(program)), ahead_most_(ahead), users_token_(std::make_shared<const int>(0)) {
  assert(program_.output.empty());
}

Borrowed Slot::borrow(const RunOptions& options) {
  if (!binds_) {
    binds_ = options.binds;
    hidden_ = options.hidden;
  }
  assert(options.binds == *binds_ && options.hidden == *hidden_);
  if (!network_) network_ = made_or_none(make_network());
  if (!ipc_) ipc_ = made_or_none(make_ipc());
  auto [made, first] = cores_.try_emplace(options.cpu);
  if (first) {
    made->second.root = made_or_none(make_root(program_, options));
    if (ahead_most_ == 0) made->second.users = made_or_none(make_users(options));
  }
  Borrowed b;
  b.network = network_->get();
  b.ipc = ipc_->get();
  b.made = made_;
  b.root = made->second.root.get();
  // The user namespace is lent to this run alone: one made while another holds
  // it has its own.
  if (made->second.users && users_token_.use_count() == 1) {
    b.users = made->second.users.get();
    b.users_held = users_token_;
  }
  return b;
}

PreparedRun Slot::prepare(const RunOptions& options) {
  if (options.containment != Containment::namespaces) return prepare_run(program_, options);
  return prepare_run(program_, options, borrow(options));
}

Run Slot::start(PreparedRun& run, const std::string& input) {
  const Borrowed* b = borrowed_by(run);
  if (b != nullptr && (b->network >= 0 || b->ipc >= 0) && b->made != made_) {
    // The run was made in a network or IPC namespace that a run left
    // something in since.
    const RunOptions options = run.options();
    run = prepare(options);
    b = borrowed_by(run);
  }
  const bool in_network = b != nullptr && b->network >= 0, in_ipc = b != nullptr && b->ipc >= 0;
  Run r = start_run(run, input);
  const bool network_left = in_network && r.network_left, ipc_left = in_ipc && r.ipc_left;
  if (network_left) network_.reset();
  if (ipc_left) ipc_.reset();
  if (network_left || ipc_left) {
    ahead_.clear();
    made_++;
  }
  return r;
}

Run Slot::run(const RunOptions& options, const std::string& input) {
  PreparedRun prepared = prepare(options);
  return start(prepared, input);
}

void Slot::make_ahead(const RunOptions& options, std::size_t count) {
  assert(count <= ahead_most_);
  while (ahead_.size() < count) ahead_.push_back(prepare(options));
}

PreparedRun Slot::take_ahead() {
  if (ahead_.empty() || !ahead_.front().ready()) {
    ahead_.clear();
    return {};
  }
  PreparedRun next = std::move(ahead_.front());
  ahead_.pop_front();
  return next;
}

void Slot::drop_ahead() { ahead_.clear(); }

Slot::Holding Slot::holding(int core) const {
  Holding h;
  if (network_) h.network = link_of("net", network_->get());
  if (ipc_) h.ipc = link_of("ipc", ipc_->get());
  if (auto at = cores_.find(core); at != cores_.end()) {
    h.skeleton = link_of("mnt", at->second.root.get());
    h.users = link_of("user", at->second.users.get());
  }
  return h;
}

}  // namespace grador::sandbox
