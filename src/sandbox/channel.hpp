// The report channel: the init (or the program, for a failed exec) tells the
// harness how the run goes, one fixed-size message at a time. Writes of this
// size to a pipe are atomic, so messages never interleave.
#pragma once

namespace grador::sandbox {

struct Message {
  char kind = 0;  // 'S' started, 'E' exec failed, 'R' the run's end, 'F' the sandbox failed
  int value = 0;  // 'E', 'F': errno; 'R': the program's wait status; 'S': the program's pid
  unsigned missing = 0;
  long long cpu_us = 0;
  long long peak_kib = 0;         // 'R': the largest memory sum the init measured
  long long high_water_kib = 0;   // 'R': the most any process of the run held resident at once
  char limit = 0;                 // 'R': 'M' or 'C' when the init stopped the run at the memory or CPU limit
  long long largest_request = 0;  // 'R': the most one allocation past the memory limit asked for, or 0
  int sockets_left = 0;           // 'R': unix sockets left in a job slot's network once the run's processes are gone
  int segments_left = 0;          // 'R': SysV shared memory segments left in a job slot's IPC namespace, the same
  char what[64] = {};             // 'F': the step that failed
};

// Writes m to fd, again when interrupted. A harness that has gone reads
// nothing, so a failure here has no one to tell.
void send_message(int fd, const Message& m);

// Reports that the step what failed with errno, and exits 127.
[[noreturn]] void report_and_exit(int report, const char* what);

// These pass one descriptor over a unix socket (SCM_RIGHTS) with one byte: send_fd is
// true when sent; receive_fd gives the descriptor received (close-on-exec),
// or -1 when none came (flags: recvmsg's, such as MSG_DONTWAIT).
bool send_fd(int socket, int fd);
int receive_fd(int socket, int flags);

}  // namespace grador::sandbox
