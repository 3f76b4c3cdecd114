#include "packaging/package.hpp"

#include <algorithm>
#include <cstdio>

#include "tests-file/suite.hpp"
#include "verdict/verdict.hpp"

namespace grador::package {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// s in LaTeX text, its special characters written as commands.
std::string latex_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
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
        out += c;
    }
  }
  return out;
}

// The input validator, for problemtools (DOMjudge does not run one). It
// reads the input as hexadecimal bytes so that a NUL or any other byte is
// seen as it is, and accepts exactly one line "Start End": digit strings,
// one space, a line feed, each of at most 45 significant digits (leading
// zeros allowed, as GRADOR takes them), Start at least 1 and at most End.
// The validator takes a whole TESTS line and its line feed, and no more: a
// test's .in holds its line as the suite wrote it.
static_assert(suite::longest_line + 1 == 4097, "the input validator's limit (4097 bytes) is a TESTS line's");
constexpr std::string_view input_validator = R"sh(#!/bin/sh
# Input validator: exit 42 for exactly one line "Start End" (digit strings,
# one space, a line feed; at most 45 significant digits each, leading zeros
# allowed; 1 <= Start <= End), else exit 43 with the reason on standard error.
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
start=$(printf '%s\n' "${pair% *}" | sed 's/3\([0-9]\)/\1/g; s/^0*//')
end=$(printf '%s\n' "${pair#* }" | sed 's/3\([0-9]\)/\1/g; s/^0*//')
[ ${#start} -le 45 ] && [ ${#end} -le 45 ] || reject "a number has more than 45 significant digits"
[ -n "$start" ] || reject "Start is 0"
if [ ${#start} -gt ${#end} ]; then
  reject "Start is above End"
elif [ ${#start} -eq ${#end} ] && [ "$(expr "x$start" \> "x$end")" = 1 ]; then
  reject "Start is above End"
fi
exit 42
)sh";

std::string statement_tex(const Task& task) {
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

// Every test group's settings: a rejected test scores 0 and the judging goes
// on, and the group's score is the sum of its tests'.
constexpr std::string_view testdata_yaml =
    "on_reject: continue\n"
    "grader_flags: sum\n";

}  // namespace

bool valid_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool valid_title(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (is_control(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<std::string> seconds_of(std::string_view s) {
  std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == t.npos; };
  if (!digits(whole) || (dot != std::string_view::npos && !digits(frac))) return std::nullopt;
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  frac.remove_suffix(frac.size() - (frac.find_last_not_of('0') + 1));
  if (whole.empty() && frac.empty()) return std::nullopt;  // zero
  if (whole.size() > 6) return std::nullopt;               // more than a week and a half is no time limit
  std::string out = whole.empty() ? "0" : std::string(whole);
  if (!frac.empty()) out += "." + std::string(frac);
  return out;
}

std::string yaml_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const std::string_view build_script =
    "#!/bin/sh\n"
    "# run is prebuilt (a statically linked program): nothing to build.\n"
    "exit 0\n";

std::vector<File> kattis_files(const Task& task) {
  std::vector<File> files;
  files.push_back({"problem.yaml", "name: " + yaml_quoted(task.title) +
                                       "\n"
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
  for (std::size_t i = 0; i < task.tests.size(); i++) {
    const Task::Test& t = task.tests[i];
    std::string stem = std::string(i < task.samples ? "data/sample/" : "data/secret/") + std::to_string(i + 1);
    files.push_back({stem + ".in", t.start + " " + t.end + "\n"});
    files.push_back({stem + ".ans", t.best + "\n"});
  }
  files.push_back({"input_validators/range/build", std::string(build_script), true});
  files.push_back({"input_validators/range/run", std::string(input_validator), true});
  files.push_back({"output_validators/grador/build", std::string(build_script), true});
  return files;
}

std::vector<File> cms_files(const Task& task) {
  std::vector<File> files;
  std::string public_testcases;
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
    files.push_back({"input/input" + std::to_string(i) + ".txt", t.start + " " + t.end + "\n"});
    files.push_back({"output/output" + std::to_string(i) + ".txt", t.best + "\n"});
  }
  files.push_back({"statement/statement.pdf",
                   pdf_stub({task.title, "A placeholder: replace statement/statement.pdf with the statement."})});
  return files;
}

namespace {

const Format format_rows[] = {
    {"kattis", "a Kattis problem package (legacy format, for problemtools and DOMjudge)", "grador-kattis",
     "output_validators/grador/run", kattis_files,
     [](const Task& t) {
       std::size_t n = t.tests.size(), k = t.samples;
       return std::to_string(n) + " tests (" + std::to_string(k) + " in data/sample, " + std::to_string(n - k) +
              " in data/secret)";
     }},
    {"cms", "a CMS task (italy_yaml)", "grador-cms", "check/checker", cms_files,
     [](const Task& t) {
       return std::to_string(t.tests.size()) + " tests (" + std::to_string(t.samples) + " public)";
     }},
};

}  // namespace

const std::span<const Format> formats = format_rows;

std::string pdf_stub(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 12 Tf 72 770 Td 16 TL\n";
  for (const std::string& line : lines) {
    content += '(';
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '(' || c == ')' || c == '\\') content += '\\';
      content += u < 0x20 || u >= 0x7f ? '?' : c;
    }
    content += ") Tj T*\n";
  }
  content += "ET\n";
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
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace grador::package
