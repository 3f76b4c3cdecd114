// The run's init reads what a run holds and has used while it runs from /proc
// and the kernel's other counters.
//
// A run's memory is counted once however its processes share it:
//
//   memory = sum over the run's processes p (the init excluded) of
//              Pss(p) + SwapPss(p) + VmPTE(p)        (smaps_rollup, status)
//          + the bytes used on the run's tmpfs        (statfs)
//          + 64 KiB for each distinct pipe open in the run
//          + the buffers of every unix socket of the run's network namespace
//          + the SysV segments, queues and semaphores (/proc/sysvipc)
//          + the kernel objects of the run's processes (kernel_objects,
//            counted apart: the init's Sampler adds them)
//
// A proportional set size counts a page shared by k processes as 1/k in
// each, so a page is counted once over the run. A tmpfs page or a SysV
// segment page that a process also maps is counted twice (as the store and
// as the mapping): the count errs above, never below. A pipe holds at most
// its 16 default buffers of a page each (growing one is refused to the
// program). The upper form puts Rss in place of Pss: the same sum with each
// shared page counted in every process that maps it, at least the exact sum
// and cheap to read (status), where Pss costs a walk of the page tables.
// The same read gives a lower bound when the run is one process: its
// anonymous and shared-memory pages (RssAnon + RssShmem; since its exec it
// shares none of them with a process outside the run) are all its own, and
// only its file pages (Pss_File <= RssFile) are left out.
//
// The CPU time of the run's tree is:
//
//   cpu = sum over the run's live (or unreaped) processes of
//           utime + stime + cutime + cstime           (stat)
//       + the init's RUSAGE_CHILDREN
//
// Every process's time is in exactly one term: its own while it lives, its
// parent's cutime once reaped by a process of the run, the init's children's
// usage once reaped by the init.
//
// Everything here runs in the init, a forked copy of the harness: system
// calls and fixed buffers only, no allocation.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace grador::sandbox {

struct Usage {
  long long memory_bytes = 0;
  // With upper and one process: the sum with RssAnon + RssShmem in place of
  // Pss, at most the exact sum (see above); else 0.
  long long lower_bytes = 0;
  long long cpu_us = 0;
  int processes = 0;         // the run's processes counted, the init excluded
  long long high_water = 0;  // the largest VmHWM of a process counted (the upper read's), in bytes
};

// A MeterPlan says where the init sees the run from.
struct MeterPlan {
  int proc = -1;                 // a descriptor of a /proc mount
  bool whole_namespace = false;  // that /proc shows only the run's processes, the init as 1
  int tmpfs[2] = {-1, -1};       // descriptors on the run's tmpfs mounts, or -1
  bool unix_sockets = false;     // the init's network namespace is the run's: count its unix sockets
  bool sysv = false;             // the init's IPC namespace is the run's: count its SysV segments
  long clock_ticks = 100;        // sysconf(_SC_CLK_TCK), read before the fork
};

// Measures the run's usage now; upper: Rss in place of Pss (see above).
Usage measure(const MeterPlan& plan, bool upper);

// The pieces below are each exact for what they read, and exposed for their
// tests.
namespace meter {
// Gives Pss + SwapPss of one process (from its smaps_rollup), or VmRSS + VmSwap
// (status) when upper, plus its page tables (VmPTE); 0 for a process gone. With
// upper and own it also writes RssAnon + RssShmem + VmSwap + VmPTE in *own;
// with upper and high_water, its VmHWM in *high_water (bytes).
long long process_memory(int proc, int pid, bool upper, long long* own = nullptr, long long* high_water = nullptr);
// Gives ru_utime + ru_stime of a getrusage, in microseconds.
inline long long rusage_us(const rusage& ru) {
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000ll + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}
// Gives utime + stime + cutime + cstime of one process, in microseconds.
long long process_cpu_us(int proc, int pid, long clock_ticks);
// Reads the time core cpu has spent running anything since boot (user, nice,
// system, irq and softirq of its line in /proc/stat), in microseconds, to
// the kernel's tick (1/clock_ticks s); -1 when it cannot be read.
long long core_busy_us(int proc, int cpu, long clock_ticks);
// The kernel's memory for the objects the run's processes make without a
// store of their own to count (the bytes of each, charged above what was
// measured of it: the README's table of stores gives the sizes):
//   kernel objects = sum over the run's processes p (the init excluded) of
//                      object_bytes * (the mappings of p          (maps)
//                                      + the watches of each epoll
//                                        instance p has open      (fdinfo))
// An epoll instance open in two processes is counted in each: the count
// errs above, never below. Each object costs its maker a system call, and
// the run has one core, so what it makes between two counts is bounded by
// the time between them (the README gives the rate measured).
inline constexpr long long object_bytes = 256;
// Tells whether every process of the run is stopped (or dead): its state in
// stat is T, t, Z or X.
bool all_stopped(int proc, bool whole_namespace);
long long kernel_objects(int proc, bool whole_namespace);
// Gives (f_blocks - f_bfree) * f_bsize of the filesystem of fd.
long long filesystem_used(int fd);
// Sums rmem_alloc + wmem_alloc over the unix sockets of the caller's network
// namespace (sock_diag); gives -1 when the kernel does not say.
long long unix_socket_bytes();
// Measures the SysV stores of the caller's IPC namespace (/proc/sysvipc): the
// resident and swapped bytes of each shared memory segment, the bytes queued
// in each message queue, 64 bytes for each semaphore.
long long sysv_bytes(int proc);
// Counts the entries of a /proc list with a header line, file under proc (a
// /proc mount that shows the caller): "self/net/unix" the unix sockets of the
// caller's network namespace, "sysvipc/shm" the SysV shared memory segments of
// its IPC namespace. Gives the lines after the header, or -1 when the list
// cannot be read.
int entries_listed(int proc, const char* file);
// Lists the process ids of the run, the init excluded: with whole_namespace every
// process of the /proc mount but 1, else the descendants of self through
// task/*/children. At most max ids are written; returns how many there are.
int run_processes(int proc, bool whole_namespace, int* pids, int max);
}  // namespace meter

}  // namespace grador::sandbox
