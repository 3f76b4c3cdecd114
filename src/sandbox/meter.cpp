#include "sandbox/meter.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sandbox/child.hpp"

namespace grador::sandbox {

namespace {

// No /proc file read whole here (smaps_rollup, status, stat) is longer than
// this.
constexpr std::size_t file_buffer = 8192;
// One measurement counts at most this many processes, and distinct pipes: far
// above any process limit a run is given.
constexpr int max_processes = 1 << 15;
constexpr int max_pipes = 1 << 16;  // a power of two: the set's size
constexpr long long pipe_bytes = 16 * 4096;

// Writes "<pid>/<name>" at out, without the C library's formatting.
void pid_path(char* out, int pid, const char* name) {
  append(append(decimal(static_cast<unsigned long long>(pid), out), "/"), name);
}

// Reads the file at dir/path into buf (at most size - 1 bytes, then a NUL);
// returns the bytes read, or -1.
ssize_t read_at(int dir, const char* path, char* buf, std::size_t size) {
  int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + got, size - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == size - 1) break;
  }
  ::close(fd);
  buf[got] = '\0';
  return static_cast<ssize_t>(got);
}

// Reads the number after "\n<key>" (key ends with ':'), or 0.
long long field(const char* text, const char* key) {
  std::size_t k = std::strlen(key);
  for (const char* at = text; (at = std::strstr(at, key)) != nullptr; at += k) {
    if (at != text && at[-1] != '\n') continue;
    const char* p = at + k;
    while (*p == ' ' || *p == '\t') p++;
    long long v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
  }
  return 0;
}

// Reads the n-th (from 1) space-separated number of s, or 0.
long long nth_number(const char* s, int n) {
  for (int i = 1; *s != '\0'; i++) {
    while (*s == ' ') s++;
    long long v = 0;
    bool any = false;
    while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0'), any = true;
    if (i == n) return any ? v : 0;
    while (*s != ' ' && *s != '\0' && *s != '\n') s++;
  }
  return 0;
}

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

int to_int(const char* s) {
  int v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return v;
}

// Calls f once for each entry of the folder at dir/path, with its name; returns
// false when the folder cannot be opened.
template <class F>
bool each_entry(int dir, const char* path, F f) {
  int fd = ::openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] != '.') f(d->d_name);
    }
  }
  ::close(fd);
  return true;
}

// A PipeSet holds pipe inodes by open addressing and is cleared per
// measurement.
// slot[k] != 0 exactly for the k in used[0, size): a clear touches only
// those, so that a measurement of a few pipes writes a few slots, never the
// whole table (half a MiB, which a fresh init would fault in at every run).
struct PipeSet {
  unsigned long long slot[max_pipes];
  unsigned used[max_pipes / 2];
  int size = 0;
  void clear() {
    for (int i = 0; i < size; i++) slot[used[i]] = 0;
    size = 0;
  }
  void add(unsigned long long ino) {  // ino > 0
    if (size >= max_pipes / 2) return;
    unsigned h = static_cast<unsigned>(ino * 0x9E3779B97F4A7C15ull >> 48) & (max_pipes - 1);
    while (slot[h] != 0) {
      if (slot[h] == ino) return;
      h = (h + 1) & (max_pipes - 1);
    }
    slot[h] = ino;
    used[size++] = h;
  }
};

PipeSet pipes;
int pid_buffer[max_processes];

// Adds the pipes open in process pid to the set.
void add_pipes(int proc, int pid) {
  char path[64];
  pid_path(path, pid, "fd");
  int dir = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  each_entry(dir, ".", [&](const char* name) {
    char link[64];
    ssize_t n = ::readlinkat(dir, name, link, sizeof link - 1);
    if (n <= 6) return;
    link[n] = '\0';
    if (std::memcmp(link, "pipe:[", 6) != 0) return;
    unsigned long long ino = 0;
    for (const char* p = link + 6; *p >= '0' && *p <= '9'; p++) ino = ino * 10 + static_cast<unsigned>(*p - '0');
    if (ino != 0) pipes.add(ino);
  });
  ::close(dir);
}

// Holds when the message lies whole within the left bytes, as NLMSG_OK does but
// without its comparison of the header's unsigned length with a signed count.
bool fits(const nlmsghdr* h, int left) {
  return left >= static_cast<int>(sizeof *h) && h->nlmsg_len >= sizeof *h &&
         h->nlmsg_len <= static_cast<unsigned>(left);
}

}  // namespace

namespace meter {

namespace {

bool shows_memory(const char* status) { return std::strstr(status, "\nVmRSS:") != nullptr; }

// Reads the status of process pid into buf (size bytes), and writes in base the folder
// of /proc its memory is read from: "<pid>"; or, for a thread-group leader
// that has exited (SYS_exit) while other threads of its process go on,
// whose own files show no memory, "<pid>/task/<tid>" of one of those, which
// share it. Returns false when none shows any.
bool memory_status(int proc, int pid, char* base, char* buf, std::size_t size) {
  char path[96];
  decimal(static_cast<unsigned long long>(pid), base);
  append(append(path, base), "/status");
  if (read_at(proc, path, buf, size) <= 0) return false;
  if (shows_memory(buf)) return true;
  append(append(path, base), "/task");
  int tasks = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return false;
  bool found = false;
  each_entry(tasks, ".", [&](const char* tid) {
    if (found || !all_digits(tid) || to_int(tid) == pid || std::strlen(tid) > 20) return;
    char file[48];
    append(append(file, tid), "/status");
    if (read_at(tasks, file, buf, size) <= 0 || !shows_memory(buf)) return;
    append(append(base + std::strlen(base), "/task/"), tid);
    found = true;
  });
  ::close(tasks);
  return found;
}

}  // namespace

long long process_memory(int proc, int pid, bool upper, long long* own, long long* high_water) {
  char base[64];
  char path[96];
  char buf[file_buffer];
  if (!memory_status(proc, pid, base, buf, sizeof buf)) return 0;
  const long long tables = field(buf, "VmPTE:") * 1024, swap = field(buf, "VmSwap:") * 1024;
  if (upper) {
    if (own != nullptr) *own = (field(buf, "RssAnon:") + field(buf, "RssShmem:")) * 1024 + swap + tables;
    if (high_water != nullptr) *high_water = field(buf, "VmHWM:") * 1024;
    return field(buf, "VmRSS:") * 1024 + swap + tables;
  }
  append(append(path, base), "/smaps_rollup");
  if (read_at(proc, path, buf, sizeof buf) <= 0) return 0;
  return (field(buf, "Pss:") + field(buf, "SwapPss:")) * 1024 + tables;
}

long long process_cpu_us(int proc, int pid, long clock_ticks) {
  char path[64];
  char buf[file_buffer];
  pid_path(path, pid, "stat");
  if (read_at(proc, path, buf, sizeof buf) <= 0) return 0;
  // The name in brackets may hold anything: the fields count from its end.
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return 0;
  // After ")" come state (3), ... utime (14), stime, cutime, cstime (17).
  const char* rest = close + 2;
  long long ticks = 0;
  for (int f = 14; f <= 17; f++) ticks += nth_number(rest, f - 2);
  return ticks * 1000000 / clock_ticks;
}

long long core_busy_us(int proc, int cpu, long clock_ticks) {
  // The lines of the cores come first; the rest (the interrupts' counts)
  // may be cut.
  char buf[file_buffer];
  if (read_at(proc, "stat", buf, sizeof buf) <= 0) return -1;
  char key[32];
  append(decimal(static_cast<unsigned long long>(cpu), append(key, "\ncpu")), " ");
  const char* line = std::strstr(buf, key);
  if (line == nullptr) return -1;
  // The fields are user nice system idle iowait irq softirq ...
  const char* rest = line + std::strlen(key);
  long long ticks = 0;
  for (int f : {1, 2, 3, 6, 7}) ticks += nth_number(rest, f);
  return ticks * 1000000 / clock_ticks;
}

namespace {

// Counts the lines of the file at dir/path that start with prefix (every
// line, for an empty one).
long long lines_starting(int dir, const char* path, const char* prefix) {
  int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::size_t k = std::strlen(prefix);
  char buf[16384];
  long long lines = 0;
  std::size_t at = 0;  // the column of the next byte
  bool matching = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '\n') {
        if (matching && at >= k) lines++;
        at = 0;
        matching = true;
        continue;
      }
      if (at < k && buf[i] != prefix[at]) matching = false;
      at++;
    }
  }
  ::close(fd);
  return lines;
}

// Counts the mappings of the process whose /proc folder is base, and the
// watches of the epoll instances open in it.
long long objects_of(int proc, const char* base) {
  char path[128];
  append(append(path, base), "/maps");
  long long objects = lines_starting(proc, path, "");
  append(append(path, base), "/fd");
  int dir = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return objects;
  each_entry(dir, ".", [&](const char* name) {
    char link[32];
    ssize_t n = ::readlinkat(dir, name, link, sizeof link - 1);
    if (n != 22 || std::memcmp(link, "anon_inode:[eventpoll]", 22) != 0 || std::strlen(name) > 20) return;
    char info[160];
    append(append(append(info, base), "/fdinfo/"), name);
    objects += lines_starting(proc, info, "tfd:");
  });
  ::close(dir);
  return objects;
}

}  // namespace

bool all_stopped(int proc, bool whole_namespace) {
  int n = run_processes(proc, whole_namespace, pid_buffer, max_processes);
  if (n > max_processes) n = max_processes;
  for (int i = 0; i < n; i++) {
    char path[64];
    char buf[file_buffer];
    pid_path(path, pid_buffer[i], "stat");
    if (read_at(proc, path, buf, sizeof buf) <= 0) continue;  // gone
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || close[1] != ' ') continue;
    if (std::strchr("TtZX", close[2]) == nullptr) return false;
  }
  return true;
}

long long kernel_objects(int proc, bool whole_namespace) {
  int n = run_processes(proc, whole_namespace, pid_buffer, max_processes);
  if (n > max_processes) n = max_processes;
  long long objects = 0;
  for (int i = 0; i < n; i++) {
    char base[64];
    char buf[file_buffer];
    if (memory_status(proc, pid_buffer[i], base, buf, sizeof buf)) objects += objects_of(proc, base);
  }
  return objects * object_bytes;
}

long long filesystem_used(int fd) {
  struct statfs s {};
  if (::fstatfs(fd, &s) != 0) return 0;
  return static_cast<long long>(s.f_blocks - s.f_bfree) * static_cast<long long>(s.f_bsize);
}

namespace {

// Opens a netlink socket that has asked the kernel for every unix socket of the
// namespace with its memory and queue; gives -1 when it cannot.
int ask_for_unix_sockets() {
  int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return -1;
  struct {
    nlmsghdr head;
    unix_diag_req req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_UNIX;
  ask.req.udiag_states = ~0u;
  ask.req.udiag_show = UDIAG_SHOW_MEMINFO | UDIAG_SHOW_RQLEN;
  if (::send(s, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
    ::close(s);
    return -1;
  }
  return s;
}

// Gives the bytes one socket's message (of len bytes after the header) reports:
// its buffers' allocations and, but for a listener, its receive queue.
long long bytes_of(const unix_diag_msg* msg, int len) {
  long long bytes = 0;
  for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == UNIX_DIAG_MEMINFO && RTA_PAYLOAD(a) >= sizeof(std::uint32_t) * SK_MEMINFO_VARS) {
      std::uint32_t mem[SK_MEMINFO_VARS];
      std::memcpy(mem, RTA_DATA(a), sizeof mem);
      bytes += static_cast<long long>(mem[SK_MEMINFO_RMEM_ALLOC]) + mem[SK_MEMINFO_WMEM_ALLOC];
    } else if (a->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen)) {
      unix_diag_rqlen q;
      std::memcpy(&q, RTA_DATA(a), sizeof q);
      // A listener's rqueue counts connections, not bytes.
      if (msg->udiag_state != 10 /* TCP_LISTEN */) bytes += q.udiag_rqueue;
    }
  }
  return bytes;
}

// Adds one datagram of the kernel's answer, of n bytes, to *total; returns 1
// when it ends the answer (-1 when it says the request failed), else 0.
int add_answer(char* buf, ssize_t n, long long* total) {
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); fits(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_DONE) return 1;
    if (h->nlmsg_type == NLMSG_ERROR) return -1;
    auto* msg = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
    *total += bytes_of(msg, static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg)));
  }
  return 0;
}

}  // namespace

long long unix_socket_bytes() {
  int s = ask_for_unix_sockets();
  if (s < 0) return -1;
  long long total = 0;
  int ended = 0;
  alignas(8) char buf[16384];
  while (ended == 0) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    ended = n <= 0 ? -1 : add_answer(buf, n, &total);
  }
  ::close(s);
  return ended < 0 ? -1 : total;
}

int entries_listed(int proc, const char* file) {
  int fd = ::openat(proc, file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[4096];
  int lines = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) lines = -1;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) lines += buf[i] == '\n' ? 1 : 0;
  }
  ::close(fd);
  return lines > 0 ? lines - 1 : lines;
}

namespace {

// Sums over the lines of the file at dir/path, after its header, the
// col-th number times scale (and the col2-th, if col2 > 0).
long long column_sum(int dir, const char* path, int col, int col2, long long scale) {
  int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  char line[512];
  std::size_t used = 0;
  bool header = true;
  long long total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = buf[i];
        continue;
      }
      line[used] = '\0';
      used = 0;
      if (header) {
        header = false;
        continue;
      }
      total += (nth_number(line, col) + (col2 > 0 ? nth_number(line, col2) : 0)) * scale;
    }
  }
  ::close(fd);
  return total;
}

}  // namespace

long long sysv_bytes(int proc) {
  // The files' lines read shm: "key shmid perms size cpid lpid nattch uid gid
  // cuid cgid atime dtime ctime rss swap", rss and swap in bytes; msg: "key
  // msqid perms cbytes qnum ...", cbytes the bytes queued; sem: "key semid
  // perms nsems ...", each semaphore taking at most 64 bytes.
  return column_sum(proc, "sysvipc/shm", 15, 16, 1) + column_sum(proc, "sysvipc/msg", 4, 0, 1) +
         column_sum(proc, "sysvipc/sem", 4, 0, 64);
}

int run_processes(int proc, bool whole_namespace, int* pids, int max) {
  int count = 0;
  auto put = [&](int pid) {
    if (count < max) pids[count] = pid;
    count++;
  };
  if (whole_namespace) {
    each_entry(proc, ".", [&](const char* name) {
      if (all_digits(name) && to_int(name) != 1) put(to_int(name));
    });
    return count;
  }
  // The walk goes breadth first from self, through each process's threads'
  // children.
  char self[32];
  ssize_t n = ::readlinkat(proc, "self", self, sizeof self - 1);
  if (n <= 0) return 0;
  self[n] = '\0';
  int root = to_int(self);
  auto children_of = [&](int pid) {
    char path[64];
    pid_path(path, pid, "task");
    int tasks = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    each_entry(tasks, ".", [&](const char* tid) {
      char file[64];
      std::size_t k = std::strlen(tid);
      if (k > 20) return;
      std::memcpy(file, tid, k);
      std::memcpy(file + k, "/children", 10);
      char buf[file_buffer];
      if (read_at(tasks, file, buf, sizeof buf) <= 0) return;
      for (const char* p = buf; *p != '\0';) {
        while (*p == ' ' || *p == '\n') p++;
        if (*p < '0' || *p > '9') break;
        put(to_int(p));
        while (*p >= '0' && *p <= '9') p++;
      }
    });
    ::close(tasks);
  };
  children_of(root);
  for (int i = 0; i < count && i < max; i++) children_of(pids[i]);
  return count;
}

}  // namespace meter

Usage measure(const MeterPlan& plan, bool upper) {
  Usage u;
  int n = meter::run_processes(plan.proc, plan.whole_namespace, pid_buffer, max_processes);
  if (n > max_processes) n = max_processes;
  u.processes = n;
  pipes.clear();
  long long own = 0;
  for (int i = 0; i < n; i++) {
    long long high_water = 0;
    u.memory_bytes += meter::process_memory(plan.proc, pid_buffer[i], upper, &own, &high_water);
    u.high_water = std::max(u.high_water, high_water);
    u.cpu_us += meter::process_cpu_us(plan.proc, pid_buffer[i], plan.clock_ticks);
    add_pipes(plan.proc, pid_buffer[i]);
  }
  long long stores = pipes.size * pipe_bytes;
  for (int fs : plan.tmpfs)
    if (fs >= 0) stores += meter::filesystem_used(fs);
  if (plan.unix_sockets) {
    long long s = meter::unix_socket_bytes();
    if (s > 0) stores += s;
  }
  if (plan.sysv) stores += meter::sysv_bytes(plan.proc);
  u.memory_bytes += stores;
  if (upper && n == 1) u.lower_bytes = own + stores;
  rusage ru{};
  if (::getrusage(RUSAGE_CHILDREN, &ru) == 0) u.cpu_us += meter::rusage_us(ru);
  return u;
}

}  // namespace grador::sandbox
