// Claims on cores between processes: what one holds no other gets, root or
// not, until it releases it or dies.
#include "sandbox/claim.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace sandbox = grador::sandbox;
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

}  // namespace
