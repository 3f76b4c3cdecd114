/*
 * Takes the first two tokens of a file as a range, leaving the check of the numbers to range_of.
 */
#include "frontend/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace grador {

std::optional<Range> range_in_file(const char* path, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string start, end;
  // Read as strings, so long numbers reach range_of whole; whatever follows the second token is
  // ignored.
  if (!(in >> start >> end)) {
    *why = std::string(path) + " does not begin with two numbers, Start and End";
    return std::nullopt;
  }
  std::optional<Range> r = range_of(start, end);
  if (!r) *why = std::string(path) + ": " + std::string(range_rule);
  return r;
}

}  // namespace grador
