// The network namespace of a job slot: made once for one program's grading,
// entered by each of the slot's runs in turn, owned by the harness's user
// namespace, and never shared by two runs at once or by two programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox/sandbox.hpp"
#include "sandbox/slot.hpp"
#include "suite_run.hpp"

namespace {

namespace sandbox = grador::sandbox;
namespace proc = grador::proc;

// What a run lacks in this build: the system-call filter, in a build without
// libseccomp.
const unsigned built_missing = GRADOR_FILTER_BUILT ? 0u : sandbox::missing_filter;
using namespace grador::suite_run;

const std::string probe = NETWORK_PROBE_EXE;

std::string own_link() {
  char link[64] = {};
  if (::readlink("/proc/thread-self/ns/net", link, sizeof link - 1) < 0) return "readlink failed";
  return link;
}

sandbox::Program probe_program() {
  sandbox::Program program;
  program.path = probe;
  program.argv = {probe, "namespace"};
  program.keep = sandbox::program_files(probe);
  return program;
}

TEST(SlotNetwork, RunsEnterTheSlotsNamespaceAndTheHarnessStaysInItsOwn) {
  if (!sandbox::namespaces_refused().empty()) GTEST_SKIP() << "the kernel refuses namespaces here";
  const std::string harness = own_link();
  sandbox::Slot slot(probe_program(), 1);
  sandbox::PreparedRun first = slot.prepare(sandbox::RunOptions{});
  const std::string slot_link = slot.holding(-1).network;
  if (slot_link.empty()) GTEST_SKIP() << "no namespace of the harness's own here (an ordinary user): a fresh one a run";
  ASSERT_NE(harness, slot_link);
  EXPECT_EQ(own_link(), harness) << "making the namespace moved the harness";
  struct Row {
    std::string name;
    bool in_slot;  // else a namespace of its own, neither the harness's nor the slot's
  };
  const Row rows[] = {
      {"a first run in the slot", true},
      {"the next run in the slot", true},
      {"a run without a slot", false},
      {"a run in the slot again", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sandbox::Run r = !row.in_slot    ? sandbox::run_program(probe_program(), "7 10\n", sandbox::RunOptions{})
                     : first.ready() ? slot.start(first, "7 10\n")
                                     : slot.run(sandbox::RunOptions{}, "7 10\n");
    ASSERT_EQ(r.end, sandbox::Run::End::exited) << r.error;
    EXPECT_EQ(r.missing, built_missing) << sandbox::describe_missing(r.missing);
    std::vector<std::vector<std::string>> lines = fields(r.output);
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[0][0], "7");
    if (row.in_slot) {
      EXPECT_EQ(lines[1][0], slot_link);
    } else {
      EXPECT_NE(lines[1][0], slot_link);
      EXPECT_NE(lines[1][0], harness);
    }
    EXPECT_EQ(lines[2][0], "up") << "the loopback";
    EXPECT_EQ(own_link(), harness) << "the harness's thread stayed in the run's namespace";
  }
}

// grade-suite as a process: whatever a run leaves listening, the next run
// of its slot cannot reach; two runs at once are in two namespaces; and the
// next program starts in a fresh one.
TEST(SlotNetwork, NothingReachesAcrossRunsOrPrograms) {
  proc::TempDir dir;
  const auto shared = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
  fs::permissions(dir.path(), shared);
  proc::spit(dir / "one", "7 10\n");
  proc::spit(dir / "three", "7 10\n7 10\n7 10\n");
  fs::create_directory(dir / "programs");
  fs::permissions(dir / "programs", shared);
  fs::create_symlink(probe, dir / "programs" / "a-tcp-trace");
  fs::create_symlink(probe, dir / "programs" / "b-tcp-seen");
  const std::string name = unique_name("gprobe");
  const std::string three =
      "1\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n2\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n"
      "3\t7\t10\t10\t4\t4\t*\t*\t*\t\tOK\t0\t\n";
  const std::string head =
      "test\tstart\tend\tscore\tlength\tfound\twall_ms\tcpu_ms\tpeak_kib\ttime\tverdict\tstatus\tstderr\n";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string expected;  // the masked tab-separated output
  };
  const Row rows[] = {
      {"a daemon's listener, for the next runs of the slot",
       {"--jobs", "1", (dir / "three").string(), "--", probe, "reach-and-leave", name},
       head + three + "# Total: 30 / 30\n"},
      {"the same name bound by two runs at once",
       {"--jobs", "3", (dir / "three").string(), "--", probe, "bind-and-hold", name, "1500"},
       head + three + "# Total: 30 / 30\n"},
      {"a TCP connection's TIME_WAIT, for the next program",
       {(dir / "one").string(), "--each", (dir / "programs").string()},
       "rank\tprogram\ttotal\t1\tnote\n1\ta-tcp-trace\t10\t10\t\n1\tb-tcp-seen\t10\t10\t\n# Out of: 10\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> a = args({"--tsv"});
    a.insert(a.end(), row.args.begin(), row.args.end());
    proc::Outcome r = proc::run(suite_exe, a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked_tsv(r.out), row.expected);
  }
}

}  // namespace
