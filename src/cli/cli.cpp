#include "cli/cli.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace grador::cli {

namespace {

constexpr std::size_t width = 79;        // the longest line of the help
constexpr std::size_t widest_lead = 26;  // a longer lead puts its help on the next line

// Splits a row's names at ", ".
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
    // The help's words go as many to a line as fit within the width.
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

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t least, std::uint64_t most) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (most < d || v > (most - d) / 10) return std::nullopt;  // v * 10 + d > most
    v = v * 10 + d;
  }
  if (v < least) return std::nullopt;
  return v;
}

std::optional<long long> parse_size(std::string_view text, std::string* why) {
  // The unit is the letters at the end: K, M or G alone or with "iB".
  std::size_t letters = text.size();
  while (letters > 0 && std::isalpha(static_cast<unsigned char>(text[letters - 1])) != 0) letters--;
  std::string unit(text.substr(letters));
  std::transform(unit.begin(), unit.end(), unit.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view number = text.substr(0, letters);
  int shift = -1;
  if (unit.empty()) shift = 20;
  for (auto [name, s] : {std::pair{"k", 10}, {"m", 20}, {"g", 30}})
    if (unit == name || unit == std::string(name) + "ib") shift = s;
  const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
  if (shift < 0 || number.empty()) {
    *why = "not a number";
    return std::nullopt;
  }
  if (!digits) {
    // Signs, points and exponents read as a number does, to say which fault.
    std::string s(number);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    bool numeric = *end == '\0' && !std::isnan(v) && !std::isinf(v) && s.find_first_of("xXpP") == std::string::npos;
    *why = !numeric ? "not a number" : !(v > 0) ? "not positive" : "not a whole number";
    return std::nullopt;
  }
  constexpr long long most = 1ll << 50;  // 1 PiB: above any machine's memory
  const std::optional<std::uint64_t> v = whole_number(number, 0, static_cast<std::uint64_t>(most >> shift));
  if (!v) {
    *why = "above 1 PiB";
    return std::nullopt;
  }
  if (*v == 0) {
    *why = "not positive";
    return std::nullopt;
  }
  return static_cast<long long>(*v) << shift;
}

std::string size_fault(std::string_view text, const std::string& why) {
  return "takes a size: a whole number of MiB, or with K, M or G (KiB, MiB, GiB), not '" + std::string(text) +
         "': " + why;
}

std::string size_text(long long bytes) {
  for (auto [shift, unit] : {std::pair{30, " GiB"}, {20, " MiB"}, {10, " KiB"}})
    if (bytes % (1ll << shift) == 0) return std::to_string(bytes >> shift) + unit;
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string seconds_text(double seconds) {
  std::ostringstream t;
  t << seconds << " s";
  return t.str();
}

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
