// grador-package [options] TESTS OUTDIR writes, from one suite (the grade-suite
// TESTS format), a package for each judge's format in OUTDIR/NAME (the formats
// of packaging/), each holding the tests, the best number the search finds for
// each, and the statically linked front end that grades on that judge.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "frontend/io.hpp"
#include "languages/languages.hpp"
#include "locate/locate.hpp"
#include "packaging/package.hpp"
#include "search/search.hpp"
#include "tests-file/suite.hpp"
#include "verdict/range.hpp"
#include "verdict/verdict.hpp"

namespace fs = std::filesystem;

namespace grador {
namespace {

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

int usage_error(const std::string& why) { return cli::usage_error("grador-package", why); }

// Prints the reason and hands the status back, so that a caller can report and leave in one return
// statement.
int fail(int status, const std::string& why) {
  std::cerr << "grador-package: " << why << '\n';
  return status;
}

struct Options {
  package::Task task = [] {
    package::Task t;
    t.name = "steps";
    t.title = "Longest step length";
    t.time_limit = "10";
    t.memory_mib = 1024;
    t.samples = 1;
    return t;
  }();
  std::string tests, outdir;
  std::map<std::string, std::string, std::less<>> given;  // the front ends to pack, by name, when given
  // The example submissions: each file, and for a partial one the range of
  // totals it must score (its bounds checked against the suite once read).
  struct Given {
    bool accepted = false;
    std::string path;
    unsigned long low = 0, high = 0;
  };
  std::vector<Given> submissions;
  bool help = false, version = false;
};

// Returns empty when path is a file a judge takes as a source (a regular file
// whose name a built-in language knows); else says what is wrong.
std::string source_fault(std::string_view path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return "'" + std::string(path) + "' is no file";
  if (languages::Table::built_in().detect(std::string(path)) == nullptr)
    return "'" + std::string(path) + "': no language the judges know takes a file of that name (*.c, *.cpp, *.py, " +
           "*.java, *.js, *.rs, *.go)";
  return {};
}

std::string quoted(std::string_view v) { return "'" + std::string(v) + "'"; }

// These are grador-package's options, in the order of its help: an option is
// one row (names, value, help, setter; cli/cli.hpp), and the help lists it.
const cli::Option<Options> table[] = {
    {"--name", "ID", "the task's identifier: letters, digits, _ and - (default steps)",
     [](Options& o, std::string_view v) {
       if (!package::valid_name(v)) return "takes letters, digits, _ and -, not " + quoted(v);
       o.task.name = v;
       return std::string();
     }},
    {"--title", "TEXT", "the name shown to contestants, any UTF-8 text (default \"Longest step length\")",
     [](Options& o, std::string_view v) {
       if (std::string fault = package::title_fault(v); !fault.empty()) return "takes UTF-8 text; this one " + fault;
       o.task.title = v;
       return std::string();
     }},
    {"--uuid", "UUID",
     "the problem's UUID in problem.yaml, as 8-4-4-4-12 hexadecimal digits (default: derived from --name)",
     [](Options& o, std::string_view v) {
       std::optional<std::string> uuid = package::uuid_of(v);
       if (!uuid) return "takes a UUID such as 123e4567-e89b-42d3-a456-426614174000, not " + quoted(v);
       o.task.uuid = *uuid;
       return std::string();
     }},
    {"--license", "LICENSE",
     "the license in problem.yaml: unknown, public domain, cc0, cc by, cc by-sa, educational or permission (default "
     "public domain)",
     [](Options& o, std::string_view v) {
       if (!package::valid_license(v))
         return "takes unknown, public domain, cc0, cc by, cc by-sa, educational or permission, not " + quoted(v);
       o.task.license = v;
       return std::string();
     }},
    {"--rights-owner", "TEXT",
     "who owns the rights, for problem.yaml (needed by every license but public domain and unknown)",
     [](Options& o, std::string_view v) {
       if (std::string fault = package::title_fault(v); !fault.empty()) return "takes UTF-8 text; this one " + fault;
       o.task.rights_owner = v;
       return std::string();
     }},
    {"--time-limit", "SECONDS", "the program's time limit (default 10)",
     [](Options& o, std::string_view v) {
       std::optional<std::string> seconds = package::seconds_of(v);
       if (!seconds) return "takes a positive number of seconds such as 2 or 0.5, not " + quoted(v);
       o.task.time_limit = *seconds;
       return std::string();
     }},
    {"--memory-limit", "SIZE", "the program's memory limit, a whole number of MiB in the package (default 1G)",
     [](Options& o, std::string_view v) {
       std::string why;
       std::optional<long long> b = cli::parse_size(v, &why);
       if (!b) return cli::size_fault(v, why);
       // The judges count memory in MiB.
       if (*b % (1ll << 20) != 0) return "is " + std::string(v) + ", not a whole number of MiB";
       if (*b > (1ll << 40)) return "is " + std::string(v) + ", above 1 TiB";
       o.task.memory_mib = static_cast<unsigned>(*b >> 20);
       return std::string();
     }},
    {"--samples", "K", "the first K tests are samples, shown to contestants (default 1)",
     [](Options& o, std::string_view v) {
       std::optional<std::uint64_t> n = cli::whole_number(v, 0, 100000000);
       if (!n) return "takes a whole number, not " + quoted(v);
       o.task.samples = *n;
       return std::string();
     }},
    {"--accepted", "FILE",
     "add the source FILE to the Kattis package's submissions/accepted/: it must get the full score (repeatable)",
     [](Options& o, std::string_view v) {
       if (std::string why = source_fault(v); !why.empty()) return why;
       o.submissions.push_back({true, std::string(v), 0, 0});
       return std::string();
     }},
    {"--partial", "LOW-HIGH:FILE",
     "add the source FILE to submissions/partially_accepted/: its total must lie in LOW..HIGH, below the full score "
     "(repeatable)",
     [](Options& o, std::string_view v) {
       std::size_t colon = v.find(':'), dash = v.find('-');
       if (colon == std::string_view::npos || dash == std::string_view::npos || dash > colon)
         return "takes LOW-HIGH:FILE (20-60:largest-odd.py), not " + quoted(v);
       std::optional<std::uint64_t> low = cli::whole_number(v.substr(0, dash), 0, 100000000),
                                    high = cli::whole_number(v.substr(dash + 1, colon - dash - 1), 0, 100000000);
       if (!low || !high || *low > *high)
         return "takes a range of whole numbers LOW-HIGH, LOW at most HIGH, not " + quoted(v.substr(0, colon));
       if (std::string why = source_fault(v.substr(colon + 1)); !why.empty()) return why;
       o.submissions.push_back({false, std::string(v.substr(colon + 1)), *low, *high});
       return std::string();
     }},
    {"--grador-kattis", "PATH",
     "the statically linked grador-kattis to pack (default: beside grador-package, then build/release, then PATH)",
     [](Options& o, std::string_view v) {
       o.given["grador-kattis"] = v;
       return std::string();
     }},
    {"--grador-cms", "PATH", "the statically linked grador-cms (found the same way)",
     [](Options& o, std::string_view v) {
       o.given["grador-cms"] = v;
       return std::string();
     }},
    {"-h, --help", "", "this text", cli::set_flag<&Options::help>, true},
    {"--version", "", "the program's version", cli::set_flag<&Options::version>, true},
};

std::string usage_text() {
  std::vector<cli::Names> formats;
  for (const package::Format& f : package::formats) formats.push_back({f.name, "", f.description});
  return "usage: grador-package [options] TESTS OUTDIR\n"
         "\n"
         "Writes, from the suite in TESTS (one \"Start End\" a line, as grade-suite\n"
         "reads it; - for standard input), a package for each judge in OUTDIR/NAME,\n"
         "none of which may exist yet:\n" +
         cli::options_text(formats) +
         "\n"
         "options (also as --option=VALUE; a SIZE is a whole number of MiB, or one\n"
         "with K, M or G, powers of 1024, also written KiB, MiB, GiB: 256, 1G):\n" +
         cli::options_text<Options>(table) +
         "\n"
         "exit status: 0 when every package was written; 2 for a usage error, a\n"
         "TESTS file that cannot be read or is malformed, or an OUTDIR/NAME that\n"
         "exists; 1 when a program to pack is missing or not statically linked, or\n"
         "a file cannot be written (nothing is left then).\n";
}

// Tells whether the file is a 64-bit ELF program that the kernel starts without
// a dynamic loader (no PT_INTERP): statically linked. *why is left empty when
// it is, else says why it is not.
bool statically_linked(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  // A file that cannot be opened or is shorter than the header fails the read and ends here as
  // well. The entry size is compared because the loop below steps through the table by
  // sizeof(Elf64_Phdr).
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr)) {
    *why = "not a 64-bit ELF program";
    return false;
  }
  for (unsigned i = 0; i < eh.e_phnum; i++) {
    Elf64_Phdr ph{};
    // Entry i lies i entries past the start of the table: with e_phoff 64 and 56-byte entries,
    // entry 2 is at 64 + 2 * 56 = 176.
    in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
    if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) {
      *why = "its program headers cannot be read";
      return false;
    }
    if (ph.p_type == PT_INTERP) {
      *why = "dynamically linked (configure the build with -DGRADOR_STATIC=ON)";
      return false;
    }
  }
  return true;
}

// The two packages being written are removed again unless done.
class Output {
 public:
  explicit Output(std::vector<fs::path> roots) : roots_(std::move(roots)) {}
  // Removes only the roots in made_, so a directory that make() did not create is left alone. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~Output() {
    if (done_) return;
    std::error_code ec;
    for (const fs::path& r : made_) fs::remove_all(r, ec);
  }
  // Creates each root (it must not exist yet).
  bool make(std::string* why) {
    for (const fs::path& r : roots_) {
      // mkdir fails when the name is already taken, where create_directories would accept an
      // existing directory. A root that appeared after the caller's check is therefore refused
      // rather than filled and later removed. The parent must already exist.
      if (::mkdir(r.c_str(), 0755) != 0) {
        *why = "cannot make " + r.string() + ": " + std::strerror(errno);
        return false;
      }
      // Recorded as soon as it exists, so that if a later root fails, the destructor still removes
      // this one.
      made_.push_back(r);
    }
    return true;
  }
  // Call this last: any return before it makes the destructor delete the packages.
  void keep() { done_ = true; }

 private:
  std::vector<fs::path> roots_, made_;
  bool done_ = false;
};

// Writes the files under root, making parent directories as needed, and stops at the first failure
// with the reason in *why. Files already written stay; removing them is left to Output.
bool write_all(const fs::path& root, const std::vector<package::File>& files, std::string* why) {
  for (const package::File& f : files) {
    fs::path p = root / f.path;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
      *why = "cannot make " + p.parent_path().string() + ": " + ec.message();
      return false;
    }
    if (!frontend::write_file(p.string(), f.text, why)) return false;
    // chmod sets the mode exactly, whatever the umask took away when the file was created.
    if (f.executable && ::chmod(p.c_str(), 0755) != 0) {
      *why = "cannot make " + p.string() + " executable: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Copies the program to dest, executable.
bool copy_program(const std::string& from, const fs::path& dest, std::string* why) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  // Each step runs only if ec is still clear, so the message below reports the first failure.
  // copy_file without options refuses an existing dest. The permissions are then set outright, so
  // the source's own mode does not matter.
  if (!ec) fs::copy_file(from, dest, ec);
  if (!ec) fs::permissions(dest, fs::perms(0755), ec);
  if (ec) {
    *why = "cannot copy " + from + " to " + dest.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Each step below returns 0 to go on, or the exit status of its refusal,
// which it has reported.

// Reads the suite, whose reader refuses a file without tests and a test
// whose Start is above its End, so every test has an answer the validator
// accepts; and checks that it has at least as many tests as samples.
int read_suite(const Options& o, suite::Parsed* parsed) {
  *parsed = suite::read(o.tests);
  if (!parsed->error.empty()) return fail(exit_usage, parsed->error);
  if (o.task.samples > parsed->tests.size())
    return usage_error("--samples " + std::to_string(o.task.samples) + " is more than the " +
                       std::to_string(parsed->tests.size()) + " tests");
  return 0;
}

// Checks the submissions read into the task: their totals against the
// suite's (of `tests` tests), and their names, which must differ within a
// folder.
int read_submissions(Options& o, std::size_t tests) {
  const unsigned long most = static_cast<unsigned long>(max_score) * tests;
  std::map<std::string, int> named;
  for (const Options::Given& g : o.submissions) {
    const std::string name = fs::path(g.path).filename().string();
    const std::string option = g.accepted ? "--accepted " : "--partial ";
    if (named[(g.accepted ? "a/" : "p/") + name]++ > 0)
      return usage_error(option + g.path + ": another submission of the folder is called " + name);
    if (!g.accepted && g.high >= most)
      return usage_error(option + std::to_string(g.low) + "-" + std::to_string(g.high) + ":" + g.path +
                         ": a partial submission scores below the full " + std::to_string(most));
    std::ifstream in(g.path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) return fail(exit_usage, "cannot read " + g.path + ": " + std::strerror(errno ? errno : EIO));
    o.task.submissions.push_back({g.accepted, name, text.str(), static_cast<unsigned>(g.accepted ? most : g.low),
                                  static_cast<unsigned>(g.accepted ? most : g.high)});
  }
  return 0;
}

// Finds each format's front end (the one given, or beside grador-package,
// in build/release or on PATH) and checks that it is statically linked.
int find_front_ends(const Options& o, std::vector<std::string>* front_ends) {
  for (const package::Format& f : package::formats) {
    auto given = o.given.find(f.front_end);
    std::string path = given == o.given.end() ? std::string() : given->second;
    std::string found = locate_program(path, std::string(f.front_end));
    if (found.empty())
      return fail(exit_failure, path.empty() ? "cannot find " + std::string(f.front_end) +
                                                   ": looked beside grador-package, in build/release and on PATH"
                                             : "cannot run " + std::string(f.front_end) + " at " + path);
    front_ends->push_back(found);
  }
  for (const std::string& found : *front_ends) {
    std::string why;
    if (!statically_linked(found, &why)) return fail(exit_failure, found + " cannot go into a package: " + why);
  }
  return 0;
}

// Makes OUTDIR, and chooses each format's folder in it, which must not exist
// yet.
int choose_roots(const std::string& outdir, std::vector<fs::path>* roots) {
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec) return fail(exit_failure, "cannot make " + outdir + ": " + ec.message());
  for (const package::Format& f : package::formats) {
    roots->push_back(fs::path(outdir) / f.name);
    if (fs::exists(roots->back(), ec) || fs::is_symlink(roots->back(), ec))
      return fail(exit_usage, roots->back().string() + " exists: remove it or choose another OUTDIR");
  }
  return 0;
}

// Puts each test with the answer the search finds into the task.
void add_answers(const std::vector<suite::Test>& tests, package::Task* task) {
  for (const suite::Test& t : tests) {
    Range r = *range_of(t.start, t.end);
    Long best;
    search(r.start, r.end, &best);
    std::ostringstream text;
    text << best;
    task->tests.push_back({t.start, t.end, text.str()});
  }
}

// Writes each format's files and front end into its root, and a line for
// each on standard output; the roots are removed again unless all of it
// succeeds.
int write_packages(const package::Task& task, const std::vector<fs::path>& roots,
                   const std::vector<std::string>& front_ends) {
  Output out(roots);
  std::string why;
  if (!out.make(&why)) return fail(exit_failure, why);
  for (std::size_t i = 0; i < package::formats.size(); i++) {
    const package::Format& f = package::formats[i];
    if (!write_all(roots[i], f.files(task), &why) || !copy_program(front_ends[i], roots[i] / f.front_end_path, &why))
      return fail(exit_failure, why);
  }
  for (std::size_t i = 0; i < package::formats.size(); i++)
    std::cout << roots[i].string() << ": " << package::formats[i].summary(task) << '\n';
  if (!frontend::flushed(stdout, &why) || !std::cout.flush())
    return fail(exit_failure, "cannot write to standard output: " + (why.empty() ? "write error" : why));
  out.keep();
  return 0;
}

int make_packages(Options o) {
  suite::Parsed parsed;
  std::vector<std::string> front_ends;
  std::vector<fs::path> roots;
  if (int status = read_suite(o, &parsed); status != 0) return status;
  if (int status = read_submissions(o, parsed.tests.size()); status != 0) return status;
  if (int status = find_front_ends(o, &front_ends); status != 0) return status;
  if (int status = choose_roots(o.outdir, &roots); status != 0) return status;
  add_answers(parsed.tests, &o.task);
  return write_packages(o.task, roots, front_ends);
}

}  // namespace
}  // namespace grador

int main(int argc, char** argv) {
  using namespace grador;
  Options o;
  // Errors are looked at before the help and version flags, so a malformed command line is
  // reported even when --help is on it.
  cli::Arguments a = cli::parse<Options>(std::vector<std::string>(argv + 1, argv + argc), table, {"--"}, o);
  if (!a.error.empty()) return usage_error(a.error);
  if (o.help) return cli::print("grador-package", usage_text(), "the usage");
  if (o.version) return cli::print("grador-package", cli::version_text("grador-package"), "the version");
  // The arguments collected in a.rest join the operands, in order, before the count is checked, so
  // either list may supply TESTS or OUTDIR.
  a.operands.insert(a.operands.end(), a.rest.begin(), a.rest.end());
  if (a.operands.size() != 2) return usage_error("expected TESTS and OUTDIR");
  // problemtools refuses a rights owner for a problem in the public domain and
  // asks for one with every license but unknown.
  if (o.task.license == "public domain" && !o.task.rights_owner.empty())
    return usage_error("--rights-owner: a problem in the public domain has no rights owner");
  if (package::needs_rights_owner(o.task.license) && o.task.rights_owner.empty())
    return usage_error("--license " + o.task.license + " needs --rights-owner");
  o.tests = a.operands[0];
  o.outdir = a.operands[1];
  return make_packages(o);
}
