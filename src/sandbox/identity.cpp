#include "sandbox/identity.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "sandbox/channel.hpp"
#include "sandbox/child.hpp"

namespace grador::sandbox {

namespace {

// Writes text to the file at path, whole; false, with errno, when refused.
bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

Result<> map_ids(pid_t pid, uid_t uid, gid_t gid, bool root) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string u = std::to_string(uid), g = std::to_string(gid);
  if (!write_file(proc + "/uid_map", u + " " + u + " 1\n") || (!root && !write_file(proc + "/setgroups", "deny")) ||
      !write_file(proc + "/gid_map", g + " " + g + " 1\n"))
    return failure("map the sandbox's ids");
  return {};
}

Result<> map_ids(pid_t init, const Plan& p) { return map_ids(init, p.uid, p.gid, p.root); }

void take_ids_in_namespace(const Plan& p) {
  if (p.root && set_no_groups() != 0) report_and_exit(p.report, "setgroups");
  if (set_gid(p.gid) != 0) report_and_exit(p.report, "setresgid");
  if (set_uid(p.uid) != 0) report_and_exit(p.report, "setresuid");
}

// Empties the bounding set, up to the last capability the kernel knows
// (reading past it is EINVAL). Dropping needs CAP_SETPCAP, which the init has
// in its user namespace and as root; an ordinary user's fallback has it
// nowhere (EPERM): there the set stays, and no_new_privs alone keeps every
// exec from gaining what it holds.
void drop_bounding_set(const Plan& p) {
  const bool may_drop = p.namespaces || p.root;
  for (int cap = 0;; cap++) {
    int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) {
      if (errno == EINVAL) return;
      report_and_exit(p.report, "read the bounding set");
    }
    if (held == 0 || ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
    if (errno == EPERM && !may_drop) return;
    report_and_exit(p.report, "drop the bounding set");
  }
}

void become_program(const Plan& p) {
  drop_bounding_set(p);
  if (!p.namespaces && p.root) {
    if (set_no_groups() != 0) report_and_exit(p.report, "setgroups");
    if (set_gid(p.gid) != 0) report_and_exit(p.report, "setresgid");
    if (set_uid(p.uid) != 0) report_and_exit(p.report, "setresuid");
  }
}

void drop_capabilities(const Plan& p) {
  // Kernels before 4.3 have no ambient set, and so none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    report_and_exit(p.report, "clear the ambient capabilities");
  struct {
    std::uint32_t version, pid;
  } header{0x20080522, 0};  // _LINUX_CAPABILITY_VERSION_3
  struct {
    std::uint32_t effective, permitted, inheritable;
  } data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0) report_and_exit(p.report, "capset");
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) report_and_exit(p.report, "no_new_privs");
}

}  // namespace grador::sandbox
