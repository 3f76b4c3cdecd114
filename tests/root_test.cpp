// What a job slot makes once, as root, for its runs on a core. The skeleton
// of their root, in a mount namespace of its own: each run starts in a copy
// of it and adds its own tmpfs mounts, /proc and the program's files in
// /tmp; a run from it must see exactly what a run that builds its whole root
// sees, find nothing an earlier run left, and leave the harness where it
// was. Their user namespace, entered by the runs in turn: the ids mapped,
// no user namespace to be made in it, and each run's process limit exact.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process.hpp"
#include "sandbox/fd.hpp"
#include "sandbox/filesystem.hpp"
#include "sandbox/namespaces.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/slot.hpp"

namespace {

namespace fs = std::filesystem;
namespace sandbox = grador::sandbox;
namespace proc = grador::proc;

// What a run lacks in this build: the system-call filter, in a build without
// libseccomp.
const unsigned built_missing = GRADOR_FILTER_BUILT ? 0u : sandbox::missing_filter;

// What the run sees and may change, printed before it changes anything.
const char* const view_script = R"(
ls -a / /etc /dev /tmp /tmp/work /dev/shm
id -u; id -g; pwd; cat /etc/passwd /etc/group
stat -c '%n %a %u %g' /tmp /dev/shm /tmp/work
[ -e "/proc/$HOST_PID" ] || echo "the harness's process unseen"
cat /proc/1/comm
wc -c < "$0"
ls "$BOUND" | head -3
cd /tmp && mkdir -p a/b && echo x > a/b/f && echo "tmp writable"
echo x > /dev/shm/f && echo "shm writable"
echo x > /etc/passwd 2>/dev/null || echo "etc read-only"
mkdir /new 2>/dev/null || echo "root read-only"
echo x >> "$0" 2>/dev/null || echo "own file read-only"
echo x > "$BOUND/x" 2>/dev/null || echo "bound folder read-only"
echo 7
)";

std::string link_of(const char* path) {
  char link[64] = {};
  if (::readlink(path, link, sizeof link - 1) < 0) return "readlink failed";
  return link;
}

ino_t inode_of(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

TEST(SlotRoot, RunsFromTheSkeletonSeeWhatABuiltRootShowsAndNothingEarlierRunsLeft) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  proc::TempDir dir("/tmp");  // the script is a file of the run's own part, its /tmp
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string script = (dir / "view.sh").string();
  proc::spit(script, view_script);
  fs::permissions(script,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  sandbox::Program program;
  program.path = "/bin/sh";
  program.argv = {"sh", script};
  program.keep = {script};
  sandbox::RunOptions options;
  options.binds = {FIXTURES_DIR};  // a folder outside /tmp: a part of the skeleton
  sandbox::Program p = program;
  p.argv = {"env", "BOUND=" FIXTURES_DIR, "HOST_PID=" + std::to_string(::getpid()), "/bin/sh", script};
  p.path = "/usr/bin/env";
  sandbox::Slot slot(p, 1);
  const std::string ns = link_of("/proc/thread-self/ns/mnt"), cwd = fs::current_path().string();
  const ino_t own_root = inode_of("/");
  sandbox::PreparedRun first = slot.prepare(options);
  if (slot.holding(options.cpu).skeleton.empty()) {
    ASSERT_NE(::geteuid(), 0u) << "root was refused a skeleton";
    GTEST_SKIP() << "no skeleton for an ordinary user: each run builds its root";
  }
  // Out of a slot: a root the init builds whole.
  const sandbox::Run built = sandbox::run_program(p, "7 10\n", options);
  ASSERT_EQ(built.end, sandbox::Run::End::exited) << built.error << built.errors;
  EXPECT_EQ(built.missing, built_missing) << sandbox::describe_missing(built.missing);
  // Absolute checks of the view, so that two equally wrong views fail too.
  for (const char* line : {"tmp writable", "shm writable", "etc read-only", "root read-only", "own file read-only",
                           "bound folder read-only", "\ninit\n", "the harness's process unseen", "\n/tmp/work\n"})
    EXPECT_NE(built.output.find(line), std::string::npos) << line << " not in\n" << built.output;
  EXPECT_EQ(built.output.substr(built.output.size() - 2), "7\n");

  for (const char* name :
       {"the first run from the skeleton", "the next run, after the first wrote /tmp and /dev/shm"}) {
    SCOPED_TRACE(name);
    const bool made_first = name[4] == 'f';
    const sandbox::Run r = made_first ? slot.start(first, "7 10\n") : slot.run(options, "7 10\n");
    ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.missing, built_missing) << sandbox::describe_missing(r.missing);
    EXPECT_EQ(r.output, built.output);
    EXPECT_EQ(r.errors, built.errors);
    EXPECT_EQ(link_of("/proc/thread-self/ns/mnt"), ns) << "the harness stayed in the skeleton's namespace";
    EXPECT_EQ(fs::current_path().string(), cwd);
    EXPECT_EQ(inode_of("/"), own_root);
  }
}

// What /etc shows of the host, listed with each entry's type, bits and
// link, and the bytes of each file anyone may read: the run sees the host's
// own, whether its root binds them or a skeleton holds copies of them.
const char* const etc_script = R"(
cd /etc || exit 1
set -- ld.so.cache ld.so.conf ld.so.conf.d ld.so.preload alternatives localtime nsswitch.conf mime.types java-* python3*
find "$@" -printf '%p %y %m %l\n' 2>/dev/null | LC_ALL=C sort
find "$@" -type f -perm -o=r -exec md5sum {} + 2>/dev/null | LC_ALL=C sort
)";

TEST(SlotRoot, EtcShowsTheHostsFilesWithTheirBitsAndLinks) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  // The reference: the same listing of the host's /etc (files anyone may
  // read, as the run's uid may).
  const proc::Outcome listed = proc::run("/bin/sh", {"-c", etc_script});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string& host = listed.out;
  ASSERT_NE(host.find("ld.so.cache f "), std::string::npos) << host;
  sandbox::Program program;
  program.path = "/bin/sh";
  program.argv = {"sh", "-c", etc_script};
  program.keep = sandbox::program_files(program.path);
  sandbox::RunOptions options;
  // A copy of the skeleton where the slot makes one, else a root the init
  // builds.
  sandbox::Slot slot(program, 1);
  {
    sandbox::Run r = slot.run(options, "7 10\n");
    SCOPED_TRACE(slot.holding(options.cpu).skeleton.empty() ? "a root the init builds" : "a copy of the skeleton");
    ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, host);
  }
}

// The program argv[0] run with argv, its files kept at their paths.
sandbox::Program program_of(std::vector<std::string> argv) {
  sandbox::Program p;
  p.keep = sandbox::program_files(argv[0]);
  p.path = argv[0];
  p.argv = std::move(argv);
  return p;
}

sandbox::Program shell_of(const std::string& script) { return program_of({"/bin/sh", "-c", script}); }
sandbox::Program fork_loop() { return program_of({HOSTILE_EXE, "fork-loop"}); }

const char* const users_probe = R"(readlink /proc/self/ns/user; id -u; id -g
cat /proc/sys/user/max_user_namespaces; echo 7)";

// A program in a folder the run is shown (its working folder) is shown by
// that folder's bind: found at its path, read-only, with no mount of its own
// (each would cost every run's copy); where the folder is reached through a
// symbolic link, the folder shows it elsewhere, and the program keeps a
// mount at its own path. Out of a slot (a root the init builds) and from a
// slot's skeleton (as root), under /tmp (the run's own part) and outside it.
const char* const own_file_script = R"(
[ -r "$0" ] && echo found
echo x >> "$0" 2>/dev/null || echo read-only
awk -v p="$0" '$5 == p { n++ } END { print n ? "a mount of its own" : "no mount of its own" }' /proc/self/mountinfo
)";

TEST(SlotRoot, AProgramInAFolderShownIsShownByTheFolder) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  proc::TempDir in_tmp("/tmp"), outside(fs::is_directory("/var/tmp") ? fs::path("/var/tmp") : proc::temp_base());
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    std::string name;
    const proc::TempDir* under;
    bool through_link;  // the working folder's path holds a symbolic link
    bool own_mount;     // a mount at the program's path (from a skeleton, also its copy under the run's /tmp)
  };
  const Case cases[] = {
      {"in the working folder, under /tmp", &in_tmp, false, false},
      {"in the working folder, outside /tmp", &outside, false, false},
      {"in a working folder reached through a link", &in_tmp, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path real = *c.under / (c.through_link ? "real" : "work");
    fs::create_directories(real);
    fs::permissions(c.under->path(), open_to_all);
    fs::permissions(real, open_to_all);
    const std::string script = (real / "own.sh").string();
    proc::spit(script, own_file_script);
    fs::permissions(script, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::path work = real;
    if (c.through_link) {
      work = *c.under / "link";
      fs::create_directory_symlink("real", work);
    }
    sandbox::Program program;
    program.path = "/bin/sh";
    program.argv = {"sh", script};
    program.keep = {script};
    program.workdir = work.string();
    const sandbox::RunOptions options;
    sandbox::Slot slot(program, 0);
    for (const char* where : {"out of a slot", "in a slot"}) {
      SCOPED_TRACE(where);
      const sandbox::Run r =
          where[0] == 'o' ? sandbox::run_program(program, "7 10\n", options) : slot.run(options, "7 10\n");
      ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.output, std::string("found\nread-only\n") + (c.own_mount ? "a" : "no") + " mount of its own\n");
    }
    fs::remove_all(real);
    fs::remove(work);
  }
}

TEST(SlotUsers, RunsEnterItInTurnAndEachHasTheWholeProcessLimit) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  sandbox::RunOptions options;
  options.limits.processes = 16;
  // No run made ready ahead: the slots' runs on a core share a user
  // namespace, one for each slot.
  sandbox::Slot probes(shell_of(users_probe), 0), forks(fork_loop(), 0);
  const std::string own = link_of("/proc/thread-self/ns/user");
  const std::string nobody = std::to_string(sandbox::run_id(options)) + "\n";
  std::string slot_link;
  for (const char* name : {"a first run in the slot's namespace", "the next run in it", "a third"}) {
    SCOPED_TRACE(name);
    const sandbox::Run r = probes.run(options, "7 10\n");
    if (slot_link.empty()) slot_link = probes.holding(options.cpu).users;
    if (slot_link.empty()) {
      ASSERT_NE(::geteuid(), 0u) << "root was refused a user namespace";
      GTEST_SKIP() << "no user namespace of a slot for an ordinary user: each run makes its own";
    }
    ASSERT_NE(own, slot_link);
    ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
    EXPECT_EQ(r.missing, built_missing) << sandbox::describe_missing(r.missing);
    EXPECT_EQ(r.output, slot_link + "\n" + nobody + nobody + "0\n7\n");
    EXPECT_EQ(probes.holding(options.cpu).users, slot_link) << "the slot made its user namespace again";
    EXPECT_EQ(link_of("/proc/thread-self/ns/user"), own) << "the harness entered the slot's namespace";
    // A fork loop at a limit of 16: the init and 15 children beside it, in
    // every run, since no process of an earlier run is left to count.
    const sandbox::Run f = forks.run(options, "7 10\n");
    EXPECT_EQ(f.end, sandbox::Run::End::exited) << f.error << f.errors;
    EXPECT_EQ(f.status, 15);
    EXPECT_FALSE(forks.holding(options.cpu).users.empty());
  }
}

// The slot lends its user namespace to one run at a time: a run made ready
// while another holds it has its own, and each has the whole process limit
// (the kernel counts a uid's processes in its user namespace).
TEST(SlotUsers, TwoRunsReadyAtOnceNeverShareIt) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  if (::geteuid() != 0) GTEST_SKIP() << "no user namespace of a slot for an ordinary user: each run makes its own";
  sandbox::RunOptions options;
  options.limits.processes = 16;
  sandbox::Slot probes(shell_of(users_probe), 0), forks(fork_loop(), 0);
  sandbox::PreparedRun lent = probes.prepare(options), own = probes.prepare(options);
  const std::string slot_link = probes.holding(options.cpu).users;
  ASSERT_FALSE(slot_link.empty()) << "root was refused a user namespace";
  const std::string nobody = std::to_string(sandbox::run_id(options)) + "\n";
  const std::string rest = "\n" + nobody + nobody + "0\n7\n";
  const sandbox::Run second = probes.start(own, "7 10\n");
  const sandbox::Run first = probes.start(lent, "7 10\n");
  ASSERT_EQ(first.end, sandbox::Run::End::exited) << first.error << first.errors;
  ASSERT_EQ(second.end, sandbox::Run::End::exited) << second.error << second.errors;
  EXPECT_EQ(first.output, slot_link + rest);
  ASSERT_GT(second.output.size(), rest.size());
  EXPECT_EQ(second.output.substr(second.output.size() - rest.size()), rest);
  EXPECT_NE(second.output.substr(0, second.output.size() - rest.size()), slot_link);
  // Given back at the end of the run that held it.
  const sandbox::Run third = probes.run(options, "7 10\n");
  EXPECT_EQ(third.output, slot_link + rest);
  // Two fork loops at once at a limit of 16, the first in the slot's user
  // namespace: each has the init and 15 children beside it.
  sandbox::PreparedRun a = forks.prepare(options), b = forks.prepare(options);
  const sandbox::Run fa = forks.start(a, "7 10\n"), fb = forks.start(b, "7 10\n");
  for (const sandbox::Run* f : {&fa, &fb}) {
    EXPECT_EQ(f->end, sandbox::Run::End::exited) << f->error << f->errors;
    EXPECT_EQ(f->status, 15);
  }
}

// A run that leaves something in a namespace its slot shares retires that
// namespace: no later run starts in it, those made ready in it before
// included. In the network namespace, a unix socket kept alive by a cycle of
// sockets sent over one another; in the IPC namespace, two SysV segments
// (one attached until the run ended, one never attached). Each program
// looks for what an earlier run left first: 7 when it finds none.
TEST(SlotNamespaces, ARunThatLeavesSomethingRetiresTheNamespaceForEveryRunAfter) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  struct Row {
    const char* name;
    const char* mode;  // the hostile program's
    std::string sandbox::Slot::Holding::*held;
    bool sandbox::Run::*left;
  };
  const Row rows[] = {
      {"a unix socket in the network namespace", "unix-cycle", &sandbox::Slot::Holding::network,
       &sandbox::Run::network_left},
      {"SysV segments in the IPC namespace", "sysv-left", &sandbox::Slot::Holding::ipc, &sandbox::Run::ipc_left},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::Slot slot(program_of({HOSTILE_EXE, row.mode}), 2);
    const sandbox::RunOptions options;
    sandbox::PreparedRun first = slot.prepare(options), early = slot.prepare(options);
    const std::string retired = slot.holding(options.cpu).*row.held;
    if (retired.empty()) {
      std::cout << row.name << ": no namespace of the slot here (an ordinary user, or no filter): a fresh one a run\n";
      continue;
    }
    slot.make_ahead(options, 2);
    const sandbox::Run leaves = slot.start(first, "7 10\n");
    ASSERT_EQ(leaves.end, sandbox::Run::End::exited) << leaves.error << leaves.errors;
    EXPECT_EQ(leaves.output, "7\n");
    EXPECT_TRUE(leaves.*row.left);
    EXPECT_FALSE(slot.take_ahead().ready()) << "a run made ready ahead in the retired namespace was kept";
    for (const char* name : {"the run made ready before, started after", "a run made after"}) {
      SCOPED_TRACE(name);
      const sandbox::Run r = name[4] == 'r' ? slot.start(early, "7 10\n") : slot.run(options, "7 10\n");
      ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
      EXPECT_EQ(r.output, "7\n") << "what an earlier run left was found";
      EXPECT_NE(slot.holding(options.cpu).*row.held, retired);
    }
  }
}

// The slot's runs enter its IPC namespace in turn, and the harness stays in
// its own.
TEST(SlotIpc, RunsEnterTheSlotsNamespaceAndTheHarnessStaysInItsOwn) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  if (!GRADOR_FILTER_BUILT) GTEST_SKIP() << "no IPC namespace of a slot without the system-call filter";
  const sandbox::RunOptions options;
  sandbox::Slot probes(shell_of("readlink /proc/self/ns/ipc"), 0);
  const std::string own = link_of("/proc/thread-self/ns/ipc");
  const sandbox::Run first = probes.run(options, "7 10\n");
  const std::string slot_link = probes.holding(options.cpu).ipc;
  if (slot_link.empty()) {
    ASSERT_NE(::geteuid(), 0u) << "root was refused an IPC namespace";
    GTEST_SKIP() << "no IPC namespace of a slot for an ordinary user: each run makes its own";
  }
  ASSERT_NE(slot_link, own);
  for (const char* name : {"a first run in the slot's namespace", "the next run in it"}) {
    SCOPED_TRACE(name);
    const sandbox::Run r = name[2] == 'f' ? first : probes.run(options, "7 10\n");
    ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error << r.errors;
    EXPECT_EQ(r.output, slot_link + "\n");
    EXPECT_FALSE(r.ipc_left);
    EXPECT_EQ(link_of("/proc/thread-self/ns/ipc"), own) << "the harness entered the slot's namespace";
  }
}

sandbox::Program true_program() {
  sandbox::Program p;
  p.path = "/bin/true";
  p.argv = {"true"};
  return p;
}

// Each thing a slot makes once is root's alone: an ordinary user is refused.
int refusals() {
  int refused = 0;
  if (sandbox::Result<sandbox::Fd> root = sandbox::make_root(true_program(), sandbox::RunOptions{});
      !root.ok() && root.failure().error == EPERM)
    refused++;
  if (sandbox::Result<sandbox::Fd> users = sandbox::make_users(sandbox::RunOptions{});
      !users.ok() && users.failure().error == EPERM)
    refused++;
  return refused;
}

// A slot refused every namespace of its own (an ordinary user's) still
// runs its program: each run makes its own. 0 when it does.
int runs_without_the_slots_namespaces() {
  sandbox::Slot slot(true_program(), 0);
  const sandbox::Run r = slot.run(sandbox::RunOptions{}, "7 10\n");
  const sandbox::Slot::Holding held = slot.holding(-1);
  if (r.end != sandbox::Run::End::exited || r.status != 0) return 1;
  return held.network.empty() && held.ipc.empty() && held.skeleton.empty() && held.users.empty() ? 0 : 2;
}

TEST(SlotRoot, AnOrdinaryUserIsRefusedBoth) {
  if (::geteuid() != 0) {
    EXPECT_EQ(refusals(), 2);
    if (sandbox::namespaces_refused().empty()) {
      EXPECT_EQ(runs_without_the_slots_namespaces(), 0);
    }
    return;
  }
  // As root: the same, from a child that drops to a uid of its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Dumpable again after the change of ids, as a process an ordinary user
    // starts is: the kernel gives /proc's files of a process that is not
    // (its runs' ids to map among them) to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0 ||
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
      ::_exit(3);
    const int refused = refusals();
    ::_exit(refused != 2                            ? refused
            : sandbox::namespaces_refused().empty() ? 10 + runs_without_the_slots_namespaces()
                                                    : 10);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10)
      << "the refusals with EPERM of 2 (3: no uid), then a slot's run (11: it failed, 12: the slot holds a namespace)";
}

}  // namespace
