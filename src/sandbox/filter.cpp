#include "sandbox/filter.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "sandbox/fd.hpp"

#ifdef GRADOR_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace grador::sandbox {

namespace {

// An Op says how a row compares one of the call's arguments: masked_eq, the
// argument masked with mask equals value; ne, the argument (all 64 bits)
// differs from value; above_limit, it exceeds the run's memory limit, known
// only when the filter is built. none ends a row's list.
enum class Op { none, masked_eq, ne, above_limit };

struct Arg {
  unsigned arg;
  Op op;
  std::uint64_t mask, value;
};

constexpr unsigned max_args = 3;

// A row whose calls are reported to the init, not refused, has this error.
constexpr int reported = 0;

// A Row is one row of the filter: the call fails with error (or is reported) in
// the runs when says, where every one of its conditions holds (every use when
// it has none). Its conditions come first in args, the rest none; what names
// them as filter.hpp's list does, and is empty when there are none
// (well_formed, below).
struct Row {
  const char* call;
  const char* what;
  int error;
  When when;
  Arg args[max_args];
};

// This mask takes the whole of an int argument. The kernel reads only the low
// 32 bits of the register of an int (or unsigned int) argument, so a rule on
// one compares those alone: else a caller would pass the value with a high bit
// set, which the kernel ignores and a 64-bit compare does not.
constexpr std::uint64_t all = 0xffffffffull;

// Matches where argument arg, an int, is value: eq(a, v) = (a & all) == v.
constexpr Arg eq(unsigned arg, std::uint64_t value) { return {arg, Op::masked_eq, all, value}; }
// Matches where argument arg has every bit of flag set.
constexpr Arg has(unsigned arg, std::uint64_t flag) { return {arg, Op::masked_eq, flag, flag}; }
// Matches where argument arg has no bit of flag set.
constexpr Arg lacks(unsigned arg, std::uint64_t flag) { return {arg, Op::masked_eq, flag, 0}; }
// Matches a socket's type by its low 4 bits: the flags above them
// (SOCK_CLOEXEC, SOCK_NONBLOCK) are free.
constexpr Arg type_is(unsigned arg, std::uint64_t type) { return {arg, Op::masked_eq, 0xf, type}; }
constexpr Arg ne(unsigned arg, std::uint64_t value) { return {arg, Op::ne, 0, value}; }
constexpr Arg above_limit(unsigned arg) { return {arg, Op::above_limit, 0, 0}; }

// This flag of preadv2 and pwritev2 is newer than this system's headers (Linux
// 6.14): it asks for a read that leaves no page of the file cached.
constexpr std::uint64_t rwf_dontcache = 0x80;

constexpr int ioprio_who_user = 3;  // IOPRIO_WHO_USER, in no header of the C library

// These stand for the init's pid until guard_init sets it, for its group as
// kill reads it (the pid negated), each as the low 32 bits the kernel reads,
// and for every process (-1).
constexpr std::uint64_t pid_of_init = static_cast<std::uint32_t>(init_placeholder);
constexpr std::uint64_t group_of_init = static_cast<std::uint32_t>(-init_placeholder);
constexpr std::uint64_t every_process = 0xffffffffull;

using enum When;

// The rows stand in filter.hpp's list, which gives each its reason.
constexpr Row rows[] = {
    {"add_key", "", EPERM, always, {}},
    {"request_key", "", EPERM, always, {}},
    {"keyctl", "", EPERM, always, {}},
    {"io_uring_setup", "", ENOSYS, always, {}},
    {"io_uring_enter", "", ENOSYS, always, {}},
    {"io_uring_register", "", ENOSYS, always, {}},
    {"memfd_create", "", ENOSYS, always, {}},
    {"memfd_secret", "", ENOSYS, always, {}},
    {"sched_setaffinity", "", EPERM, always, {}},
    {"sched_setattr", "", EPERM, always, {}},
    {"sched_setscheduler", "", EPERM, always, {}},
    {"perf_event_open", "", EPERM, always, {}},
    {"bpf", "", EPERM, always, {}},
    {"userfaultfd", "", EPERM, always, {}},
    {"kexec_load", "", EPERM, always, {}},
    {"kexec_file_load", "", EPERM, always, {}},
    {"init_module", "", EPERM, always, {}},
    {"finit_module", "", EPERM, always, {}},
    {"delete_module", "", EPERM, always, {}},
    {"mount", "", EPERM, always, {}},
    {"umount2", "", EPERM, always, {}},
    {"pivot_root", "", EPERM, always, {}},
    {"chroot", "", EPERM, always, {}},
    {"fsopen", "", EPERM, always, {}},
    {"fsconfig", "", EPERM, always, {}},
    {"fsmount", "", EPERM, always, {}},
    {"fspick", "", EPERM, always, {}},
    {"move_mount", "", EPERM, always, {}},
    {"open_tree", "", EPERM, always, {}},
    {"mount_setattr", "", EPERM, always, {}},
    {"unshare", "", EPERM, always, {}},
    {"setns", "", EPERM, always, {}},
    {"clone3", "", ENOSYS, always, {}},
    {"swapon", "", EPERM, always, {}},
    {"swapoff", "", EPERM, always, {}},
    {"reboot", "", EPERM, always, {}},
    {"acct", "", EPERM, always, {}},
    {"quotactl", "", EPERM, always, {}},
    {"open_by_handle_at", "", EPERM, always, {}},
    {"name_to_handle_at", "", EPERM, always, {}},
    {"fanotify_init", "", EPERM, always, {}},
    {"inotify_init", "", EPERM, always, {}},
    {"inotify_init1", "", EPERM, always, {}},
    {"iopl", "", EPERM, always, {}},
    {"ioperm", "", EPERM, always, {}},
    {"fcntl", "F_SETPIPE_SZ", EPERM, always, {eq(1, F_SETPIPE_SZ)}},
    {"setsockopt", "SOL_SOCKET SO_SNDBUF", EPERM, always, {eq(1, SOL_SOCKET), eq(2, SO_SNDBUF)}},
    {"setsockopt", "SOL_SOCKET SO_RCVBUF", EPERM, always, {eq(1, SOL_SOCKET), eq(2, SO_RCVBUF)}},
    {"setsockopt", "SOL_SOCKET SO_SNDBUFFORCE", EPERM, always, {eq(1, SOL_SOCKET), eq(2, SO_SNDBUFFORCE)}},
    {"setsockopt", "SOL_SOCKET SO_RCVBUFFORCE", EPERM, always, {eq(1, SOL_SOCKET), eq(2, SO_RCVBUFFORCE)}},
    {"fadvise64", "POSIX_FADV_WILLNEED", EPERM, always, {eq(3, POSIX_FADV_WILLNEED)}},
    {"fadvise64", "POSIX_FADV_DONTNEED", EPERM, always, {eq(3, POSIX_FADV_DONTNEED)}},
    {"fadvise64", "POSIX_FADV_NOREUSE", EPERM, always, {eq(3, POSIX_FADV_NOREUSE)}},
    {"readahead", "", EPERM, always, {}},
    {"madvise", "MADV_WILLNEED", EPERM, always, {eq(2, MADV_WILLNEED)}},
    {"madvise", "MADV_COLD", EPERM, always, {eq(2, MADV_COLD)}},
    {"madvise", "MADV_PAGEOUT", EPERM, always, {eq(2, MADV_PAGEOUT)}},
    {"process_madvise", "", EPERM, always, {}},
    {"mincore", "", ENOSYS, always, {}},
    {"cachestat", "", ENOSYS, always, {}},
    {"preadv2", "RWF_NOWAIT", EOPNOTSUPP, always, {has(5, RWF_NOWAIT)}},
    {"pwritev2", "RWF_NOWAIT", EOPNOTSUPP, always, {has(5, RWF_NOWAIT)}},
    {"preadv2", "RWF_DONTCACHE", EOPNOTSUPP, always, {has(5, rwf_dontcache)}},
    {"pwritev2", "RWF_DONTCACHE", EOPNOTSUPP, always, {has(5, rwf_dontcache)}},
    {"io_setup", "", ENOSYS, always, {}},
    {"clone", "CLONE_NEWUSER", EPERM, always, {has(0, CLONE_NEWUSER)}},
    {"clone", "CLONE_NEWNS", EPERM, always, {has(0, CLONE_NEWNS)}},
    {"clone", "CLONE_NEWPID", EPERM, always, {has(0, CLONE_NEWPID)}},
    {"clone", "CLONE_NEWNET", EPERM, always, {has(0, CLONE_NEWNET)}},
    {"clone", "CLONE_NEWIPC", EPERM, always, {has(0, CLONE_NEWIPC)}},
    {"clone", "CLONE_NEWUTS", EPERM, always, {has(0, CLONE_NEWUTS)}},
    {"clone", "CLONE_NEWCGROUP", EPERM, always, {has(0, CLONE_NEWCGROUP)}},
    {"socket", "AF_UNIX of SOCK_DGRAM", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_DGRAM)}},
    {"socket", "AF_UNIX of SOCK_SEQPACKET", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_SEQPACKET)}},
    {"socket", "AF_UNIX of SOCK_RAW", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_RAW)}},
    {"socket", "AF_UNIX of SOCK_RDM", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_RDM)}},
    {"socketpair", "AF_UNIX of SOCK_DGRAM", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_DGRAM)}},
    {"socketpair", "AF_UNIX of SOCK_SEQPACKET", EPROTONOSUPPORT, always, {eq(0, AF_UNIX), type_is(1, SOCK_SEQPACKET)}},
    {"socket", "a family but AF_UNIX", EAFNOSUPPORT, always, {ne(0, AF_UNIX)}},
    {"socketpair", "a family but AF_UNIX", EAFNOSUPPORT, always, {ne(0, AF_UNIX)}},
    {"prlimit64", "another pid and a new limit", EPERM, always, {ne(0, 0), ne(2, 0)}},
    {"setpriority", "another process or group", EPERM, always, {ne(1, 0)}},
    {"setpriority", "PRIO_USER", EPERM, always, {eq(0, PRIO_USER)}},
    {"ioprio_set", "another process or group", EPERM, always, {ne(1, 0)}},
    {"ioprio_set", "IOPRIO_WHO_USER", EPERM, always, {eq(0, ioprio_who_user)}},
    {"sched_setparam", "another pid", EPERM, always, {ne(0, 0)}},
    {"kill", "the init's pid", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"kill", "the init's group", EPERM, host_pids, {eq(0, group_of_init)}},
    {"kill", "every process", EPERM, host_pids, {eq(0, every_process)}},
    {"tkill", "the init's pid", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"tgkill", "the init's pid as the thread group", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"tgkill", "the init's pid as the thread", EPERM, host_pids, {eq(1, pid_of_init)}},
    {"rt_sigqueueinfo", "the init's pid", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"rt_tgsigqueueinfo", "the init's pid as the thread group", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"rt_tgsigqueueinfo", "the init's pid as the thread", EPERM, host_pids, {eq(1, pid_of_init)}},
    {"pidfd_open", "the init's pid", EPERM, host_pids, {eq(0, pid_of_init)}},
    {"pidfd_send_signal", "", ENOSYS, host_pids, {}},
    {"fcntl", "F_SETOWN of the init", EPERM, host_pids, {eq(1, F_SETOWN), eq(2, pid_of_init)}},
    {"fcntl", "F_SETOWN of the init's group", EPERM, host_pids, {eq(1, F_SETOWN), eq(2, group_of_init)}},
    {"fcntl", "F_SETOWN_EX", EPERM, host_pids, {eq(1, F_SETOWN_EX)}},
    {"ioctl", "FIOSETOWN", EPERM, host_pids, {eq(1, FIOSETOWN)}},
    {"ioctl", "SIOCSPGRP", EPERM, host_pids, {eq(1, SIOCSPGRP)}},
    {"msgget", "", EPERM, private_ipc, {}},
    {"semget", "", EPERM, private_ipc, {}},
    {"mq_open", "", EPERM, private_ipc, {}},
    {"shmget", "", EPERM, host_ipc, {}},
    {"shmat", "", EPERM, host_ipc, {}},
    {"shmdt", "", EPERM, host_ipc, {}},
    {"shmctl", "", EPERM, host_ipc, {}},
    {"msgget", "", EPERM, host_ipc, {}},
    {"msgsnd", "", EPERM, host_ipc, {}},
    {"msgrcv", "", EPERM, host_ipc, {}},
    {"msgctl", "", EPERM, host_ipc, {}},
    {"semget", "", EPERM, host_ipc, {}},
    {"semop", "", EPERM, host_ipc, {}},
    {"semtimedop", "", EPERM, host_ipc, {}},
    {"semctl", "", EPERM, host_ipc, {}},
    {"mq_open", "", EPERM, host_ipc, {}},
    {"mq_unlink", "", EPERM, host_ipc, {}},
    {"mq_timedsend", "", EPERM, host_ipc, {}},
    {"mq_timedreceive", "", EPERM, host_ipc, {}},
    {"mq_notify", "", EPERM, host_ipc, {}},
    {"mq_getsetattr", "", EPERM, host_ipc, {}},
    // mmap(addr, length, prot, flags, ...); mremap(old, old_size, new_size, ...).
    {"mmap",
     "more than the limit, readable or writable, not MAP_NORESERVE",
     reported,
     memory_limit,
     {above_limit(1), ne(2, PROT_NONE), lacks(3, MAP_NORESERVE)}},
    {"mremap", "more than the limit", reported, memory_limit, {above_limit(2)}},
    {"rt_sigaction", "SIGCHLD and a new disposition", reported, memory_limit, {eq(0, SIGCHLD), ne(1, 0)}},
};

constexpr bool well_formed(const Row& row) {
  unsigned n = 0;
  while (n < max_args && row.args[n].op != Op::none) n++;
  for (unsigned i = n; i < max_args; i++)
    if (row.args[i].op != Op::none) return false;
  return (n == 0) == (row.what[0] == '\0');
}
static_assert(std::all_of(std::begin(rows), std::end(rows), well_formed));

}  // namespace

std::vector<Restriction> restrictions() {
  std::vector<Restriction> r;
  for (const Row& row : rows) r.push_back({row.call, row.what, row.error, row.when});
  return r;
}

#ifdef GRADOR_HAVE_SECCOMP

namespace {

class Context {
 public:
  Context() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  ~Context() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  scmp_filter_ctx get() const { return ctx_; }

 private:
  scmp_filter_ctx ctx_;
};

// Tells whether the row holds in a run of these.
bool holds(When when, bool own_ipc, bool own_pids, long long report_above) {
  switch (when) {
    case always:
      return true;
    case private_ipc:
      return own_ipc;
    case host_ipc:
      return !own_ipc;
    case host_pids:
      return !own_pids;
    case memory_limit:
      return report_above > 0;
  }
  return false;
}

// Gives the row's condition as libseccomp compares it (SCMP_CMP, a C99 compound
// literal, as a function).
scmp_arg_cmp compare(const Arg& a, long long limit) {
  assert(a.op != Op::none);
  scmp_arg_cmp c{};
  c.arg = a.arg;
  switch (a.op) {
    case Op::masked_eq:
      c.op = SCMP_CMP_MASKED_EQ;
      c.datum_a = a.mask;
      c.datum_b = a.value;
      break;
    case Op::ne:
      c.op = SCMP_CMP_NE;
      c.datum_a = a.value;
      break;
    case Op::above_limit:
      c.op = SCMP_CMP_GT;
      c.datum_a = static_cast<scmp_datum_t>(limit);
      break;
    case Op::none:
      break;
  }
  return c;
}

// Adds the row's rule, limit standing for the memory limit in its
// conditions; true when added, or when the row's call is none of this
// architecture's (there is nothing to block); else false with *error set.
bool add(scmp_filter_ctx ctx, const Row& row, long long limit, std::string* error) {
  int nr = seccomp_syscall_resolve_name(row.call);
  if (nr == __NR_SCMP_ERROR) return true;
  scmp_arg_cmp cmp[max_args];
  unsigned n = 0;
  for (const Arg& a : row.args)
    if (a.op != Op::none) cmp[n++] = compare(a, limit);
  std::uint32_t action = row.error == reported ? SCMP_ACT_NOTIFY : SCMP_ACT_ERRNO(static_cast<unsigned>(row.error));
  int rc = seccomp_rule_add_array(ctx, action, nr, n, cmp);
  if (rc != 0) *error = std::string("seccomp rule for ") + row.call + ": " + std::strerror(-rc);
  return rc == 0;
}

// Gives the context's program, exported as BPF into a memory file and read
// back.
std::vector<sock_filter> exported(scmp_filter_ctx ctx, std::string* error) {
  Fd out(::memfd_create("seccomp", MFD_CLOEXEC));
  if (!out) {
    *error = std::string("memfd_create: ") + std::strerror(errno);
    return {};
  }
  if (int rc = seccomp_export_bpf(ctx, out.get()); rc != 0) {
    *error = std::string("seccomp_export_bpf: ") + std::strerror(-rc);
    return {};
  }
  off_t size = ::lseek(out.get(), 0, SEEK_END);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
    *error = "seccomp_export_bpf wrote no program";
    return {};
  }
  std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
  if (::pread(out.get(), program.data(), static_cast<std::size_t>(size), 0) != size) {
    *error = std::string("reading the filter back: ") + std::strerror(errno);
    return {};
  }
  return program;
}

}  // namespace

bool filter_available() { return true; }

std::vector<sock_filter> build_filter(bool own_ipc, bool own_pids, long long report_above, std::string* error) {
  Context c;
  if (c.get() == nullptr) {
    *error = "seccomp_init failed";
    return {};
  }
  // The filter is loaded by hand, after no_new_privs is set.
  if (seccomp_attr_set(c.get(), SCMP_FLTATR_CTL_NNP, 0) != 0) {
    *error = "seccomp_attr_set failed";
    return {};
  }
  // The rules as a binary tree of call numbers, not a list: the kernel runs
  // the program once for every call number when it loads it (to find the
  // calls it may let through unchecked), and a tree reaches each number in
  // a few comparisons where a list walks every rule (what a run's load
  // saves: the README's performance section). A library too old for the
  // attribute builds the list, as fit to enforce.
  seccomp_attr_set(c.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2);
  // The calls of any other architecture (a 64-bit program's int 0x80) kill the
  // thread: libseccomp's default for them.
  for (const Row& row : rows)
    if (holds(row.when, own_ipc, own_pids, report_above) && !add(c.get(), row, report_above, error)) return {};
  return exported(c.get(), error);
}

#else

bool filter_available() { return false; }

std::vector<sock_filter> build_filter(bool, bool, long long, std::string*) { return {}; }

#endif

int guard_init(std::vector<sock_filter>& program, pid_t init) {
  int set = 0;
  for (sock_filter& f : program) {
    if (BPF_CLASS(f.code) != BPF_JMP || BPF_OP(f.code) != BPF_JEQ || BPF_SRC(f.code) != BPF_K) continue;
    if (f.k == static_cast<std::uint32_t>(init_placeholder)) {
      f.k = static_cast<std::uint32_t>(init);
      set++;
    } else if (f.k == static_cast<std::uint32_t>(-init_placeholder)) {
      f.k = static_cast<std::uint32_t>(-init);
      set++;
    }
  }
  return set;
}

int load_filter(const std::vector<sock_filter>& program, bool listen) {
  if (program.empty()) return 0;
  sock_fprog prog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (!listen) return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0);
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

Reported answer_reported_call(int listener) {
  Reported r;
  seccomp_notif call;
  std::memset(&call, 0, sizeof call);  // the kernel requires it zeroed
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return r;
  if (call.data.nr == __NR_rt_sigaction)
    r.sets_sigchld = true;
  else
    r.asked = static_cast<long long>(call.data.nr == __NR_mremap ? call.data.args[2] : call.data.args[1]);
  seccomp_notif_resp resp;
  std::memset(&resp, 0, sizeof resp);
  resp.id = call.id;
  resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // A caller gone meanwhile (killed) has nothing left to answer.
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  return r;
}

}  // namespace grador::sandbox
