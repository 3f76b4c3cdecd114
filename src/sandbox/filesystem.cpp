#include "sandbox/filesystem.hpp"

#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"

namespace grador::suite {

namespace {

// mkdir -p for the parents of path, all below an existing top: 0, or -1
// with errno.
int make_parents(const char* path) {
  char buf[PATH_MAX];
  std::size_t n = std::strlen(path);
  if (n >= sizeof buf) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buf, path, n + 1);
  for (std::size_t i = 1; i < n; i++) {
    if (buf[i] != '/') continue;
    buf[i] = '\0';
    if (::mkdir(buf, 0755) != 0 && errno != EEXIST) return -1;
    buf[i] = '/';
  }
  return 0;
}

// "/proc/self/fd/<fd>" at out (room for 40 bytes).
void fd_path(int fd, char* out) { decimal(static_cast<unsigned>(fd), append(out, "/proc/self/fd/")); }

// Binds the file open as fd read-only at path, whose parents are made in
// the private tmpfs.
void bind_file(const Plan& p, int fd, const char* path) {
  if (make_parents(path) != 0) fail(p.report, "mkdir a kept file's folder");
  int f = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0500);
  if (f < 0) fail(p.report, "make a kept file's mount point");
  ::close(f);
  char from[40];
  fd_path(fd, from);
  if (::mount(from, path, nullptr, MS_BIND, nullptr) != 0) fail(p.report, "bind a kept file");
  if (::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID, nullptr) != 0)
    fail(p.report, "make a kept file read-only");
}

}  // namespace

void open_program_files(Plan& p) {
  if (!p.script) p.program_fd = ::open(p.path.c_str(), O_PATH | O_CLOEXEC);
  for (std::size_t i = 0; i < p.keep.size(); i++) p.keep_fds[i] = ::open(p.keep[i].c_str(), O_PATH | O_CLOEXEC);
}

unsigned set_up_filesystem(Plan& p) {
  unsigned missing = 0;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(p.report, "mount private");

  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) missing |= missing_readonly;

  // The private /tmp holds the working folder: without it, no run.
  const unsigned long tmp_flags = MS_NOSUID | MS_NODEV;
  if (::mount("tmpfs", "/tmp", "tmpfs", tmp_flags, p.tmpfs_options.c_str()) != 0)
    fail(p.report, "mount a tmpfs on /tmp");
  if (::mount("tmpfs", "/dev/shm", "tmpfs", tmp_flags, p.tmpfs_options.c_str()) != 0) missing |= missing_shm;
  for (std::size_t i = 0; i < p.keep.size(); i++) {
    // Without a private /dev/shm the host's shows the file, read-only.
    bool shown = (missing & missing_shm) != 0 && p.keep[i].rfind("/dev/shm/", 0) == 0;
    if (p.keep_fds[i] >= 0 && !shown) bind_file(p, p.keep_fds[i], p.keep[i].c_str());
  }
  if (::mkdir(work_dir, 0700) != 0) fail(p.report, "mkdir /tmp/work");
  for (int& fd : p.keep_fds)
    if (fd >= 0) ::close(fd), fd = -1;
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) missing |= missing_proc;
  return missing;
}

}  // namespace grador::suite
