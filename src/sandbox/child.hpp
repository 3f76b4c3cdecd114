// These are what the sandbox's processes may call between the clone and the
// exec.
//
// The harness has several threads; a cloned copy of it has only the one that
// cloned, with every lock the others held at that moment held for ever. So
// the init and the program's process make plain system calls on memory
// prepared before the clone (the plan): no allocation, no stdio, and none of
// glibc's wrappers that synchronise threads (setuid and its kin wait for
// every other thread to change ids too).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>

namespace grador::sandbox {

// Calls clone(flags | SIGCHLD) as fork does it: returns 0 in the child, its pid
// in the parent, -1 with errno.
pid_t clone_process(int flags);

// Calls setgroups(0, {}), setresgid(g, g, g), setresuid(u, u, u) as system
// calls of this thread alone; returns 0, or -1 with errno.
int set_no_groups();
int set_gid(gid_t g);
int set_uid(uid_t u);

// Writes the decimal digits of v and a NUL at out (room for 21 bytes);
// returns the address of the NUL.
char* decimal(unsigned long long v, char* out);
// Copies the string text with its NUL to out; returns the address of the NUL.
char* append(char* out, const char* text);

// Closes every descriptor but the n in keep (which it sorts): 0, or -1 with
// errno.
int close_all_but(int* keep, std::size_t n);

// Sets every signal's disposition back to the default: 0, or -1 with errno.
int default_signals();

// Blocks the signals of set, unblocking the rest: 0, or -1 with errno.
int mask_signals(const sigset_t& set);

// Waits for the child pid to end, through interruptions, and drops its
// status.
void reap(pid_t pid);

}  // namespace grador::sandbox
