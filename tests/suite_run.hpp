// The tests of grade-suite as a process share these: its arguments, its
// tab-separated rows split into fields, and the measured columns masked.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "filter_note.hpp"
#include "pattern.hpp"
#include "process.hpp"

namespace grador::suite_run {

namespace fs = std::filesystem;

inline const std::string suite_exe = GRADE_SUITE_EXE;
inline const std::string grador_exe = GRADOR_EXE;
inline const fs::path fixtures = FIXTURES_DIR;
inline const fs::path naive = EXAMPLES_DIR "/naive";

// A stamp program that writes nothing keeps the time column empty, so that
// the output is the same on every run.
inline std::vector<std::string> args(std::vector<std::string> a) {
  std::vector<std::string> all{"--grador", grador_exe, "--stampel", (fixtures / "no-stamp").string()};
  all.insert(all.end(), a.begin(), a.end());
  return all;
}

// Splits each line into its fields.
inline std::vector<std::vector<std::string>> fields(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      row.push_back(line.substr(at, tab - at));
    row.push_back(line.substr(at));
    rows.push_back(row);
  }
  return rows;
}

// Masks the tab-separated output: wall_ms, cpu_ms and peak_kib (the measured
// fields, never the same twice) are each replaced by "*" once checked to be
// whole numbers.
inline std::string masked_tsv(const std::string& tsv) {
  std::string out;
  bool header = true;
  for (std::vector<std::string>& row : fields(tsv)) {
    if (!header && row.size() == 13) {
      for (std::size_t c : {6u, 7u, 8u}) {
        bool whole = !row[c].empty() && row[c].find_first_not_of("0123456789") == std::string::npos;
        row[c] = whole ? "*" : "NOT A NUMBER: " + row[c];
      }
    }
    header = false;
    for (std::size_t i = 0; i < row.size(); i++) out += (i ? "\t" : "") + row[i];
    out += '\n';
  }
  return out;
}

// Masks the table: the columns from "Wall ms" to "Peak KiB" are blanked out on
// every row, once checked to hold three numbers; the lines from the total on
// stay as they are, but for the measured parts of the summary line (which
// test, its times, its peak), each "*" once checked to be a whole number.
inline std::string masked_table(const std::string& table) {
  std::istringstream in(table);
  std::string header, out, line;
  std::getline(in, header);
  std::size_t from = header.find("Wall ms"), to = header.find("Peak KiB");
  if (from == std::string::npos || to == std::string::npos) return table;
  to += 8;
  out = header + "\n";
  bool rows = true;
  while (std::getline(in, line)) {
    rows = rows && line.rfind("Total", 0) != 0;
    if (!rows && line.rfind("Slowest: ", 0) == 0) {
      const auto m = pattern::match(
          line,
          R"(Slowest: test \d+, wall \d+ / (\S+) ms, CPU \d+ / (\S+) ms; most memory: test \d+, \d+ / (\d+) KiB)");
      line = m ? "Slowest: test *, wall * / " + (*m)[1] + " ms, CPU * / " + (*m)[2] + " ms; most memory: test *, * / " +
                     (*m)[3] + " KiB"
               : "NOT A SUMMARY: " + line;
    }
    if (rows && line.size() > to) {
      std::istringstream cells(line.substr(from, to - from));
      long long a, b, c;
      std::string rest;
      bool three = (cells >> a >> b >> c) && !(cells >> rest);
      line = line.substr(0, from) + (three ? std::string(to - from, '.') : "NOT THREE NUMBERS") + line.substr(to);
    }
    out += line + "\n";
  }
  return out;
}

// This is the summary line as masked_table leaves it, at the default limits.
inline const std::string default_summary =
    "Slowest: test *, wall * / 10000 ms, CPU * / 10000 ms; most memory: test *, * / 1048576 KiB\n";

// This is the table's last line, on what its two time columns measure.
inline const std::string time_note =
    "Wall ms: the run's time on grade-suite's clock, held to the time limit; Time: GRADOR's field, counted on its "
    "tick clock (55 ms a tick) from the stamp taken just before the run\n";

// Reads the whole of a small /proc file; empty when it cannot be read. A process
// may end while its files are read, and then a read fails (ESRCH): that is
// no error here, where a stream would throw.
inline std::string proc_file(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Lists the processes whose name (comm) is name, anywhere on the host.
inline std::vector<int> processes_named(const std::string& name) {
  std::vector<int> found;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return found;
  while (dirent* e = ::readdir(d)) {
    std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = proc_file("/proc/" + pid + "/comm");
    std::string stat = proc_file("/proc/" + pid + "/stat");
    bool zombie = stat.find(") Z") != std::string::npos;
    if (comm == name + "\n" && !zombie) found.push_back(std::stoi(pid));
  }
  ::closedir(d);
  return found;
}

// Makes a process name no other test uses.
inline std::string unique_name(const std::string& what) {
  static int n = 0;
  return (what + std::to_string(::getpid() % 100000) + "x" + std::to_string(n++)).substr(0, 15);
}

}  // namespace grador::suite_run
