// These find the files a program needs at their paths: its own and, for a
// script, its "#!" interpreter's, recursively.
#include <filesystem>
#include <fstream>
#include <optional>

#include "sandbox/sandbox.hpp"

namespace grador::sandbox {

namespace {

namespace fs = std::filesystem;

// Reads the interpreter a "#!" line names (its first word), empty when it names
// none; nullopt when the file does not start with "#!".
std::optional<std::string> interpreter_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[2] = {};
  if (!in.read(head, 2) || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string line;
  std::getline(in, line);
  std::size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  std::size_t e = line.find_first_of(" \t\r", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

bool is_script(const std::string& path) { return interpreter_of(path).has_value(); }

std::vector<std::string> program_files(const std::string& path) {
  std::vector<std::string> files;
  std::string at = path;
  // The kernel follows at most four levels of interpreters.
  for (int depth = 0; depth < 4 && !at.empty(); depth++) {
    std::error_code ec;
    fs::path real = fs::canonical(at, ec);
    if (ec) break;
    files.push_back(real.string());
    at = interpreter_of(real.string()).value_or("");
  }
  return files;
}

}  // namespace grador::sandbox
