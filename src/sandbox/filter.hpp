// The system-call filter of a run: what a contest program never needs and
// the sandbox cannot contain or count fails with an error, everything else
// is allowed.
//
// Built with libseccomp by the harness before the clone (libseccomp
// allocates), as the classic BPF program it exports; loaded by the
// program's process with one system call just before the exec, after
// no_new_privs, so every process of the run has it and none can drop it.
// Without libseccomp at build time there is no filter, and the run reports
// it as missing.
//
// Blocked (EPERM unless said):
//   the keyrings: add_key, request_key, keyctl (the keyring the
//     program joins, made for the run, is empty, and no other can be reached);
//   io_uring_setup, io_uring_enter, io_uring_register (ENOSYS: its requests
//     run in kernel threads outside the run's limits and accounting);
//   sockets of any family but AF_UNIX, and AF_UNIX sockets of any type but
//     SOCK_STREAM (EAFNOSUPPORT, EPROTONOSUPPORT): what the meter counts;
//     a socket's buffer sizes (SO_SNDBUF, SO_RCVBUF and their FORCE forms);
//   a pipe's size (fcntl F_SETPIPE_SZ): each pipe stays at its 16 pages;
//   what evicts the host's page cache, reads it ahead at no cost of its own
//   or asks which pages it holds without reading them (the files every run
//   reads are the host's, so their cached pages would be a memory shared
//   by all runs): posix_fadvise (fadvise64) with POSIX_FADV_DONTNEED,
//   POSIX_FADV_WILLNEED or POSIX_FADV_NOREUSE, readahead, madvise with
//   MADV_WILLNEED, MADV_COLD or MADV_PAGEOUT, process_madvise; mincore,
//   cachestat and io_setup (ENOSYS: Linux AIO takes RWF_NOWAIT in requests
//   the filter cannot see); preadv2 and pwritev2 with RWF_NOWAIT or
//   RWF_DONTCACHE (EOPNOTSUPP, as where a file does not support them);
//   memfd_create, memfd_secret (ENOSYS): memory in no store the meter sees;
//   sched_setaffinity, sched_setattr, sched_setscheduler: the run stays on
//     its core, at its priority;
//   perf_event_open, bpf, userfaultfd, kexec_load, kexec_file_load,
//     init_module, finit_module, delete_module, the mount family (mount,
//     umount2, pivot_root, chroot, fsopen, fsconfig, fsmount, fspick,
//     move_mount, open_tree, mount_setattr), unshare, setns, and clone with
//     a namespace flag (clone3 is ENOSYS, so that the C library falls back
//     to clone, whose flags the filter can see): the kernel's wider surface;
//   swapon, swapoff, reboot, acct, quotactl, open_by_handle_at,
//     name_to_handle_at, fanotify_init, inotify_init, inotify_init1
//     (per-user counts), iopl, ioperm;
//   SysV message queues and semaphores and POSIX message queues (msgget,
//     semget, mq_open): no object of them can be made, so the run's IPC
//     namespace needs no limits of its own; SysV shared memory is allowed,
//     and counted;
//   without an IPC namespace of the run's own, SysV IPC and POSIX message
//     queues (every call of them): the host's are shared and outlive a run.
//   what a process may do to another of its uid, the init among them:
//     prlimit64 of another pid with a new limit, setpriority and
//     ioprio_set of another process or group, or of every process of the
//     uid, sched_setparam of another pid;
//   without a PID namespace of the run's own, where the init is a process
//     of the host that a run of its uid could signal: kill, tkill, tgkill,
//     rt_sigqueueinfo, rt_tgsigqueueinfo and pidfd_open of the init's pid,
//     kill of its group and of every process (-1), fcntl F_SETOWN of the
//     init or its group, F_SETOWN_EX, ioctl FIOSETOWN and SIOCSPGRP (their
//     owner lies behind a pointer), pidfd_send_signal (ENOSYS: it also takes
//     a descriptor of a /proc folder); the init's pid is set in the program
//     by the init itself (guard_init).
// A rule on an int argument compares its low 32 bits, all the kernel reads.
// The calls of another architecture (the 32-bit ones of an x86-64 program)
// kill the calling thread.
// Reported, not blocked: an mmap of more than the memory limit in one call
// (readable or writable, not MAP_NORESERVE: an allocation, not a
// reservation) and an mremap to more than it stop the caller until the init,
// told through the filter's listener, lets the call go on; the init notes
// that the run asked for more than its limit at once. So does an
// rt_sigaction of SIGCHLD that sets a disposition: the init then counts the
// run's CPU time by its core's (init.cpp), since a process that ignores
// SIGCHLD, or sets SA_NOCLDWAIT, has its children reaped by the kernel,
// whose CPU time then reaches no one's rusage.
// Allowed, among the rest: ptrace and process_vm_readv within the run (a
// sanitizer's leak check traces its own threads), fork, threads, mmap.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace grador::sandbox {

// Whether this build has the filter (libseccomp was found).
bool filter_available();

// The filter's program for a run; own_ipc: the run has an IPC namespace of
// its own; own_pids: a PID namespace of its own (else the init is guarded,
// by a placeholder for its pid that guard_init replaces); report_above: the
// memory limit, above which one allocation is reported (0: none). Empty
// without libseccomp; *error says why when it cannot be built.
std::vector<sock_filter> build_filter(bool own_ipc, bool own_pids, long long report_above, std::string* error);

// What a filter built without own_pids compares with the init's pid until
// guard_init sets it: no pid the kernel hands out (they stay below 2^22).
inline constexpr pid_t init_placeholder = 0x5a17c0de;

// Sets the init's pid in place of the placeholder (a write into the
// program, no allocation: for the init); returns how many comparisons it set.
int guard_init(std::vector<sock_filter>& program, pid_t init);

// Loads the program into the calling thread (a system call: for the
// process between the clone and the exec); needs no_new_privs. With listen,
// returns the listener's descriptor for the reported calls (close-on-exec);
// else 0; -1 with errno when refused. An empty program loads nothing (0).
int load_filter(const std::vector<sock_filter>& program, bool listen);

// A call the filter reported, as the init notes it.
struct Reported {
  long long asked = 0;        // the bytes an mmap or mremap asked for, else 0
  bool sets_sigchld = false;  // an rt_sigaction that sets SIGCHLD's disposition
};

// The init's side of the listener: answers one reported call, letting it go
// on (nothing, when there was none to read).
Reported answer_reported_call(int listener);

}  // namespace grador::sandbox
