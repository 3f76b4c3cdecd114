/*
 * Looks options up by name, folds the help text, and writes help, version and error messages so
 * that every caller words them alike. The lookup and the folding work on rows without setters, so
 * code here does not depend on a program's options type; the header's templates strip the setters
 * first. The printing functions return exit statuses: 0 for text written, 1 for a failed write, 2
 * for a usage error.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace grador::cli {

namespace {

constexpr std::size_t width = 79;        // the longest line of the help
constexpr std::size_t widest_lead = 26;  // a longer lead puts its help on the next line

// The names of a row, split at ", ".
std::vector<std::string_view> split(std::string_view names) {
  std::vector<std::string_view> out;
  while (!names.empty()) {
    std::size_t comma = names.find(", ");
    out.push_back(names.substr(0, comma));
    // Without the npos case, npos + 2 would wrap to 1 and the last name would come back minus its
    // first character.
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  return out;
}

std::string lead_of(const Names& row) {
  std::string lead = "  " + std::string(row.names);
  if (!row.value.empty()) lead += " " + std::string(row.value);
  return lead;
}

}  // namespace

int find(std::span<const Names> rows, std::string_view name) {
  for (std::size_t i = 0; i < rows.size(); i++)
    for (std::string_view n : split(rows[i].names))
      if (n == name) return static_cast<int>(i);
  return -1;
}

std::string options_text(std::span<const Names> rows) {
  std::size_t column = 0;
  // The longest lead within the limit sets the column, plus a gap of two: leads of 12, 20 and 30
  // give column 22, and the 30 gets a line to itself.
  for (const Names& row : rows)
    if (std::size_t n = lead_of(row).size(); n <= widest_lead) column = std::max(column, n + 2);
  std::string text;
  for (const Names& row : rows) {
    std::string line = lead_of(row);
    if (line.size() + 2 > column) {
      text += line + '\n';
      line.clear();
    }
    // The help's words, as many to a line as fit within the width.
    std::string_view help = row.help;
    bool first = true;
    while (!help.empty()) {
      std::size_t space = help.find(' ');
      std::string_view word = help.substr(0, space);
      help = space == std::string_view::npos ? std::string_view() : help.substr(space + 1);
      // A line's first word is never folded, so a word too long for the width overruns instead of
      // leaving a line without help before it.
      if (!first && line.size() + 1 + word.size() > width) {
        text += line + '\n';
        line.clear();
        first = true;
      }
      if (first) {
        // Pads a lead and an emptied continuation line alike; a lead still here is at least two
        // short of the column, so nothing is cut.
        line.resize(column, ' ');
        line += word;
      } else {
        line += ' ';
        line += word;
      }
      first = false;
    }
    text += line + '\n';
  }
  return text;
}

std::string version_text(std::string_view program) { return std::string(program) + " (grador) " GRADOR_VERSION "\n"; }

int usage_error(std::string_view program, std::string_view why) {
  std::string p(program);
  std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", p.c_str(), static_cast<int>(why.size()),
               why.data(), p.c_str());
  std::fflush(stderr);
  return 2;
}

int print(std::string_view program, std::string_view text, std::string_view what) {
  // Cleared so that a stale errno is not reported as the cause.
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // fwrite may only fill the buffer; a full disk can show first at the flush.
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const char* why = errno != 0 ? std::strerror(errno) : "write error";
  std::fprintf(stderr, "%.*s: cannot write %.*s: %s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(what.size()), what.data(), why);
  return 1;
}

Lone lone_option(int argc, char** argv) {
  static const Option<Lone> table[] = {{"-h, --help", "", "this text", set_flag<&Lone::help>, true},
                                       {"--version", "", "the program's version", set_flag<&Lone::version>, true}};
  Lone o;
  if (argc != 2) return o;
  if (!parse<Lone>({argv[1]}, table, {}, o).error.empty()) return Lone();
  return o;
}

}  // namespace grador::cli
