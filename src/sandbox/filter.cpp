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

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "sandbox/fd.hpp"

#ifdef GRADOR_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace grador::sandbox {

#ifdef GRADOR_HAVE_SECCOMP

namespace {

// One blocked call: every use, or only those whose argument arg, masked,
// equals value.
struct Rule {
  const char* name;
  int error;
  int arg = -1;  // -1: every use
  unsigned long long mask = 0, value = 0;
  int arg2 = -1;  // a second condition, both must hold
  unsigned long long value2 = 0;
};

// The whole of an int argument. The kernel reads only the low 32 bits of
// the register of an int (or unsigned int) argument, so a rule on one
// compares those alone: else a caller would pass the value with a high bit
// set, which the kernel ignores and a 64-bit compare does not.
constexpr unsigned long long all = 0xffffffffull;

// Flags of preadv2 and pwritev2 newer than this system's headers (Linux
// 6.14): a read that leaves no page of the file cached.
constexpr unsigned long long rwf_dontcache = 0x80;

const Rule always[] = {
    {"add_key", EPERM},
    {"request_key", EPERM},
    {"keyctl", EPERM},
    {"io_uring_setup", ENOSYS},
    {"io_uring_enter", ENOSYS},
    {"io_uring_register", ENOSYS},
    {"memfd_create", ENOSYS},
    {"memfd_secret", ENOSYS},
    {"sched_setaffinity", EPERM},
    {"sched_setattr", EPERM},
    {"sched_setscheduler", EPERM},
    {"perf_event_open", EPERM},
    {"bpf", EPERM},
    {"userfaultfd", EPERM},
    {"kexec_load", EPERM},
    {"kexec_file_load", EPERM},
    {"init_module", EPERM},
    {"finit_module", EPERM},
    {"delete_module", EPERM},
    {"mount", EPERM},
    {"umount2", EPERM},
    {"pivot_root", EPERM},
    {"chroot", EPERM},
    {"fsopen", EPERM},
    {"fsconfig", EPERM},
    {"fsmount", EPERM},
    {"fspick", EPERM},
    {"move_mount", EPERM},
    {"open_tree", EPERM},
    {"mount_setattr", EPERM},
    {"unshare", EPERM},
    {"setns", EPERM},
    {"clone3", ENOSYS},
    {"swapon", EPERM},
    {"swapoff", EPERM},
    {"reboot", EPERM},
    {"acct", EPERM},
    {"quotactl", EPERM},
    {"open_by_handle_at", EPERM},
    {"name_to_handle_at", EPERM},
    {"fanotify_init", EPERM},
    {"inotify_init", EPERM},
    {"inotify_init1", EPERM},
    {"iopl", EPERM},
    {"ioperm", EPERM},
    {"fcntl", EPERM, 1, all, F_SETPIPE_SZ},
    {"setsockopt", EPERM, 1, all, SOL_SOCKET, 2, SO_SNDBUF},
    {"setsockopt", EPERM, 1, all, SOL_SOCKET, 2, SO_RCVBUF},
    {"setsockopt", EPERM, 1, all, SOL_SOCKET, 2, SO_SNDBUFFORCE},
    {"setsockopt", EPERM, 1, all, SOL_SOCKET, 2, SO_RCVBUFFORCE},
    // The page cache of the files every run reads (the host's /usr) is the
    // host's, shared by every run: nothing may evict its pages, read them
    // ahead at no cost of its own, or ask which are cached without reading
    // them (Linux AIO and io_uring take RWF_NOWAIT in requests the filter
    // cannot see).
    {"fadvise64", EPERM, 3, all, POSIX_FADV_WILLNEED},
    {"fadvise64", EPERM, 3, all, POSIX_FADV_DONTNEED},
    {"fadvise64", EPERM, 3, all, POSIX_FADV_NOREUSE},
    {"readahead", EPERM},
    {"madvise", EPERM, 2, all, MADV_WILLNEED},
    {"madvise", EPERM, 2, all, MADV_COLD},
    {"madvise", EPERM, 2, all, MADV_PAGEOUT},
    {"process_madvise", EPERM},
    {"mincore", ENOSYS},
    {"cachestat", ENOSYS},
    {"preadv2", EOPNOTSUPP, 5, RWF_NOWAIT, RWF_NOWAIT},
    {"pwritev2", EOPNOTSUPP, 5, RWF_NOWAIT, RWF_NOWAIT},
    {"preadv2", EOPNOTSUPP, 5, rwf_dontcache, rwf_dontcache},
    {"pwritev2", EOPNOTSUPP, 5, rwf_dontcache, rwf_dontcache},
    {"io_setup", ENOSYS},
    {"clone", EPERM, 0, CLONE_NEWUSER, CLONE_NEWUSER},
    {"clone", EPERM, 0, CLONE_NEWNS, CLONE_NEWNS},
    {"clone", EPERM, 0, CLONE_NEWPID, CLONE_NEWPID},
    {"clone", EPERM, 0, CLONE_NEWNET, CLONE_NEWNET},
    {"clone", EPERM, 0, CLONE_NEWIPC, CLONE_NEWIPC},
    {"clone", EPERM, 0, CLONE_NEWUTS, CLONE_NEWUTS},
    {"clone", EPERM, 0, CLONE_NEWCGROUP, CLONE_NEWCGROUP},
    // An AF_UNIX socket of a type other than SOCK_STREAM (the type's low
    // bits; the flags above them are free).
    {"socket", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_DGRAM},
    {"socket", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_SEQPACKET},
    {"socket", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_RAW},
    {"socket", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_RDM},
    {"socketpair", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_DGRAM},
    {"socketpair", EPROTONOSUPPORT, 0, all, AF_UNIX, 1, SOCK_SEQPACKET},
};

// SysV message queues and semaphores and POSIX message queues: a contest
// program has no use for them, and each new one would need its IPC
// namespace's limits set by a write through /proc/sys, which every run's
// init would pay for under the kernel's one sysctl lock.
const char* const queues_and_semaphores[] = {"msgget", "semget", "mq_open"};

const char* const host_ipc[] = {"shmget",          "shmat",     "shmdt",        "shmctl",    "msgget",
                                "msgsnd",          "msgrcv",    "msgctl",       "semget",    "semop",
                                "semtimedop",      "semctl",    "mq_open",      "mq_unlink", "mq_timedsend",
                                "mq_timedreceive", "mq_notify", "mq_getsetattr"};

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

// libseccomp's SCMP_CMP as a function: the macro is a C99 compound literal.
scmp_arg_cmp compare(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  scmp_arg_cmp c{};
  c.arg = arg;
  c.op = op;
  c.datum_a = a;
  c.datum_b = b;
  return c;
}

// The rule's call, or -1 with *error set when this kernel's table lacks it
// (then there is nothing to block).
int add(scmp_filter_ctx ctx, const Rule& r, std::string* error) {
  int nr = seccomp_syscall_resolve_name(r.name);
  if (nr == __NR_SCMP_ERROR) return 0;  // not a call of this architecture
  scmp_arg_cmp cmp[2];
  unsigned n = 0;
  auto cond = [&](int arg, unsigned long long mask, unsigned long long value) {
    cmp[n++] = compare(static_cast<unsigned>(arg), SCMP_CMP_MASKED_EQ, mask, value);
  };
  if (r.arg >= 0) cond(r.arg, r.mask, r.value);
  // A socket type's flags (SOCK_CLOEXEC, SOCK_NONBLOCK) lie above its low bits.
  if (r.arg2 >= 0) cond(r.arg2, std::strcmp(r.name, "setsockopt") == 0 ? all : 0xf, r.value2);
  int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(static_cast<unsigned>(r.error)), nr, n, cmp);
  if (rc != 0) *error = std::string("seccomp rule for ") + r.name + ": " + std::strerror(-rc);
  return rc;
}

// A rule with conditions of its own: the call fails with error where all
// hold.
struct Condition {
  const char* name;
  int error;
  const scmp_arg_cmp* args;
  unsigned count;
};

bool add_condition(scmp_filter_ctx ctx, const Condition& r, std::string* error) {
  int nr = seccomp_syscall_resolve_name(r.name);
  if (nr == __NR_SCMP_ERROR) return true;
  int rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(static_cast<unsigned>(r.error)), nr, r.count, r.args);
  if (rc != 0) *error = std::string("seccomp rule for ") + r.name + ": " + std::strerror(-rc);
  return rc == 0;
}

// A pid argument as the kernel reads it: its low 32 bits (a pid_t).
constexpr unsigned long long low_word = 0xffffffffull;
constexpr unsigned long long pid_of_init = static_cast<std::uint32_t>(init_placeholder);
constexpr unsigned long long group_of_init = static_cast<std::uint32_t>(-init_placeholder);
constexpr unsigned long long every_process = 0xffffffffull;  // -1

const scmp_arg_cmp arg0_init = compare(0, SCMP_CMP_MASKED_EQ, low_word, pid_of_init);
const scmp_arg_cmp arg0_group = compare(0, SCMP_CMP_MASKED_EQ, low_word, group_of_init);
const scmp_arg_cmp arg0_all = compare(0, SCMP_CMP_MASKED_EQ, low_word, every_process);
const scmp_arg_cmp arg1_init = compare(1, SCMP_CMP_MASKED_EQ, low_word, pid_of_init);
const scmp_arg_cmp owner_init[] = {compare(1, SCMP_CMP_MASKED_EQ, low_word, F_SETOWN),
                                   compare(2, SCMP_CMP_MASKED_EQ, low_word, pid_of_init)};
const scmp_arg_cmp owner_group[] = {compare(1, SCMP_CMP_MASKED_EQ, low_word, F_SETOWN),
                                    compare(2, SCMP_CMP_MASKED_EQ, low_word, group_of_init)};
const scmp_arg_cmp owner_ex = compare(1, SCMP_CMP_MASKED_EQ, low_word, F_SETOWN_EX);
const scmp_arg_cmp owner_ioctl = compare(1, SCMP_CMP_MASKED_EQ, low_word, FIOSETOWN);
const scmp_arg_cmp group_ioctl = compare(1, SCMP_CMP_MASKED_EQ, low_word, SIOCSPGRP);

// Without a PID namespace the init is an ordinary process of the host,
// which a run of the same uid could signal: every way to signal it, by its
// pid (init_placeholder until guard_init sets it) or its group (it leads
// one), every process at once, a pidfd of it (pidfd_send_signal also takes
// a /proc folder's), or the owner of a descriptor's SIGIO, is refused.
const Condition init_guard[] = {
    {"kill", EPERM, &arg0_init, 1},
    {"kill", EPERM, &arg0_group, 1},
    {"kill", EPERM, &arg0_all, 1},
    {"tkill", EPERM, &arg0_init, 1},
    {"tgkill", EPERM, &arg0_init, 1},
    {"tgkill", EPERM, &arg1_init, 1},
    {"rt_sigqueueinfo", EPERM, &arg0_init, 1},
    {"rt_tgsigqueueinfo", EPERM, &arg0_init, 1},
    {"rt_tgsigqueueinfo", EPERM, &arg1_init, 1},
    {"pidfd_open", EPERM, &arg0_init, 1},
    {"pidfd_send_signal", ENOSYS, nullptr, 0},
    {"fcntl", EPERM, owner_init, 2},
    {"fcntl", EPERM, owner_group, 2},
    {"fcntl", EPERM, &owner_ex, 1},
    {"ioctl", EPERM, &owner_ioctl, 1},
    {"ioctl", EPERM, &group_ioctl, 1},
};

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
  // The calls of any other architecture (a 64-bit program's int 0x80)
  // kill the thread: libseccomp's default for them.
  for (const Rule& r : always)
    if (add(c.get(), r, error) != 0) return {};
  // Every family but AF_UNIX.
  for (const char* call : {"socket", "socketpair"}) {
    Rule r{call, EAFNOSUPPORT};
    int nr = seccomp_syscall_resolve_name(call);
    scmp_arg_cmp ne = compare(0, SCMP_CMP_NE, AF_UNIX);
    int rc = seccomp_rule_add_array(c.get(), SCMP_ACT_ERRNO(static_cast<unsigned>(r.error)), nr, 1, &ne);
    if (rc != 0) {
      *error = std::string("seccomp rule for ") + call + ": " + std::strerror(-rc);
      return {};
    }
  }
  // What a run's process may do to another: set its rlimits (prlimit64 of
  // another pid with a new limit), its priority and its I/O priority (of
  // another process or group, or of every process of the uid, the init's
  // included), its scheduling parameters (sched_setparam, which also ends
  // the init's short slice).
  const scmp_arg_cmp other_limits[] = {compare(0, SCMP_CMP_NE, 0), compare(2, SCMP_CMP_NE, 0)};
  const scmp_arg_cmp other_who = compare(1, SCMP_CMP_NE, 0);
  const scmp_arg_cmp other_pid = compare(0, SCMP_CMP_NE, 0);
  const scmp_arg_cmp every_process_of_uid = compare(0, SCMP_CMP_MASKED_EQ, low_word, PRIO_USER);
  const scmp_arg_cmp every_io_of_uid = compare(0, SCMP_CMP_MASKED_EQ, low_word, 3 /* IOPRIO_WHO_USER */);
  const Condition others[] = {{"prlimit64", EPERM, other_limits, 2},
                              {"setpriority", EPERM, &other_who, 1},
                              {"setpriority", EPERM, &every_process_of_uid, 1},
                              {"ioprio_set", EPERM, &other_who, 1},
                              {"ioprio_set", EPERM, &every_io_of_uid, 1},
                              {"sched_setparam", EPERM, &other_pid, 1}};
  for (const Condition& r : others)
    if (!add_condition(c.get(), r, error)) return {};
  if (!own_pids)
    for (const Condition& r : init_guard)
      if (!add_condition(c.get(), r, error)) return {};
  if (own_ipc) {
    for (const char* call : queues_and_semaphores)
      if (add(c.get(), Rule{call, EPERM}, error) != 0) return {};
  } else {
    for (const char* call : host_ipc)
      if (add(c.get(), Rule{call, EPERM}, error) != 0) return {};
  }
  if (report_above > 0) {
    const auto above = static_cast<scmp_datum_t>(report_above);
    // mmap(addr, length, prot, flags, ...): an allocation past the limit.
    scmp_arg_cmp mmap_args[] = {compare(1, SCMP_CMP_GT, above), compare(2, SCMP_CMP_NE, PROT_NONE),
                                compare(3, SCMP_CMP_MASKED_EQ, MAP_NORESERVE, 0)};
    // mremap(old, old_size, new_size, ...): growing one past it.
    scmp_arg_cmp mremap_args[] = {compare(2, SCMP_CMP_GT, above)};
    if (int rc = seccomp_rule_add_array(c.get(), SCMP_ACT_NOTIFY, SCMP_SYS(mmap), 3, mmap_args); rc != 0) {
      *error = std::string("seccomp rule for mmap: ") + std::strerror(-rc);
      return {};
    }
    if (int rc = seccomp_rule_add_array(c.get(), SCMP_ACT_NOTIFY, SCMP_SYS(mremap), 1, mremap_args); rc != 0) {
      *error = std::string("seccomp rule for mremap: ") + std::strerror(-rc);
      return {};
    }
    // rt_sigaction(SIGCHLD, act, ...) with an act: a disposition that may let
    // the kernel reap the caller's children.
    scmp_arg_cmp sigchld_args[] = {compare(0, SCMP_CMP_MASKED_EQ, all, SIGCHLD), compare(1, SCMP_CMP_NE, 0)};
    if (int rc = seccomp_rule_add_array(c.get(), SCMP_ACT_NOTIFY, SCMP_SYS(rt_sigaction), 2, sigchld_args); rc != 0) {
      *error = std::string("seccomp rule for rt_sigaction: ") + std::strerror(-rc);
      return {};
    }
  }
  // Exported as BPF into a memory file, and read back.
  Fd out(::memfd_create("seccomp", MFD_CLOEXEC));
  if (!out) {
    *error = std::string("memfd_create: ") + std::strerror(errno);
    return {};
  }
  if (int rc = seccomp_export_bpf(c.get(), out.get()); rc != 0) {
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
