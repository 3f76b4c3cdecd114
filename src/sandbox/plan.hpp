// A Plan holds what a run sees and what it may use, worked out by the harness
// before the clone. After the clone the init and the program read it and make
// system calls only (child.hpp); the harness keeps it alive, and in place (it
// points into itself), until the run has ended.
#pragma once

#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox/failure.hpp"
#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

struct Plan {
  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  bool namespaces = false;
  bool root = false;  // the harness runs as root: the program gets nobody
  uid_t uid = 0;      // the program's uid and gid, the same inside and outside
  gid_t gid = 0;
  int cpu = -1;       // the core to pin the run to, or -1
  pid_t harness = 0;  // the process that clones the init: its parent
  // The harness's sid has a controlling terminal, or the harness cannot
  // tell: the init takes a sid of its own. A sid without one at the clone
  // (ENXIO at /dev/tty) gains one only if its leader opens a terminal
  // without O_NOCTTY; the harness's workers each lead a sid of their own
  // and acquire none.
  bool terminal = true;

  // The descriptors the init is given: the program's standard streams, the
  // control channel from the harness and the report channel to it.
  int in = -1, out = -1, err = -1, control = -1, report = -1;
  // The two ends of the channel on which the program hands the init its
  // filter's listener: made by the harness, in its own network namespace,
  // so that a job slot's holds no socket but the runs' own.
  int listener_channel = -1, listener_receiver = -1;
  // The run enters a job slot's network namespace (slot.hpp):
  // the init counts the unix sockets left in it once the run has ended.
  bool shared_network = false;
  // The run enters a job slot's IPC namespace: the init counts the SysV
  // shared memory segments left in it once the run has ended.
  bool shared_ipc = false;
  // The protections missing, for the program's start message.
  unsigned missing = 0;

  std::string path;     // the program's file
  bool script = false;  // starts with "#!": executed by its path, which the interpreter opens
  int program_fd = -1;  // the program's file, opened by the init with the harness's rights
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;  // into args and env, each ending in a null pointer

  // The run's root (filesystem.hpp): each mount's source, opened by the init
  // before it changes ids, and where it goes in the staging tree.
  struct Mount {
    enum class Kind : unsigned char { dir, file, device, symlink };
    Kind kind = Kind::dir;
    std::string source;  // the host's path; for a symlink, the link's text
    std::string target;  // its path in the staging tree
    int fd = -1;
    bool writable = false;  // the program's output folder: bound after the root is sealed
    // A cover (RunOptions::hidden), not a bind: target lies in a folder
    // shown, and is covered by an empty read-only folder (kind dir) or by
    // the node /dev/null on a nodev mount, which no one may open (kind file).
    bool cover = false;
  };
  std::vector<Mount> mounts;
  // For a skeleton made once (make_root): what /etc shows, copied into the
  // skeleton instead of bound (filesystem.hpp), in an order that puts each
  // folder before what it holds; and the devices' numbers, for nodes made
  // afresh. Empty for a root an init builds.
  struct Copy {
    enum class Kind : unsigned char { dir, file, symlink };
    Kind kind = Kind::file;
    std::string target;  // its path in the staging tree
    std::string data;    // a file's bytes, a symlink's text
    mode_t mode = 0;     // the host's permission bits
    uid_t uid = 0;       // the host's owner
    gid_t gid = 0;
  };
  std::vector<Copy> copies;
  struct Node {
    std::string target;  // its path in the staging tree
    mode_t mode = 0;     // the host's node's type and permission bits
    dev_t rdev = 0;
  };
  std::vector<Node> nodes;
  bool prebuilt = false;      // the skeleton was made once (a job slot's): the init adds its own part
  std::string passwd, group;  // the run's /etc/passwd and /etc/group
  int proc_fd = -1;           // the host's /proc, shown only where a fresh one is refused
  std::string tmpfs_options;
  // The harness's command line and environment in the init's copy of its
  // memory, blanked there so that /proc shows neither.
  char* args_area = nullptr;
  std::size_t args_size = 0;
  char* env_area = nullptr;
  std::size_t env_size = 0;
  std::string cwd;   // the program's working folder, as it sees it
  std::string home;  // its scratch folder, writable: HOME (and TMPDIR in the fallback)

  rlimit as{}, cpu_time{}, fsize{}, nproc{}, core{}, stack{}, nofile{}, msgqueue{}, sigpending{};
  bool set_nproc = true;  // a process limit that counts only the run's processes

  // What the init measures and stops the run at (meter.hpp).
  long long memory_limit = 0;  // bytes
  long long cpu_limit_us = 0;
  long clock_ticks = 100;
  // The system-call filter the program loads before exec (filter.hpp);
  // empty for none.
  std::vector<sock_filter> filter;
};

// Gives the uid, and the gid, of a run with options when the harness runs as
// root: each core's run has one of its own (the core is claimed, so no two
// runs at once share one); nobody's for a run on no core. Otherwise the
// caller's are the only ones.
uid_t run_id(const RunOptions& options);

// Makes the plan of running program with options, its descriptors left -1;
// returns the failure where the harness's command line cannot be found, which
// the init must hide.
Result<> make_plan(const Program& program, const RunOptions& options, Plan* plan);

}  // namespace grador::sandbox
