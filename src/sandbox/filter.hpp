// The system-call filter of a run: what a contest program never needs and
// the sandbox cannot contain or count fails with an error, everything else
// is allowed.
//
// The harness builds it with libseccomp before the clone (libseccomp
// allocates), as the classic BPF program it exports; the program's process
// loads it with one system call just before the exec, after no_new_privs, so
// every process of the run has it and none can drop it.
// Without libseccomp at build time there is no filter, and the run reports
// it as missing.
//
// The list below gives what the filter refuses or reports: the rows of its
// table (filter.cpp, restrictions() below), in sections by the runs they hold
// in, a line for rows that differ in their call alone. "CALLS: RESULT" is a row
// for each call that matches its every use, "CALLS with WHAT: RESULT" one that
// matches the uses whose arguments are WHAT; RESULT is the error the call then
// fails with, or "reported". The reason follows each group of lines, indented.
// filter_test holds the table to this list, row for row. A rule on an int
// argument compares its low 32 bits, all the kernel reads.
//
// In every run:
//   add_key request_key keyctl: EPERM
//     the keyrings: the one the program joins, made for the run, is empty,
//     and no other can be reached.
//   io_uring_setup io_uring_enter io_uring_register: ENOSYS
//     its requests run in kernel threads outside the run's limits and
//     accounting.
//   socket socketpair with a family but AF_UNIX: EAFNOSUPPORT
//   socket socketpair with AF_UNIX of SOCK_DGRAM: EPROTONOSUPPORT
//   socket socketpair with AF_UNIX of SOCK_SEQPACKET: EPROTONOSUPPORT
//   socket with AF_UNIX of SOCK_RAW: EPROTONOSUPPORT
//   socket with AF_UNIX of SOCK_RDM: EPROTONOSUPPORT
//     an AF_UNIX socket of SOCK_STREAM is what the meter counts (the type's
//     low bits: the flags above them are free).
//   setsockopt with SOL_SOCKET SO_SNDBUF: EPERM
//   setsockopt with SOL_SOCKET SO_RCVBUF: EPERM
//   setsockopt with SOL_SOCKET SO_SNDBUFFORCE: EPERM
//   setsockopt with SOL_SOCKET SO_RCVBUFFORCE: EPERM
//     a socket's buffer sizes stay as the kernel set them.
//   fcntl with F_SETPIPE_SZ: EPERM
//     a pipe's size: each pipe stays at its 16 pages.
//   fadvise64 with POSIX_FADV_WILLNEED: EPERM
//   fadvise64 with POSIX_FADV_DONTNEED: EPERM
//   fadvise64 with POSIX_FADV_NOREUSE: EPERM
//   readahead process_madvise: EPERM
//   madvise with MADV_WILLNEED: EPERM
//   madvise with MADV_COLD: EPERM
//   madvise with MADV_PAGEOUT: EPERM
//   mincore cachestat io_setup: ENOSYS
//   preadv2 pwritev2 with RWF_NOWAIT: EOPNOTSUPP
//   preadv2 pwritev2 with RWF_DONTCACHE: EOPNOTSUPP
//     what evicts the host's page cache, reads it ahead at no cost of its
//     own or asks which pages it holds without reading them: the files
//     every run reads are the host's, so their cached pages would be a
//     memory shared by all runs (fadvise64 is posix_fadvise). Linux AIO
//     (io_setup) takes RWF_NOWAIT in requests the filter cannot see;
//     preadv2 and pwritev2 fail as where a file does not support the flag.
//   memfd_create memfd_secret: ENOSYS
//     these make memory in no store the meter sees.
//   sched_setaffinity sched_setattr sched_setscheduler: EPERM
//     the run stays on its core, at its priority.
//   perf_event_open bpf userfaultfd kexec_load kexec_file_load: EPERM
//   init_module finit_module delete_module: EPERM
//   mount umount2 pivot_root chroot fsopen fsconfig fsmount fspick: EPERM
//   move_mount open_tree mount_setattr unshare setns: EPERM
//   clone with CLONE_NEWUSER: EPERM
//   clone with CLONE_NEWNS: EPERM
//   clone with CLONE_NEWPID: EPERM
//   clone with CLONE_NEWNET: EPERM
//   clone with CLONE_NEWIPC: EPERM
//   clone with CLONE_NEWUTS: EPERM
//   clone with CLONE_NEWCGROUP: EPERM
//   clone3: ENOSYS
//     these open the kernel's wider surface: the mount family, new
//     namespaces (clone3 fails so that the C library falls back to clone,
//     whose flags the filter can see).
//   swapon swapoff reboot acct quotactl open_by_handle_at: EPERM
//   name_to_handle_at fanotify_init inotify_init inotify_init1 iopl ioperm: EPERM
//     inotify and fanotify have per-user counts.
//   prlimit64 with another pid and a new limit: EPERM
//   setpriority ioprio_set with another process or group: EPERM
//   setpriority with PRIO_USER: EPERM
//   ioprio_set with IOPRIO_WHO_USER: EPERM
//   sched_setparam with another pid: EPERM
//     these are what a process may do to another of its uid, the init among
//     them: set its rlimits, its priority or I/O priority (of every process
//     of the uid too), its scheduling parameters (which would also end the
//     init's short slice).
//
// In a run with an IPC namespace of its own:
//   msgget semget mq_open: EPERM
//     SysV message queues and semaphores and POSIX message queues: no object
//     of them can be made, so the run's IPC namespace needs no limits of its
//     own (each set by a write through /proc/sys, under the kernel's one
//     sysctl lock); SysV shared memory is allowed, and counted.
//
// In a run without one:
//   shmget shmat shmdt shmctl msgget msgsnd msgrcv msgctl semget: EPERM
//   semop semtimedop semctl mq_open mq_unlink mq_timedsend: EPERM
//   mq_timedreceive mq_notify mq_getsetattr: EPERM
//     every call of SysV IPC and POSIX message queues: the host's are
//     shared and outlive a run.
//
// In a run without a PID namespace of its own:
//   kill tkill rt_sigqueueinfo pidfd_open with the init's pid: EPERM
//   tgkill rt_tgsigqueueinfo with the init's pid as the thread group: EPERM
//   tgkill rt_tgsigqueueinfo with the init's pid as the thread: EPERM
//   kill with the init's group: EPERM
//   kill with every process: EPERM
//   fcntl with F_SETOWN of the init: EPERM
//   fcntl with F_SETOWN of the init's group: EPERM
//   fcntl with F_SETOWN_EX: EPERM
//   ioctl with FIOSETOWN: EPERM
//   ioctl with SIOCSPGRP: EPERM
//   pidfd_send_signal: ENOSYS
//     the init is then a process of the host that a run of its uid could
//     signal (its pid is set in the program by the init itself:
//     guard_init). Every way to signal it is refused: by its pid or its
//     group (it leads one), every process at once (-1), a pidfd of it
//     (pidfd_send_signal also takes a descriptor of a /proc folder), the
//     owner of a descriptor's SIGIO (F_SETOWN_EX's, FIOSETOWN's and
//     SIOCSPGRP's lies behind a pointer).
//
// In a run with a memory limit:
//   mmap with more than the limit, readable or writable, not MAP_NORESERVE: reported
//   mremap with more than the limit: reported
//   rt_sigaction with SIGCHLD and a new disposition: reported
//     a reported call stops the caller until the init, told through the
//     filter's listener, lets it go on. An mmap of more than the memory
//     limit in one call (an allocation, not a reservation) or an mremap to
//     more than it: the init notes that the run asked for more than its
//     limit at once. An rt_sigaction of SIGCHLD that sets a disposition: the
//     init then counts the run's CPU time by its core's (init.cpp), since a
//     process that ignores SIGCHLD, or sets SA_NOCLDWAIT, has its children
//     reaped by the kernel, whose CPU time then reaches no one's rusage.
//
// The calls of another architecture (the 32-bit ones of an x86-64 program)
// kill the calling thread. The filter allows, among the rest, ptrace and
// process_vm_readv within the run (a sanitizer's leak check traces its own
// threads), fork, threads, mmap.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace grador::sandbox {

// Tells whether this build has the filter (libseccomp was found).
bool filter_available();

// Builds the filter's program for a run; own_ipc: the run has an IPC namespace of
// its own; own_pids: a PID namespace of its own (else the init is guarded,
// by a placeholder for its pid that guard_init replaces); report_above: the
// memory limit, above which one allocation is reported (0: none). The
// program is empty without libseccomp; *error says why when it cannot be
// built.
std::vector<sock_filter> build_filter(bool own_ipc, bool own_pids, long long report_above, std::string* error);

// The When values name the runs a row of the filter holds in: every run, a run
// with an IPC namespace of its own, one without, one without a PID namespace of
// its own, one with a memory limit (report_above > 0).
enum class When { always, private_ipc, host_ipc, host_pids, memory_limit };

// A Restriction is a row of the filter as the list above names it: the call,
// what of its arguments it matches ("" for every use), the error the call then
// fails with (0: reported), the runs it holds in.
struct Restriction {
  const char* call;
  const char* what;
  int error;
  When when;
};

// Lists every row of the filter's table, in the order build_filter adds
// them; a build without libseccomp lists the same, though its runs load none
// of them.
std::vector<Restriction> restrictions();

// A filter built without own_pids compares this with the init's pid until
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

// A Reported holds a call the filter reported, as the init notes it.
struct Reported {
  long long asked = 0;        // the bytes an mmap or mremap asked for, else 0
  bool sets_sigchld = false;  // an rt_sigaction that sets SIGCHLD's disposition
};

// The init's side of the listener: answers one reported call, letting it go
// on (nothing, when there was none to read).
Reported answer_reported_call(int listener);

}  // namespace grador::sandbox
