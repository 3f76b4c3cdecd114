#include "harness/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace grador::suite {

namespace {

// The whole number in text (digits only), or empty when it does not fit.
std::optional<long long> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "not a number", "not whole" or "not positive" for a text that is no
// positive whole number; empty when it is one.
std::string whole_fault(std::string_view text) {
  char* end = nullptr;
  std::string s(text);
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || std::isnan(v)) return "not a number";
  if (!(v > 0)) return "not positive";
  return "not a whole number";
}

}  // namespace

std::optional<long long> parse_count(std::string_view text, long long most, std::string* why) {
  std::optional<long long> v = digits_value(text);
  if (v && *v > 0 && *v <= most) return v;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (v && *v == 0)
    *why = "not positive";
  else if (digits)
    *why = "at most " + std::to_string(most);
  else
    *why = whole_fault(text);
  return std::nullopt;
}

std::optional<long long> parse_bytes(std::string_view text, std::string* why) {
  int shift = 0;
  if (!text.empty()) {
    char last = text.back();
    if (last == 'K' || last == 'k') shift = 10;
    if (last == 'M' || last == 'm') shift = 20;
    if (last == 'G' || last == 'g') shift = 30;
    if (shift != 0) text.remove_suffix(1);
  }
  constexpr long long most = 1ll << 50;  // 1 PiB: above any machine's memory
  std::optional<long long> v = digits_value(text);
  if (v && *v > 0 && *v <= (most >> shift)) return *v << shift;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (v && *v == 0)
    *why = "not positive";
  else if (digits)
    *why = "above 1 PiB";
  else
    *why = whole_fault(text);
  return std::nullopt;
}

std::optional<double> parse_seconds(std::string_view text, std::string* why) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || errno != 0 || std::isnan(v) || std::isinf(v) ||
      s.find_first_of("xXpP") != std::string::npos) {
    *why = "not a number";
  } else if (!(v > 0)) {
    *why = "not positive";
  } else if (v > 1e6) {
    *why = "above 1000000 seconds";
  } else {
    return v;
  }
  return std::nullopt;
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options& o = r.options;
  bool cpu_given = false;
  bool each = false;  // the programs come after --each
  auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  std::size_t i = 0;
  for (; i < args.size(); i++) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    auto flag = [&](bool* target) {
      if (inline_value) return false;
      *target = true;
      return true;
    };
    if (a == "-h" || a == "--help") {
      if (!flag(&o.help)) return fail(a + " takes no value");
      return r;
    } else if (a == "--tsv") {
      if (!flag(&o.tsv)) return fail(a + " takes no value");
    } else if (a == "--grade-failed") {
      if (!flag(&o.grade_failed)) return fail(a + " takes no value");
    } else if (a == "--no-namespaces") {
      if (!flag(&o.no_namespaces)) return fail(a + " takes no value");
    } else if (a == "--time-limit" || a == "--cpu-limit" || a == "--memory-limit" || a == "--output-limit" ||
               a == "--process-limit" || a == "--jobs" || a == "--keep" || a == "--grador" || a == "--stampel" ||
               a == "--html") {
      std::string v;
      if (inline_value) {
        v = *inline_value;
      } else if (i + 1 < args.size()) {
        v = args[++i];
      } else {
        return fail(a + " needs a value");
      }
      std::string why;
      if (a == "--grador" || a == "--stampel" || a == "--keep" || a == "--html") {
        if (v.empty()) return fail(a + " needs a path, not an empty one");
        (a == "--grador" ? o.grador : a == "--stampel" ? o.stampel : a == "--keep" ? o.keep : o.html) = v;
      } else if (a == "--time-limit" || a == "--cpu-limit") {
        std::optional<double> s = parse_seconds(v, &why);
        if (!s) return fail(a + " takes a positive number of seconds, not '" + v + "': " + why);
        (a == "--time-limit" ? o.limits.wall_seconds : o.limits.cpu_seconds) = *s;
        if (a == "--cpu-limit") cpu_given = true;
      } else if (a == "--memory-limit" || a == "--output-limit") {
        std::optional<long long> b = parse_bytes(v, &why);
        if (!b)
          return fail(a + " takes a whole positive number of bytes (K, M, G: 1024, 1024^2, 1024^3), not '" + v +
                      "': " + why);
        (a == "--memory-limit" ? o.limits.memory_bytes : o.limits.output_bytes) = *b;
      } else {
        std::optional<long long> n = parse_count(v, a == "--jobs" ? 4096 : 1000000, &why);
        if (!n) return fail(a + " takes a whole positive number, not '" + v + "': " + why);
        if (a == "--jobs")
          o.jobs = static_cast<int>(*n);
        else
          o.limits.processes = *n;
      }
    } else if (a == "--" || a == "--each") {
      if (inline_value) return fail(a + " takes no value");
      each = a == "--each";
      i++;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a);
    } else if (o.tests.empty()) {
      o.tests = a;
    } else {
      return fail("one TESTS file, then -- and the program, or --each and the programs");
    }
  }
  if (o.tests.empty()) return fail("no TESTS file");
  for (; i < args.size(); i++) (each ? o.each : o.program).push_back(args[i]);
  if (each && o.each.empty()) return fail("no PROGRAM after --each");
  if (!each && o.program.empty()) return fail("no PROGRAM after --");
  // Each program's files would overwrite the last one's.
  if (each && !o.keep.empty()) return fail("--keep keeps the files of one program, not of --each");
  if (!cpu_given) o.limits.cpu_seconds = o.limits.wall_seconds;
  return r;
}

}  // namespace grador::suite
