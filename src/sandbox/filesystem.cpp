#include "sandbox/filesystem.hpp"

#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "locate/locate.hpp"
#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"
#include "sandbox/namespaces.hpp"

namespace grador::sandbox {

namespace {

namespace fs = std::filesystem;
using Mount = Plan::Mount;

// The staging tree lies in the tmpfs T on the old /tmp: T/root is the new root.
constexpr const char* stage = "/tmp";
constexpr const char* new_root = "/tmp/root";
constexpr std::size_t new_root_size = 9;
static_assert(std::char_traits<char>::length(new_root) == new_root_size);
// T holds only the skeleton (folders, mount points, /etc/passwd and group).
constexpr const char* stage_options = "size=4m,nr_inodes=4096,mode=0755";

// Tells where path of the run's view lies in the staging tree.
std::string staged(const std::string& path) { return new_root + path; }

// Tells whether the staged path lies in the run's /tmp or /dev/shm, which are
// the run's own tmpfs mounts.
bool in_run_tmpfs(const std::string& target) {
  auto under = [&](const char* top) {
    std::size_t n = std::strlen(top);
    return target.compare(0, n, top) == 0 && (target.size() == n || target[n] == '/');
  };
  return under("/tmp/root/tmp") || under("/tmp/root/dev/shm");
}

// Lists the host's paths shown as they are: the program folders and what the
// dynamic loader and the usual interpreters (python3, node, java) read from
// /etc. A path the host lacks is left out; a symbolic link is made again.
std::vector<Mount> system_mounts() {
  std::vector<std::string> paths{"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
  for (const char* etc : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/ld.so.preload",
                          "/etc/alternatives", "/etc/localtime", "/etc/nsswitch.conf", "/etc/mime.types"})
    paths.emplace_back(etc);
  // The JDK's conf/ is links into /etc/java-N-openjdk; Debian's python reads
  // its sitecustomize from /etc/pythonN.M.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/etc", ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("java-", 0) == 0 || name.rfind("python3", 0) == 0) paths.push_back(e.path().string());
  }
  std::vector<Mount> mounts;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Mount m;
    m.target = staged(path);
    if (S_ISLNK(st.st_mode)) {
      m.kind = Mount::Kind::symlink;
      m.source = fs::read_symlink(path, ec).string();
      if (ec) continue;
    } else {
      m.kind = S_ISDIR(st.st_mode) ? Mount::Kind::dir : Mount::Kind::file;
      m.source = path;
    }
    mounts.push_back(m);
  }
  for (const char* dev : {"null", "zero", "full", "random", "urandom"})
    mounts.push_back({Mount::Kind::device, std::string("/dev/") + dev, staged(std::string("/dev/") + dev)});
  for (const char* link : {"stdin", "stdout", "stderr"}) {
    std::string fd = std::to_string(link[3] == 'i' ? 0 : link[3] == 'o' ? 1 : 2);
    mounts.push_back({Mount::Kind::symlink, "/proc/self/fd/" + fd, staged(std::string("/dev/") + link)});
  }
  mounts.push_back({Mount::Kind::symlink, "/proc/self/fd", staged("/dev/fd")});
  return mounts;
}

// Tells whether the staged path lies at or below the staged folder top.
bool below(const std::string& target, const char* top) {
  std::size_t n = std::strlen(top);
  return target.compare(0, n, top) == 0 && (target.size() == n || target[n] == '/');
}

using Copy = Plan::Copy;
using Node = Plan::Node;

// Lists what a skeleton shows of the host's /etc as copies: each of the system's
// mounts there, and what its folders hold, in walk order (a folder before
// its entries), with the host's bits and owners; false when one cannot be
// read whole (the skeleton then binds them as a run's init does).
bool copies_of_etc(const std::vector<Mount>& system, std::vector<Copy>* out) {
  auto add = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    Copy c;
    c.target = staged(path.string());
    c.mode = st.st_mode & 07777;
    c.uid = st.st_uid;
    c.gid = st.st_gid;
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
      c.kind = Copy::Kind::dir;
    } else if (S_ISLNK(st.st_mode)) {
      c.kind = Copy::Kind::symlink;
      c.data = fs::read_symlink(path, ec).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      c.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) return false;
      if (c.data.size() != static_cast<std::size_t>(st.st_size)) return false;
    } else {
      return false;  // no node, FIFO or socket is shown
    }
    if (ec) return false;
    out->push_back(std::move(c));
    return true;
  };
  for (const Mount& m : system) {
    if (m.kind == Mount::Kind::symlink || m.kind == Mount::Kind::device || !below(m.target, "/tmp/root/etc")) continue;
    if (!add(m.source)) return false;
    if (m.kind != Mount::Kind::dir) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m.source, ec), end; !ec && it != end; it.increment(ec))
      if (!add(it->path())) return false;
    if (ec) return false;
  }
  return true;
}

// Reads the system's devices as nodes of their own: their type, bits and numbers;
// false when one cannot be read.
bool nodes_of(const std::vector<Mount>& system, std::vector<Node>* out) {
  for (const Mount& m : system) {
    if (m.kind != Mount::Kind::device) continue;
    struct stat st {};
    if (::stat(m.source.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    out->push_back({m.target, st.st_mode & (S_IFMT | 0777), st.st_rdev});
  }
  return true;
}

// Tells whether path lies in a folder that the system's mounts show already.
bool shown(const std::vector<Mount>& mounts, const std::string& path) {
  for (const Mount& m : mounts)
    if (m.kind == Mount::Kind::dir && path.rfind(m.source + "/", 0) == 0) return true;
  return false;
}

// Shows a file or folder of the host at its own path.
void add_own(Plan* p, const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return;
  struct stat st {};
  Mount m;
  m.kind = ::stat(abs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Mount::Kind::dir : Mount::Kind::file;
  m.source = abs.lexically_normal().string();
  m.target = staged(m.source);
  p->mounts.push_back(m);
}

// Resolves the source of each mount as the kernel does (symbolic links
// followed); empty for one that is no file or folder of the host, or is not
// there.
std::vector<std::string> real_sources(const std::vector<Mount>& mounts, std::size_t from) {
  std::vector<std::string> real(mounts.size());
  for (std::size_t i = from; i < mounts.size(); i++) {
    const Mount& m = mounts[i];
    if (m.kind == Mount::Kind::device || m.kind == Mount::Kind::symlink || m.writable) continue;
    std::error_code ec;
    fs::path r = fs::canonical(m.source, ec);
    if (!ec) real[i] = r.string();
  }
  return real;
}

// Drops each file or folder of the organizer's (from index from on) that a
// folder also shown holds at the same path: the folder's bind shows it
// there already, the same file, read-only too, and a mount of its own would
// cost every run's copy. Both are compared at their real paths (no symbolic
// link on the way), so that the folder shows it at the path where it would be
// bound.
// real: the real sources of p's mounts, kept in step.
void drop_shown_in_folders(std::size_t from, std::vector<std::string>* real, Plan* p) {
  // Tells whether mount i is a bind of the host's whose source is its real path.
  auto plain = [&](std::size_t i) {
    const Mount& m = p->mounts[i];
    return !m.writable && !m.cover && !(*real)[i].empty() && (*real)[i] == m.source;
  };
  // Tells whether path lies strictly below folder.
  auto below_folder = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
  };
  std::vector<bool> drop(p->mounts.size());
  for (std::size_t i = from; i < p->mounts.size(); i++)
    for (std::size_t d = from; d < p->mounts.size() && plain(i) && !drop[i]; d++)
      drop[i] =
          p->mounts[d].kind == Mount::Kind::dir && plain(d) && below_folder(p->mounts[i].source, p->mounts[d].source);
  std::size_t kept = from;
  for (std::size_t i = from; i < p->mounts.size(); i++) {
    if (drop[i]) continue;
    if (kept != i) {
      p->mounts[kept] = std::move(p->mounts[i]);
      (*real)[kept] = std::move((*real)[i]);
    }
    kept++;
  }
  p->mounts.resize(kept);
  real->resize(kept);
}

// Adds a cover for each path of hidden (as the kernel resolves it) that lies
// in (or is) a file or folder the run is shown, at its place there; the
// shown sources are compared as the kernel resolves them too, so that no other
// name of a shown folder reveals it. real: the real sources of p's mounts.
void add_covers(const std::vector<std::string>& hidden, const std::vector<std::string>& real, Plan* p) {
  if (hidden.empty()) return;
  const std::size_t shown_mounts = p->mounts.size();
  for (const std::string& h : hidden) {
    struct stat st {};
    if (::stat(h.c_str(), &st) != 0) continue;  // nothing there to see
    for (std::size_t i = 0; i < shown_mounts; i++) {
      const Mount& m = p->mounts[i];
      const std::string& s = real[i];
      if (s.empty()) continue;
      const bool inside =
          h == s || (h.size() > s.size() && h.compare(0, s.size(), s) == 0 && (s == "/" || h[s.size()] == '/'));
      if (!inside) continue;
      Mount c;
      c.kind = S_ISDIR(st.st_mode) ? Mount::Kind::dir : Mount::Kind::file;
      c.source = h;
      c.target = m.target + h.substr(s == "/" ? 0 : s.size());
      c.cover = true;
      p->mounts.push_back(c);
    }
  }
}

// Does mkdir -p of the first n bytes of buf (a NUL at buf[n]): returns 0 when
// they name a folder, made or already there, else -1 with errno. The deepest
// folder is tried first: one whose parent is there costs one call.
int make_folders(char* buf, std::size_t n) {
  if (::mkdir(buf, 0755) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return -1;
  std::size_t slash = n;
  while (slash > 0 && buf[slash - 1] != '/') slash--;
  if (slash <= 1) return -1;  // a parent of "/" that is missing: errno ENOENT
  buf[slash - 1] = '\0';
  int rc = make_folders(buf, slash - 1);
  buf[slash - 1] = '/';
  if (rc != 0) return -1;
  return ::mkdir(buf, 0755) == 0 || errno == EEXIST ? 0 : -1;
}

// Does mkdir -p for the parents of path; returns 0, or -1 with errno.
int make_parents(const char* path) {
  char buf[PATH_MAX];
  std::size_t n = std::strlen(path);
  if (n >= sizeof buf) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(buf, path, n + 1);
  while (n > 0 && buf[n - 1] != '/') n--;
  while (n > 1 && buf[n - 1] == '/') n--;
  if (n <= 1) return 0;  // a child of "/"
  buf[n] = '\0';
  return make_folders(buf, n);
}

// Writes "/proc/self/fd/<fd>" at out (room for 40 bytes).
void fd_path(int fd, char* out) { decimal(static_cast<unsigned>(fd), append(out, "/proc/self/fd/")); }

// Makes the mount at path, and those below it, read-only, nosuid and (but a
// device's) nodev; false when the kernel refuses. Without mount_setattr
// (Linux 5.12) a remount does it for that mount alone, keeping the flags a
// mount of the host has locked.
bool make_read_only(const char* path, bool device) {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | (device ? MOUNT_ATTR_NOEXEC : MOUNT_ATTR_NODEV);
  if (::syscall(SYS_mount_setattr, AT_FDCWD, path, AT_RECURSIVE, &attr, sizeof attr) == 0) return true;
  if (errno != ENOSYS) return false;
  struct statvfs vfs {};
  if (::statvfs(path, &vfs) != 0) return false;
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | (device ? MS_NOEXEC : MS_NODEV);
  if (vfs.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (vfs.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (vfs.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (vfs.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (vfs.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return ::mount(nullptr, path, nullptr, flags, nullptr) == 0;
}

// Makes the mount at path nosuid and nodev, writable; false when the kernel
// refuses.
bool make_writable(const char* path) {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
  attr.attr_clr = MOUNT_ATTR_RDONLY;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, path, 0, &attr, sizeof attr) == 0) return true;
  if (errno != ENOSYS) return false;
  return ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

// Tells whether m is bound into the new root's own tree, which is made
// read-only as a whole: not a device (which must keep working) and not a file
// of the run's /tmp or /dev/shm.
bool in_root(const Mount& m) { return m.kind != Mount::Kind::device && !m.writable && !in_run_tmpfs(m.target); }

// Tells whether m is one of the run's own mounts, made every run: a file or
// folder that lies in the run's /tmp or /dev/shm.
bool in_run(const Mount& m) { return m.kind != Mount::Kind::device && (m.writable || in_run_tmpfs(m.target)); }

// Makes m's mount point at (a symbolic link: the link itself) with its
// folders.
void make_point(const Plan& p, const Mount& m, const char* at) {
  // make returns 0, or -1 with errno; a point there already counts as made.
  auto make = [&]() -> int {
    if (m.kind == Mount::Kind::symlink) return ::symlink(m.source.c_str(), at) == 0 || errno == EEXIST ? 0 : -1;
    if (m.kind == Mount::Kind::dir) return ::mkdir(at, 0755) == 0 || errno == EEXIST ? 0 : -1;
    int f = ::open(at, O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
    if (f < 0) return -1;
    ::close(f);
    return 0;
  };
  // Its folders are made only when they are missing: most are there already.
  if (make() == 0) return;
  if (errno != ENOENT) report_and_exit(p.report, "make a mount point");
  if (make_parents(at) != 0) report_and_exit(p.report, "mkdir a mount point's folders");
  if (make() != 0) report_and_exit(p.report, "make a mount point");
}

// Covers what lies at at (a cover: RunOptions::hidden): a folder with an
// empty read-only tmpfs, a file with the node /dev/null, read-only and
// nodev, so that no one may open it.
void cover(const Plan& p, const Mount& m, const char* at) {
  if (m.kind == Mount::Kind::dir) {
    if (::mount("tmpfs", at, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,nr_inodes=1,mode=0555") !=
        0)
      report_and_exit(p.report, "cover a folder no run may see");
    return;
  }
  if (::mount("/dev/null", at, nullptr, MS_BIND, nullptr) != 0 || !make_read_only(at, false))
    report_and_exit(p.report, "cover a file no run may see");
}

// Binds m's source onto its mount point at.
void bind(const Plan& p, const Mount& m, const char* at) {
  if (m.fd < 0) report_and_exit(p.report, "open a mount's source");
  char from[40];
  fd_path(m.fd, from);
  if (::mount(from, at, nullptr, MS_BIND | MS_REC, nullptr) != 0) report_and_exit(p.report, "bind");
}

// Makes the new root and every mount in it read-only, nosuid and nodev at
// once; one at a time where the kernel cannot do it at once. Returns the
// protections refused.
unsigned seal_root(const Plan& p) {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
  if (::syscall(SYS_mount_setattr, AT_FDCWD, new_root, AT_RECURSIVE, &attr, sizeof attr) == 0) return 0;
  if (errno != ENOSYS) return missing_readonly;
  unsigned missing = 0;
  for (const Mount& m : p.mounts)
    if (in_root(m) && !m.cover && m.kind != Mount::Kind::symlink && !make_read_only(m.target.c_str(), false))
      missing |= missing_readonly;
  return missing;
}

// Writes text into a new file at path, unless a bind put a file there.
void write_new(const Plan& p, const char* path, const std::string& text) {
  int f = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f < 0 && errno == EEXIST) return;
  if (f < 0) report_and_exit(p.report, "create a file of /etc");
  bool ok = ::write(f, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(f) != 0 || !ok) report_and_exit(p.report, "write a file of /etc");
}

// Mounts the run's /proc at at: a fresh one of its PID namespace or, where the
// kernel refuses (a host whose /proc is partly covered), the host's (which
// a copy of a skeleton shows there already).
unsigned make_proc(const Plan& p, const char* at) {
  if (::mount("proc", at, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) return 0;
  if (p.prebuilt) return missing_proc;
  char from[40];
  fd_path(p.proc_fd, from);
  if (p.proc_fd < 0 || ::mount(from, at, nullptr, MS_BIND | MS_REC, nullptr) != 0)
    report_and_exit(p.report, "mount /proc");
  return missing_proc;
}

// Writes root + path at out (room for PATH_MAX bytes); returns false when it is
// longer.
bool under_root(const char* root, const char* path, char* out) {
  std::size_t a = std::strlen(root), b = std::strlen(path);
  if (a + b >= PATH_MAX) return false;
  std::memcpy(out, root, a);
  std::memcpy(out + a, path, b + 1);
  return true;
}

// Tells whether a skeleton makes m another way than by its mount: a part of
// /etc it copies, or a part of /dev it makes on a tmpfs of its own.
bool made_otherwise(const Plan& p, const Mount& m) {
  if (!p.copies.empty() && m.kind != Mount::Kind::symlink && below(m.target, "/tmp/root/etc")) return true;
  return !p.nodes.empty() && below(m.target, "/tmp/root/dev") && !below(m.target, "/tmp/root/dev/shm");
}

// Makes the copies of /etc in the staging tree, with the host's bits and
// owners.
void make_copies(const Plan& p) {
  for (const Copy& c : p.copies) {
    const char* at = c.target.c_str();
    int made = 0;
    if (c.kind == Copy::Kind::dir) {
      made = ::mkdir(at, 0700);
    } else if (c.kind == Copy::Kind::symlink) {
      made = ::symlink(c.data.c_str(), at);
    } else {
      int f = ::open(at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      bool ok = f >= 0 && write_whole(f, c.data);
      made = f >= 0 && ::close(f) == 0 && ok ? 0 : -1;
    }
    if (made != 0) report_and_exit(p.report, "copy a file of /etc");
    if (::fchownat(AT_FDCWD, at, c.uid, c.gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        (c.kind != Copy::Kind::symlink && ::chmod(at, c.mode) != 0))
      report_and_exit(p.report, "copy a file of /etc");
  }
}

// Mounts /dev as a tmpfs of its own, which may hold devices: the nodes made with
// the host's numbers and bits, the links to the standard streams and the
// mount point of /dev/shm, then made read-only (nosuid, noexec): one mount
// where the devices' binds were one each.
unsigned make_dev(const Plan& p) {
  constexpr const char* dev = "/tmp/root/dev";
  if (::mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,nr_inodes=64,mode=0755") != 0)
    report_and_exit(p.report, "mount a tmpfs on /dev");
  for (const Node& n : p.nodes)
    if (::mknod(n.target.c_str(), n.mode, n.rdev) != 0 || ::chmod(n.target.c_str(), n.mode & 0777) != 0)
      report_and_exit(p.report, "make a device");
  for (const Mount& m : p.mounts)
    if (m.kind == Mount::Kind::symlink && below(m.target, dev) && ::symlink(m.source.c_str(), m.target.c_str()) != 0)
      report_and_exit(p.report, "link a stream in /dev");
  if (::mkdir("/tmp/root/dev/shm", 0755) != 0 || ::chmod("/tmp/root/dev/shm", 0755) != 0)
    report_and_exit(p.report, "mkdir /dev/shm");
  return make_read_only(dev, true) ? 0u : unsigned{missing_readonly};
}

// Builds the run's shared part of its root, staged: the skeleton bound onto
// itself, the binds into it, /etc's two files, all made read-only; then the
// devices. For a skeleton made once (to_keep), also the run's own part's
// files at their paths, which each run's tmpfs mounts will cover (the run
// opens them first), and the host's /proc, which each run's fresh /proc will
// cover: the kernel mounts a fresh one in a user namespace only where one is
// already fully visible. Returns the protections refused.
unsigned build_skeleton(Plan& p, bool to_keep) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report_and_exit(p.report, "mount private");
  if (::mount("tmpfs", stage, "tmpfs", MS_NOSUID | MS_NODEV, stage_options) != 0)
    report_and_exit(p.report, "mount a tmpfs on /tmp");
  if (::mkdir(new_root, 0755) != 0) report_and_exit(p.report, "mkdir in the tmpfs");
  if (::mount(new_root, new_root, nullptr, MS_BIND, nullptr) != 0) report_and_exit(p.report, "bind the new root");
  for (const char* dir : {"/tmp/root/tmp", "/tmp/root/dev", "/tmp/root/dev/shm", "/tmp/root/proc", "/tmp/root/etc"})
    if (::mkdir(dir, 0755) != 0) report_and_exit(p.report, "mkdir in the new root");
  // The mount point of a writable folder outside /tmp is made here, in
  // what is sealed next; the folder is bound onto it afterwards.
  for (const Mount& m : p.mounts)
    if (!m.cover && (to_keep || !in_run(m) || (m.writable && !in_run_tmpfs(m.target))) && !made_otherwise(p, m))
      make_point(p, m, m.target.c_str());
  for (const Mount& m : p.mounts)
    if ((to_keep || in_root(m)) && !m.writable && !m.cover && m.kind != Mount::Kind::device &&
        m.kind != Mount::Kind::symlink && !made_otherwise(p, m))
      bind(p, m, m.target.c_str());
  make_copies(p);
  write_new(p, "/tmp/root/etc/passwd", p.passwd);
  write_new(p, "/tmp/root/etc/group", p.group);
  unsigned missing = seal_root(p);
  if (!p.nodes.empty()) {
    missing |= make_dev(p);
  } else {
    for (const Mount& m : p.mounts) {
      if (m.kind != Mount::Kind::device) continue;
      bind(p, m, m.target.c_str());
      if (!make_read_only(m.target.c_str(), true)) missing |= missing_readonly;
    }
  }
  // Last, over what the binds show: what no run may see. Those in the run's
  // /tmp or /dev/shm are covered with the run's own part.
  for (const Mount& m : p.mounts)
    if (m.cover && !in_run_tmpfs(m.target)) cover(p, m, m.target.c_str());
  if (to_keep) {
    char from[40];
    fd_path(p.proc_fd, from);
    if (p.proc_fd < 0 || ::mount(from, "/tmp/root/proc", nullptr, MS_BIND | MS_REC, nullptr) != 0)
      report_and_exit(p.report, "bind the host's /proc");
  }
  return missing;
}

// Adds the run's own part of its root, at root (new_root while staged, "" once
// entered): its tmpfs mounts /tmp and /dev/shm, the working folder, a fresh
// /proc, and the program's files that lie in /tmp or /dev/shm, read-only.
// Returns the protections refused.
unsigned add_run_part(Plan& p, const char* root) {
  char at[PATH_MAX];
  for (const char* dir : {"/tmp", "/dev/shm"}) {
    if (!under_root(root, dir, at)) report_and_exit(p.report, "mount a tmpfs");
    if (::mount("tmpfs", at, "tmpfs", MS_NOSUID | MS_NODEV, p.tmpfs_options.c_str()) != 0)
      report_and_exit(p.report, "mount a tmpfs");
  }
  if (!under_root(root, work_dir, at) || ::mkdir(at, 0700) != 0) report_and_exit(p.report, "mkdir /tmp/work");
  if (!under_root(root, "/proc", at)) report_and_exit(p.report, "mount /proc");
  unsigned missing = make_proc(p, at);
  for (Mount& m : p.mounts) {
    if (!in_run(m)) continue;
    if (!under_root(root, m.target.c_str() + new_root_size, at)) report_and_exit(p.report, "make a mount point");
    if (m.cover) {
      cover(p, m, at);
      continue;
    }
    if (!m.writable || in_run_tmpfs(m.target)) make_point(p, m, at);
    bind(p, m, at);
    if (m.writable) {
      if (!make_writable(at)) report_and_exit(p.report, "make the output folder nosuid and nodev");
      continue;
    }
    // A bind of the skeleton's copy keeps its flags, read-only, nosuid and
    // nodev, and locked so.
    if (!p.prebuilt && !make_read_only(at, false)) missing |= missing_readonly;
  }
  return missing;
}

void close_sources(Plan& p) {
  for (Mount& m : p.mounts)
    if (m.fd >= 0) ::close(m.fd), m.fd = -1;
  if (p.proc_fd >= 0) ::close(p.proc_fd), p.proc_fd = -1;
}

// Enters the new root and detaches the old one.
void pivot_into_new_root(const Plan& p) {
  if (::chdir(new_root) != 0) report_and_exit(p.report, "chdir to the new root");
  // The old root is stacked under the new one, and detached from there.
  if (::syscall(SYS_pivot_root, ".", ".") != 0) report_and_exit(p.report, "pivot_root");
  if (::umount2(".", MNT_DETACH) != 0) report_and_exit(p.report, "detach the old root");
  if (::chdir("/") != 0) report_and_exit(p.report, "chdir /");
  if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
    report_and_exit(p.report, "make the root read-only");
}

}  // namespace

bool run_owns_folder(const std::string& folder) {
  const std::string normal = std::filesystem::path(folder).lexically_normal().string();
  return normal == "/" || normal == "/tmp" || normal == "/tmp/" || normal == "/dev/shm" || normal == "/dev/shm/";
}

void plan_filesystem(const Program& program, const RunOptions& options, Plan* p) {
  static const std::vector<Mount> system = system_mounts();
  static const std::vector<std::string> system_real = real_sources(system, 0);
  p->mounts = system;
  for (const std::string& file : program.keep)
    if (!shown(system, file)) add_own(p, file);
  for (const std::string& bind : options.binds) add_own(p, bind);
  // The root's own "/" is the new root, never the host's; the run's /tmp and
  // /dev/shm are its own tmpfs mounts, which a bind of the host's would
  // cover (and show the host's files to the run).
  if (!program.workdir.empty() && !run_owns_folder(program.workdir)) add_own(p, program.workdir);
  if (!program.output.empty()) {
    add_own(p, program.output);
    p->mounts.back().writable = true;
  }
  std::vector<std::string> real = real_sources(p->mounts, system.size());
  std::copy(system_real.begin(), system_real.end(), real.begin());
  drop_shown_in_folders(system.size(), &real, p);
  add_covers(options.hidden, real, p);
  const std::string uid = std::to_string(p->uid), gid = std::to_string(p->gid);
  // The names say only whose the ids are: nobody's, or the run's own.
  const char* user = p->uid == nobody ? "nobody" : "run";
  const char* group = p->gid == nogroup ? "nogroup" : "run";
  p->passwd = std::string(user) + ":x:" + uid + ":" + gid + "::" + work_dir + ":/bin/sh\n";
  p->group = std::string(group) + ":x:" + gid + ":\n";
  p->tmpfs_options =
      "size=" + std::to_string(options.limits.memory_bytes) + ",nr_inodes=8192,mode=0755,uid=" + uid + ",gid=" + gid;
}

void open_program_files(Plan& p) {
  if (!p.script) p.program_fd = ::open(p.path.c_str(), O_PATH | O_CLOEXEC);
  if (!p.namespaces) return;
  // A copy of a skeleton holds all but the run's own part, whose files the
  // skeleton holds at their paths too, under the run's /tmp and /dev/shm to
  // come.
  for (Mount& m : p.mounts)
    if (m.kind != Mount::Kind::symlink && !m.cover && (!p.prebuilt || in_run(m)))
      m.fd = ::open(m.source.c_str(), O_PATH | O_CLOEXEC);
  if (!p.prebuilt) p.proc_fd = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

unsigned set_up_filesystem(Plan& p) {
  if (p.prebuilt) {
    unsigned missing = add_run_part(p, "");
    close_sources(p);
    return missing;
  }
  unsigned missing = build_skeleton(p, false);
  missing |= add_run_part(p, new_root);
  close_sources(p);
  pivot_into_new_root(p);
  return missing;
}

namespace {

// Plans, as root, /etc's part copied and /dev's nodes made in the skeleton: a few
// mounts for every run's copy of it instead of some fifteen. Where one
// cannot be read, the skeleton binds them as a run's init does.
void plan_copies(Plan* p) {
  if (!copies_of_etc(p->mounts, &p->copies) || !nodes_of(p->mounts, &p->nodes)) {
    p->copies.clear();
    p->nodes.clear();
  }
}

// The skeleton's builder is a child in a mount namespace of its own: it builds
// the shared part of the root, enters it, reports what it lacks and waits to be
// killed once its namespace is taken (it dies with the harness).
[[noreturn]] void build_and_hold(Plan& p) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) report_and_exit(p.report, "pdeathsig");
  // The copies' and nodes' bits stay as given.
  ::umask(0);
  open_program_files(p);
  Message built;
  built.kind = 'S';
  built.missing = build_skeleton(p, true);
  close_sources(p);
  pivot_into_new_root(p);
  send_message(p.report, built);
  for (;;) ::pause();
}

// Takes the builder's namespace once it reports a whole skeleton; else the
// builder is killed and reaped, and the failure says which step failed. A
// skeleton built with a protection refused is not taken: each run then builds
// its own, and reports what it lacks.
Result<Fd> take_skeleton(pid_t builder, int report) {
  Message m;
  ssize_t got;
  do got = ::read(report, &m, sizeof m);
  while (got < 0 && errno == EINTR);
  const bool heard = got == static_cast<ssize_t>(sizeof m);
  if (heard && m.kind == 'S' && m.missing == 0) return take_namespace(builder, "mnt");
  ::kill(builder, SIGKILL);
  reap(builder);
  if (heard && m.kind == 'F') return Failure{std::string("build the skeleton: ") + m.what, m.value};
  return Failure{heard && m.kind == 'S' ? "build the skeleton whole" : "hear from the skeleton's builder", EPERM};
}

}  // namespace

Result<Fd> make_root(const Program& program, const RunOptions& options) {
  Plan p;
  if (Result<> planned = make_plan(program, options, &p); !planned.ok()) return planned.failure();
  // Only the harness's own user namespace may own it (so that no run can
  // change it), which needs root.
  if (!p.namespaces || !p.root) return Failure{"make a skeleton as another than root", EPERM};
  plan_copies(&p);
  Fd report_r, report_w;
  if (Result<> made = make_pipe(report_r, report_w); !made.ok()) return made.failure();
  p.report = report_w.get();
  pid_t pid = clone_process(CLONE_NEWNS);
  if (pid == 0) build_and_hold(p);
  if (pid < 0) return failure("start the skeleton's builder");
  report_w.reset();
  return take_skeleton(pid, report_r.get());
}

}  // namespace grador::sandbox
