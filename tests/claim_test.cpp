// Claims on cores between processes: what one holds no other gets, root or
// not, until it releases it or dies.
#include "sandbox/claim.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

namespace sandbox = grador::sandbox;
namespace proc = grador::proc;
using sandbox::CoreClaim;

// Core numbers no grade-suite and no other test process uses (the tests
// run in parallel, each a process): claims are names, whatever cores the
// machine has.
const int core_a = 100000 + 2 * (::getpid() % 1000000), core_b = core_a + 1;

// A child that claims core (after becoming uid when uid >= 0), says whether
// it got it, then holds it until killed.
struct Claimant {
  pid_t pid = -1;
  bool got = false;
  Claimant(int core, int uid = -1) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) ::_exit(1);
      CoreClaim c = CoreClaim::try_claim(core);
      char answer = c.held() ? 'y' : 'n';
      if (::write(fds[1], &answer, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char answer = 0;
    if (::read(fds[0], &answer, 1) != 1) std::abort();
    ::close(fds[0]);
    got = answer == 'y';
  }
  void kill() {
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Claimant() { kill(); }
};

TEST(Claim, OneHolderAtATime) {
  CoreClaim first = CoreClaim::try_claim(core_a);
  ASSERT_TRUE(first.held());
  EXPECT_EQ(first.core(), core_a);
  EXPECT_FALSE(CoreClaim::try_claim(core_a).held()) << "the same process claimed it twice";
  EXPECT_TRUE(CoreClaim::try_claim(core_b).held()) << "another core is free";
  {
    Claimant other(core_a);
    EXPECT_FALSE(other.got) << "another process took a held core";
  }
  first.release();
  EXPECT_FALSE(first.held());
  Claimant other(core_a);
  EXPECT_TRUE(other.got) << "a released core stayed taken";
}

TEST(Claim, AKilledHolderGivesItBack) {
  Claimant holder(core_a);
  ASSERT_TRUE(holder.got);
  EXPECT_FALSE(CoreClaim::try_claim(core_a).held());
  holder.kill();  // SIGKILL: no code of its own runs
  EXPECT_TRUE(CoreClaim::try_claim(core_a).held());
}

TEST(Claim, RootAndAnOrdinaryUserSeeTheSameClaims) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to another uid";
  const int nobody = 65534;
  CoreClaim root = CoreClaim::try_claim(core_a);
  ASSERT_TRUE(root.held());
  {
    Claimant user(core_a, nobody);
    EXPECT_FALSE(user.got) << "an ordinary user took root's core";
  }
  Claimant user(core_b, nobody);
  ASSERT_TRUE(user.got);
  EXPECT_FALSE(CoreClaim::try_claim(core_b).held()) << "root took an ordinary user's core";
}

TEST(Claim, ClaimOneTakesAFreeCoreOrWaits) {
  const std::vector<int> cores{core_a, core_b};
  {
    Claimant holder(core_a);
    CoreClaim c = sandbox::claim_one(cores, 0, -1);
    EXPECT_EQ(c.core(), core_b) << "the free one";
  }
  // Both taken: it waits until one is given back.
  Claimant a(core_a), b(core_b);
  ASSERT_TRUE(a.got && b.got);
  pid_t releaser = ::fork();
  if (releaser == 0) {
    ::usleep(100000);
    ::kill(b.pid, SIGKILL);
    ::_exit(0);
  }
  auto start = std::chrono::steady_clock::now();
  CoreClaim c = sandbox::claim_one(cores, 0, -1);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(c.core(), core_b);
  EXPECT_GE(waited, 0.09);
  EXPECT_LT(waited, 2.0);
  int status;
  ::waitpid(releaser, &status, 0);
  // All taken again, and an interrupt: it stops waiting with no claim.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_FALSE(sandbox::claim_one(cores, 0, fds[0]).held());
  ::close(fds[0]);
  ::close(fds[1]);
}

// The ids of every entry of a colon-separated account file (third field).
std::vector<long long> ids_of(const char* path) {
  std::vector<long long> ids;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::stringstream fields(line);
    std::string name, password, id;
    if (std::getline(fields, name, ':') && std::getline(fields, password, ':') && std::getline(fields, id, ':') &&
        !id.empty())
      ids.push_back(std::stoll(id));
  }
  return ids;
}

TEST(Claim, NoAccountHasARunUid) {
  for (const char* file : {"/etc/passwd", "/etc/group"}) {
    SCOPED_TRACE(file);
    std::vector<long long> ids = ids_of(file);
    EXPECT_FALSE(ids.empty());
    for (long long id : ids)
      EXPECT_FALSE(id >= sandbox::first_run_uid && id < sandbox::first_run_uid + sandbox::run_uid_count) << id;
  }
  std::vector<int> cores;
  for (int c = 0; c < sandbox::run_uid_count; c++) cores.push_back(c);
  EXPECT_EQ(sandbox::run_uids_taken(cores), "");
  EXPECT_EQ(sandbox::run_uid(0), 1879048192u);
  EXPECT_EQ(sandbox::run_uid(4095), 1879048192u + 4095);
  EXPECT_EQ(sandbox::run_uids_taken({sandbox::run_uid_count}), "core 4096 has no run uid");
}

// The file names mapped into this process, one a line, as /proc/self/maps
// lists them.
std::string mapped_files() {
  std::ifstream maps("/proc/self/maps");
  std::string line, names;
  while (std::getline(maps, line))
    if (std::size_t slash = line.find('/'); slash != std::string::npos) names += line.substr(slash) + "\n";
  return names;
}

// What a lookup of the runs' uids did in a child process of its own.
struct Lookup {
  bool refused = false;             // the child could not make its namespaces
  std::string answer;               // what run_uids_taken gave
  bool caller_mapped_more = false;  // the child maps more files after the call
  bool direct_mapped_more = false;  // it maps more again after a getpwuid of its own
};

// Runs run_uids_taken(cores) in a child process in a user and mount namespace
// of its own, where passwd is /etc/passwd, and then a getpwuid there itself
// (which shows whether the system's databases load a module at all).
Lookup taken_with_passwd(const std::string& passwd, const std::vector<int>& cores) {
  proc::TempDir dir;
  proc::spit(dir / "passwd", passwd);
  int fds[2];
  if (::pipe(fds) != 0) return {false, "cannot make a pipe", false, false};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto write_file = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    const std::string uid = "0 " + std::to_string(::getuid()) + " 1\n";
    const std::string gid = "0 " + std::to_string(::getgid()) + " 1\n";
    std::string report = "r";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_file("/proc/self/setgroups", "deny") &&
        write_file("/proc/self/uid_map", uid) && write_file("/proc/self/gid_map", gid) &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount((dir / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0) {
      const std::string before = mapped_files();
      const std::string answer = sandbox::run_uids_taken(cores);
      const std::string after = mapped_files();
      ::getpwuid(sandbox::run_uid(0));
      report = std::string(after == before ? "s" : "m") + (mapped_files() == after ? "s" : "m") + answer;
    }
    ::_exit(::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == "r") return {true, "", false, false};
  if (got.size() < 2) return {false, "the child gave no report", false, false};
  return {false, got.substr(2), got[0] == 'm', got[1] == 'm'};
}

// The lookup goes through the system's databases as the C library reads them
// (here /etc/passwd), and in a process of its own: the caller maps no
// database module after it, which every copy of the caller would copy (where
// the system's databases load one at all: a getpwuid of the caller's own
// shows it).
TEST(Claim, AnAccountWithARunUidIsNamedAndTheCallerMapsNothingMore) {
  const std::string passwd = proc::slurp("/etc/passwd");
  struct Row {
    const char* name;
    std::string passwd;
    std::vector<int> cores;
    std::string expected;
  };
  const Row rows[] = {
      {"no account in the range", passwd, {0, 1, 2}, ""},
      {"an account with core 2's uid",
       passwd + "intruder:x:1879048194:0::/:/bin/false\n",
       {0, 1, 2},
       "uid 1879048194 is the account intruder"},
      {"an account with a uid of a core not used", passwd + "intruder:x:1879048195:0::/:/bin/false\n", {0, 1, 2}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Lookup l = taken_with_passwd(row.passwd, row.cores);
    if (l.refused) GTEST_SKIP() << "no user and mount namespace of the test's own here";
    EXPECT_EQ(l.answer, row.expected);
    EXPECT_FALSE(l.caller_mapped_more) << "the lookup mapped a module into its caller";
    if (!l.direct_mapped_more) std::cout << "the system's databases load no module here: the mappings prove nothing\n";
  }
}

}  // namespace
