/*
 * Builds problem packages in memory, as lists of paths with their contents, from one Task. The
 * small functions up front check or normalise single fields (names, titles, UUIDs, time limits),
 * and the two builders, kattis_files and cms_files, combine those fields with fixed texts, quoting
 * through yaml_quoted and latex_text. The builders check nothing themselves, so a caller has to
 * validate the fields first. The formats table at the end ties each builder to its name and to a
 * function that sums up its result, and pdf_stub supplies the one binary file.
 */
#include "packaging/package.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "tests-file/suite.hpp"
#include "verdict/verdict.hpp"

namespace grador::package {

namespace {

// Decodes the code point of the UTF-8 sequence at s[*i], *i moved past it; -1, *i
// left, when the bytes there are no valid sequence (RFC 3629).
long decode(std::string_view s, std::size_t* i) {
  // The cast keeps bytes above 127 from turning negative where char is signed, which would defeat
  // the range tests below.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(*i);
  int n = 0;
  long cp = 0, least = 0;
  if (b < 0x80) {
    ++*i;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // n counts the continuation bytes, cp starts with the payload bits of the lead byte, and least
    // is the smallest code point that needs this length. C0 and C1 could only start overlong
    // forms, so they match no branch.
    n = 1, cp = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, cp = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, cp = b & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // *i + n is the index of the last continuation byte, so a sequence cut off by the end of s fails
  // before anything past it is read.
  if (*i + static_cast<std::size_t>(n) >= s.size()) return -1;
  for (int k = 1; k <= n; k++) {
    const unsigned char c = at(*i + static_cast<std::size_t>(k));
    if ((c & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (c & 0x3F);
  }
  // The length alone does not make a sequence valid: E0 80 80 decodes to 0, below its least of
  // 0x800, and ED A0 80 to the surrogate 0xD800.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *i += static_cast<std::size_t>(n) + 1;
  return cp;
}

// Tells whether YAML takes the code point raw inside a double-quoted scalar and
// reads it back as itself: printable (YAML 1.1 and 1.2 agree on the set) and no
// line break or byte-order mark to either.
bool yaml_raw(long cp) {
  if (cp == '"' || cp == '\\') return false;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  // 0x7F to 0x9F, among them the line break 0x85, lie in none of these ranges, and neither do tab
  // and line feed; yaml_quoted escapes them all.
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Fills the string from its last digit back, four bits at a time, so short values get leading
// zeros: hex(10, 2) is "0A". Bits beyond the given digits are dropped.
std::string hex(unsigned long v, int digits) {
  static const char* const x = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; k--, v >>= 4) out[static_cast<std::size_t>(k)] = x[v & 0xF];
  return out;
}

// Writes s as LaTeX text, its special characters as commands.
std::string latex_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        // The empty braces end the command name; without them LaTeX would swallow a following
        // space or join a following letter to the name.
        out += "\\textbackslash{}";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      case '{':
      case '}':
      case '#':
      case '$':
      case '%':
      case '&':
      case '_':
        out += '\\';
        out += c;
        break;
      default:
        // A control character (a line feed would end the argument's
        // paragraph) is a space.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
  }
  return out;
}

// The input validator serves problemtools (DOMjudge does not run one). It reads
// the input as hexadecimal bytes so that a NUL or any other byte is seen as it
// is, and accepts exactly one line "Start End" in the canonical form the
// package's .in files hold: digit strings without leading zeros, one space, a
// line feed, each of at most 45 digits, Start at least 1 and at most End. It
// reads no more than a whole TESTS line and its line feed.
static_assert(suite::longest_line + 1 == 4097, "the input validator's limit (4097 bytes) is a TESTS line's");
// od reads one byte more than the limit, so an input that is too long shows as 8196 hex digits,
// above 8194. The pattern then matches whole byte pairs from the start: "1 5" and a line feed are
// 3120350a, which gives 31 and 35, and dropping each 3 leaves 1 and 5. Numbers of 45 digits
// overflow shell arithmetic, so lengths are compared first and equal lengths as strings; the x in
// front stops expr from treating them as integers.
constexpr std::string_view input_validator = R"sh(#!/bin/sh
# Input validator: exit 42 for exactly one line "Start End" (digit strings
# without leading zeros, one space, a line feed; at most 45 digits each;
# 1 <= Start <= End), else exit 43 with the reason on standard error.
LC_ALL=C
export LC_ALL
reject() {
  echo "$1" >&2
  exit 43
}
hex=$(od -An -v -tx1 -N 4098 | tr -d ' \n') || reject "cannot read the input"
[ ${#hex} -le 8194 ] || reject "the input is longer than 4097 bytes"
pair=$(printf '%s\n' "$hex" | sed -n 's/^\(\(3[0-9]\)\{1,\}\)20\(\(3[0-9]\)\{1,\}\)0a$/\1 \3/p')
[ -n "$pair" ] || reject "expected one line: Start, one space, End, a line feed"
start=$(printf '%s\n' "${pair% *}" | sed 's/3\([0-9]\)/\1/g')
end=$(printf '%s\n' "${pair#* }" | sed 's/3\([0-9]\)/\1/g')
[ "$start" != 0 ] || reject "Start is 0"
case $start in 0*) reject "Start has a leading zero" ;; esac
case $end in 0?*) reject "End has a leading zero" ;; esac
[ ${#start} -le 45 ] && [ ${#end} -le 45 ] || reject "a number has more than 45 digits"
if [ ${#start} -gt ${#end} ]; then
  reject "Start is above End"
elif [ ${#start} -eq ${#end} ] && [ "$(expr "x$start" \> "x$end")" = 1 ]; then
  reject "Start is above End"
fi
exit 42
)sh";

std::string statement_tex(const Task& task) {
  // The bound 10^45 in the text is the input validator's limit of 45 digits, and the 10 points are
  // written out here while the builders' totals use max_score. A change to either limit has to
  // reach this text too.
  return "\\problemname{" + latex_text(task.title) +
         "}\n"
         "\n"
         "% A placeholder: replace it with the statement of the task.\n"
         "Within a range $S$ to $E$, name a number whose step length is as large as\n"
         "possible. One step divides the number by 3 when 3 divides it, otherwise halves it\n"
         "when it is even, otherwise adds 1; the step length is how many steps bring the\n"
         "number to 1.\n"
         "\n"
         "\\section*{Input}\n"
         "One line with two integers $S$ and $E$ ($1 \\le S \\le E < 10^{45}$).\n"
         "\n"
         "\\section*{Output}\n"
         "One integer $N$ with $S \\le N \\le E$.\n"
         "\n"
         "\\section*{Scoring}\n"
         "A test scores 10 less how many steps the step length of $N$ falls short of the\n"
         "longest one the grader finds itself, never below 0.\n";
}

// Every test group's settings say that a rejected test scores 0 and the
// judging goes on, and that the group's score is the sum of its tests'.
constexpr std::string_view testdata_yaml =
    "on_reject: continue\n"
    "grader_flags: sum\n";

}  // namespace

// Spelled-out ASCII ranges make the answer independent of the locale. A dot, a slash and a space
// all fail, as does the empty string.
bool valid_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// Returns an empty string for a good title, else the end of a sentence about it. decode leaves i
// at the offending byte, which is what lets the message name it, counting from 1: "a" followed by
// 0xFF reports byte 2 (0xFF). Control characters pass, since both quoting functions deal with
// them.
std::string title_fault(std::string_view s) {
  if (s.empty()) return "is empty";
  for (std::size_t i = 0; i < s.size();) {
    if (decode(s, &i) < 0)
      return "is not valid UTF-8: byte " + std::to_string(i + 1) + " (0x" + hex(static_cast<unsigned char>(s[i]), 2) +
             ") does not start a valid sequence";
  }
  return "";
}

bool valid_license(std::string_view s) { return std::find(licenses.begin(), licenses.end(), s) != licenses.end(); }

// Any other text answers true, even one that valid_license rejects, so the license is to be
// checked separately.
bool needs_rights_owner(std::string_view license) { return license != "public domain" && license != "unknown"; }

// Gives the one spelling the input validator accepts: "007" becomes "7" and "000" becomes "0".
// Nothing here checks that the characters are digits.
std::string canonical(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Accepts the 8-4-4-4-12 layout with hyphens at fixed places and returns it in lower case. The
// version and variant digits are not looked at.
std::optional<std::string> uuid_of(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  std::string out(s);
  for (std::size_t i = 0; i < out.size(); i++) {
    const char c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (c >= 'A' && c <= 'F') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

// Computes the standard SHA-1 digest; name_uuid relies on it matching other implementations bit
// for bit. All arithmetic on u32 wraps modulo 2^32, as the algorithm requires.
std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  using u32 = std::uint32_t;
  u32 h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  // The padded message holds the message, a 1 bit, zeros to 56 mod 64 bytes,
  // and its length in bits.
  std::string m(bytes);
  // The length is that of the message alone, so it is taken before the padding grows m.
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The 0x80 byte is added even when the message already ends at 56 mod 64. A 3-byte message gets
  // 52 zeros and fills one block, while a 56-byte one runs on to 120 and takes two.
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  // The length goes in big-endian, its top byte first, like the words read from each block below.
  for (int k = 7; k >= 0; k--) m += static_cast<char>((bits >> (8 * k)) & 0xFF);
  // n is 1, 5 or 30 here; 0 would shift by 32, which is undefined for a 32-bit type.
  const auto rotl = [](u32 x, int n) { return (x << n) | (x >> (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    u32 w[80];
    for (int t = 0; t < 16; t++) {
      w[t] = 0;
      for (int k = 0; k < 4; k++)
        w[t] = (w[t] << 8) | static_cast<unsigned char>(m[block + static_cast<std::size_t>(4 * t + k)]);
    }
    // The 16 words of the block are stretched to 80, each new one made from four earlier ones, so
    // t has to run upwards.
    for (int t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; t++) {
      u32 f, k;
      if (t < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6u;
      }
      const u32 next = rotl(a, 5) + f + e + k + w[t];
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and next was computed from all five beforehand.
      e = d, d = c, c = rotl(b, 30), b = a, a = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  // Words are written top byte first: byte 5 is h[1] shifted right by 16.
  for (int i = 0; i < 20; i++)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Derives a version 5 UUID from the name alone, so building the same task again gives the same
// UUID, and renaming it gives another.
std::string name_uuid(std::string_view name) {
  // These bytes are RFC 4122's URL namespace,
  // 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
  static const unsigned char url_namespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                  0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The explicit length is needed because the namespace holds a zero byte, at which a plain C
  // string would end.
  std::string input(reinterpret_cast<const char*>(url_namespace), sizeof url_namespace);
  // This prefix is part of what is hashed: changing it changes the UUID of every task that has
  // none of its own.
  input += "urn:grador:problem:";
  input += name;
  std::array<std::uint8_t, 20> d = sha1(input);
  // The top four bits become the version and the rest stay: 0xC7 turns into 0x57. Only the first
  // 16 of the 20 digest bytes are used.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);  // version 5
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string out;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex(d[static_cast<std::size_t>(i)], 2);
  }
  // hex writes capitals; lower case matches the form uuid_of returns.
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Normalises a decimal number of seconds, or returns nothing. "007.50" becomes "7.5" and "0.50"
// stays above zero as "0.5", while ".5", "5.", "1.2.3" and signs are refused because both sides of
// a dot must be plain digits.
std::optional<std::string> seconds_of(std::string_view s) {
  std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == t.npos; };
  if (!digits(whole) || (dot != std::string_view::npos && !digits(frac))) return std::nullopt;
  // For a whole part of zeros only, the search gives npos and min turns that into the full size,
  // so the part becomes empty.
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  // When no digit but 0 is left, npos + 1 wraps to 0 and the whole fraction goes.
  frac.remove_suffix(frac.size() - (frac.find_last_not_of('0') + 1));
  if (whole.empty() && frac.empty()) return std::nullopt;  // zero
  // Leading zeros are gone by now, so this counts significant digits: 999999 passes and 1000000
  // does not.
  if (whole.size() > 6) return std::nullopt;               // more than a week and a half is no time limit
  std::string out = whole.empty() ? "0" : std::string(whole);
  if (!frac.empty()) out += "." + std::string(frac);
  return out;
}

// Precondition: s is valid UTF-8, as title_fault checks for a title. The result is a double-quoted
// scalar on one line, whatever control characters s holds.
std::string yaml_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    const long cp = decode(s, &i);
    assert(cp >= 0);
    // With assertions compiled out, an invalid byte ends the text early, but the closing quote is
    // still written.
    if (cp < 0) break;
    if (yaml_raw(cp)) {
      out += s.substr(from, i - from);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp <= 0xFF) {
      out += "\\x" + hex(static_cast<unsigned long>(cp), 2);
    } else {
      // Four digits are enough, since yaml_raw takes every code point above 0xFFFF; what arrives
      // here is a value such as 0x2028 or 0xFEFF.
      out += "\\u" + hex(static_cast<unsigned long>(cp), 4);
    }
  }
  return out + "\"";
}

const std::string_view build_script =
    "#!/bin/sh\n"
    "# run is prebuilt (a statically linked program): nothing to build.\n"
    "exit 0\n";

// Lists the package's text files. uuid, time_limit and each test's best go in as they stand,
// without quoting, so they must already be in their final form. The output validator's run program
// is not in the list; its path stands in the kattis row of format_rows.
std::vector<File> kattis_files(const Task& task) {
  std::vector<File> files;
  files.push_back(
      {"problem.yaml",
       "name: " + yaml_quoted(task.title) + "\nuuid: " + (task.uuid.empty() ? name_uuid(task.name) : task.uuid) +
           "\nlicense: " + yaml_quoted(task.license) + "\n" +
           (task.rights_owner.empty() ? std::string() : "rights_owner: " + yaml_quoted(task.rights_owner) + "\n") +
           "type: scoring\n"
           "validation: custom score\n"
           "limits:\n"
           "  memory: " +
           std::to_string(task.memory_mib) + "\n"});
  // The legacy format has no time limit key; DOMjudge reads this file.
  files.push_back({".timelimit", task.time_limit + "\n"});
  files.push_back({"problem_statement/problem.en.tex", statement_tex(task)});
  for (const char* group : {"data", "data/sample", "data/secret"})
    files.push_back({std::string(group) + "/testdata.yaml", std::string(testdata_yaml)});
  // Names are zero-padded to the count's width, so that they sort in order.
  const std::size_t width = std::to_string(task.tests.size()).size();
  for (std::size_t i = 0; i < task.tests.size(); i++) {
    const Task::Test& t = task.tests[i];
    std::string number = std::to_string(i + 1);
    // i + 1 is at most the count, so the subtraction cannot wrap. With 12 tests the width is 2 and
    // the first is named "01".
    number.insert(0, width - number.size(), '0');
    // The first task.samples tests are the samples, so the order of task.tests decides which tests
    // are public.
    std::string stem = std::string(i < task.samples ? "data/sample/" : "data/secret/") + number;
    // The canonical form is required: the range validator rejects a number with leading zeros.
    files.push_back({stem + ".in", canonical(t.start) + " " + canonical(t.end) + "\n"});
    files.push_back({stem + ".ans", t.best + "\n"});
  }
  files.push_back({"input_validators/range/build", std::string(build_script), true});
  files.push_back({"input_validators/range/run", std::string(input_validator), true});
  files.push_back({"output_validators/grador/build", std::string(build_script), true});
  if (!task.submissions.empty()) {
    std::string expected = "# The score each example submission must get, out of " +
                           std::to_string(static_cast<std::size_t>(max_score) * task.tests.size()) + ".\n";
    for (const Task::Submission& s : task.submissions) {
      // Partially accepted submissions are also permitted only AC below; what tells them apart is
      // the folder and the expected score, a single number when low equals high and otherwise a
      // range.
      const std::string path = std::string(s.accepted ? "accepted/" : "partially_accepted/") + s.name;
      files.push_back({"submissions/" + path, s.text});
      expected += yaml_quoted(path) + ":\n  permitted: [AC]\n  score: " +
                  (s.low == s.high ? std::to_string(s.low)
                                   : "[" + std::to_string(s.low) + ", " + std::to_string(s.high) + "]") +
                  "\n";
    }
    files.push_back({"submissions/submissions.yaml", expected});
  }
  return files;
}

std::vector<File> cms_files(const Task& task) {
  std::vector<File> files;
  std::string public_testcases;
  // Lists the samples by index from 0, matching the file numbers below: three samples give "0, 1,
  // 2".
  for (std::size_t i = 0; i < task.samples; i++) public_testcases += (i ? ", " : "") + std::to_string(i);
  files.push_back({"task.yaml", "name: " + yaml_quoted(task.name) + "\ntitle: " + yaml_quoted(task.title) +
                                    "\n"
                                    "time_limit: " +
                                    task.time_limit + "\nmemory_limit: " + std::to_string(task.memory_mib) +
                                    "\n"
                                    "n_input: " +
                                    std::to_string(task.tests.size()) +
                                    "\n"
                                    "infile: ''\n"
                                    "outfile: ''\n"
                                    "public_testcases: " +
                                    yaml_quoted(public_testcases) +
                                    "\n"
                                    "total_value: " +
                                    std::to_string(max_score * task.tests.size()) +
                                    "\n"
                                    "primary_language: en\n"
                                    "token_mode: disabled\n"});
  for (std::size_t i = 0; i < task.tests.size(); i++) {
    const Task::Test& t = task.tests[i];
    // CMS's loader reads input0.txt, input1.txt, ... by number: no padding.
    files.push_back({"input/input" + std::to_string(i) + ".txt", canonical(t.start) + " " + canonical(t.end) + "\n"});
    files.push_back({"output/output" + std::to_string(i) + ".txt", t.best + "\n"});
  }
  // pdf_stub does not wrap lines, so a long title runs off the page.
  files.push_back({"statement/statement.pdf",
                   pdf_stub({task.title, "A placeholder: replace statement/statement.pdf with the statement."})});
  return files;
}

namespace {

// Each row joins a format's name and description with two file names, its builder and a function
// that words the result. A new format needs a builder and a row here.
const Format format_rows[] = {
    {"kattis", "a Kattis problem package (legacy format, for problemtools and DOMjudge)", "grador-kattis",
     "output_validators/grador/run", kattis_files,
     [](const Task& t) {
       // Precondition: samples is at most the number of tests, because n - k is unsigned and would
       // wrap.
       std::size_t n = t.tests.size(), k = t.samples;
       std::size_t accepted = 0;
       for (const Task::Submission& s : t.submissions) accepted += s.accepted ? 1 : 0;
       return std::to_string(n) + " tests (" + std::to_string(k) + " in data/sample, " + std::to_string(n - k) +
              " in data/secret)" +
              (t.submissions.empty()
                   ? std::string()
                   : ", " + std::to_string(accepted) + " accepted and " +
                         std::to_string(t.submissions.size() - accepted) + " partially accepted submissions");
     }},
    {"cms", "a CMS task (italy_yaml)", "grador-cms", "check/checker", cms_files,
     [](const Task& t) {
       return std::to_string(t.tests.size()) + " tests (" + std::to_string(t.samples) + " public)";
     }},
};

}  // namespace

// The span only refers to format_rows, which is defined above it in the same file and lives as
// long as the program.
const std::span<const Format> formats = format_rows;

// Writes a complete one-page PDF by hand: the objects first, then a table of their byte offsets,
// then a trailer that points to the table. Nothing may be inserted into the text once its offsets
// are recorded.
std::string pdf_stub(const std::vector<std::string>& lines) {
  // The text starts at 72, 770 on an A4 page of 595 by 842 points, and each T* moves down the 16
  // points that TL sets.
  std::string content = "BT /F1 12 Tf 72 770 Td 16 TL\n";
  for (const std::string& line : lines) {
    content += '(';
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      // Parentheses delimit a PDF string and a backslash escapes within it, so all three need a
      // backslash in front.
      if (c == '(' || c == ')' || c == '\\') content += '\\';
      // The test is by byte, so a two-byte UTF-8 letter shows as two question marks.
      content += u < 0x20 || u >= 0x7f ? '?' : c;
    }
    content += ") Tj T*\n";
  }
  content += "ET\n";
  // An object's number is its index plus 1, and the references (2 0 R, 5 0 R) rely on this order.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R "
      ">>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The table counts one entry more than there are objects, because entry 0 is the head of the
  // free list.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    // A table entry has to be exactly 20 bytes, which the space before the line feed completes;
    // the 21st holds the terminating NUL.
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace grador::package
