#include "harness/text.hpp"

#include <locale.h>
#include <wchar.h>

namespace grador::harness {

namespace {

constexpr char32_t invalid = 0xFFFFFFFF;

// Decodes the character that starts at s[at], with its length in bytes; invalid and
// one byte when no valid UTF-8 sequence (shortest form, no surrogate, at
// most U+10FFFF) starts there.
char32_t decode(std::string_view s, std::size_t at, std::size_t* length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  *length = 1;
  if (b < 0x80) return b;
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return invalid;
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; i++) {
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
  *length = n;
  return c;
}

// Measures as wcwidth does in the C.UTF-8 locale, whatever the process's own locale is; where
// that locale is missing, every character is one column.
int char_width(char32_t c) {
  // ASCII but NUL needs no locale (each is one column, or a control
  // character, shown as one), and so loads none into the harness's memory,
  // whose copies every run's init makes.
  if (c != 0 && c < 0x80) return 1;
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return 1;
  locale_t before = ::uselocale(utf8);
  int w = ::wcwidth(static_cast<wchar_t>(c));
  ::uselocale(before);
  return w < 0 ? 1 : w;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool starts(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Tells whether a trimmed line of an error output can say what went wrong: it
// is not a frame of a stack trace ("at Sol.main(Sol.java:5)", "at
// Object.<anonymous> (/src/sol.js:3:9)", "... 2 more"), not the version line
// Node.js ends its report with ("Node.js v18.19.0"), not a line without a
// letter or digit (the "}" of an error's properties, the "^" under its place).
bool says_what_went_wrong(std::string_view line) {
  if (starts(line, "at ")) return false;
  if (starts(line, "... ") && line.size() > 5 && line.substr(line.size() - 5) == " more") return false;
  if (starts(line, "Node.js v") && line.size() > 9 && line[9] >= '0' && line[9] <= '9') return false;
  for (char c : line)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        static_cast<unsigned char>(c) >= 0x80)
      return true;
  return false;
}

// Writes a line as printable text with its tabs as spaces.
std::string one_line(std::string_view line) {
  std::string shown = printable(line);
  for (char& c : shown)
    if (c == '\t' || c == '\n') c = ' ';
  return shown;
}

}  // namespace

std::size_t display_width(std::string_view s) {
  std::size_t columns = 0;
  for (std::size_t at = 0, n = 0; at < s.size(); at += n) {
    char32_t c = decode(s, at, &n);
    columns += c == invalid ? 1 : static_cast<std::size_t>(char_width(c));
  }
  return columns;
}

std::string fit(std::string_view s, std::size_t columns) {
  if (display_width(s) <= columns) return std::string(s);
  std::size_t used = 0, at = 0;
  for (std::size_t n = 0; at < s.size(); at += n) {
    char32_t c = decode(s, at, &n);
    std::size_t w = c == invalid ? 1 : static_cast<std::size_t>(char_width(c));
    if (used + w > columns - 3) break;
    used += w;
  }
  return std::string(s.substr(0, at)) + "...";
}

std::string pad_right(const std::string& s, std::size_t width) {
  std::size_t w = display_width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t w = display_width(s);
  return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0, n = 0; at < s.size(); at += n) {
    char32_t c = decode(s, at, &n);
    if (c == invalid)
      append_utf8(out, 0xFFFD);
    else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (c >= 0x80 && c < 0xA0))
      out += ' ';
    else
      out.append(s.substr(at, n));
  }
  return out;
}

std::string quoted(std::string_view s, std::size_t columns) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  auto hex = [](unsigned long v, int digits) {
    std::string h(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; i--, v >>= 4) h[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 0xF];
    return h;
  };
  std::string body;
  std::size_t used = 0, cut = std::string::npos;
  for (std::size_t at = 0, n = 0; at < s.size(); at += n) {
    char32_t c = decode(s, at, &n);
    std::string shown;
    if (c == invalid || c < 0x20 || c == 0x7F) {
      shown = "\\x" + hex(static_cast<unsigned char>(s[at]), 2);
    } else if (c == '"' || c == '\\') {
      shown = std::string("\\") + static_cast<char>(c);
    } else if (c < 0x80) {
      shown = std::string(1, static_cast<char>(c));
    } else {
      // Without the locale no width is known: every character not ASCII is
      // escaped then.
      int w = -1;
      if (utf8 != static_cast<locale_t>(nullptr) && c >= 0xA0) {
        locale_t before = ::uselocale(utf8);
        w = ::wcwidth(static_cast<wchar_t>(c));
        ::uselocale(before);
      }
      shown = w > 0 ? std::string(s.substr(at, n)) : c > 0xFFFF ? "\\U" + hex(c, 8) : "\\u" + hex(c, 4);
    }
    std::size_t w = display_width(shown);
    // Keeps the whole of it when it fits, else what fits with "...".
    if (used + w > columns - 3 && cut == std::string::npos) cut = body.size();
    if (used + w > columns) return "\"" + body.substr(0, cut) + "...\"";
    body += shown;
    used += w;
  }
  return "\"" + body + "\"";
}

std::string count_of(std::size_t n, const std::string& noun, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

std::string last_line(std::string_view s) {
  std::string_view fallback;
  auto trim = [](std::string_view line) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
  };
  // Tracks whether the line is inside the "{ ... }" of an error's properties
  // (Node.js prints them after its frames), read backwards from the "}".
  bool properties = false;
  for (std::size_t end = s.size(); end > 0;) {
    std::size_t begin = s.rfind('\n', end - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::string_view line = trim(s.substr(begin, end - begin));
    end = begin == 0 ? 0 : begin - 1;
    if (line.empty()) continue;
    if (fallback.empty()) fallback = line;
    if (line == "}") {
      properties = true;
      continue;
    }
    if (properties) {
      if (line.back() != '{') continue;
      properties = false;
      line = trim(line.substr(0, line.size() - 1));
    }
    if (says_what_went_wrong(line)) {
      // Java's words before every uncaught exception say nothing of it.
      constexpr std::string_view java = "Exception in thread \"main\" ";
      if (starts(line, java) && line.size() > java.size()) line.remove_prefix(java.size());
      return one_line(line);
    }
  }
  return one_line(fallback);
}

}  // namespace grador::harness
