// Regular expressions in the tests are matched with POSIX regexec in its
// extended syntax (std::regex's code draws GCC 12's maybe-uninitialized
// warnings under the sanitizers). Besides that syntax a pattern may write \d
// for a digit, \S for a character that is not white space and \r for a carriage
// return; literal() escapes a text, such as a path, that is to match itself.
#pragma once

#include <regex.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pattern {

inline std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Translates `written` into the extended expression it stands for.
inline std::string extended(std::string_view written) {
  std::string out;
  for (std::size_t i = 0; i < written.size(); i++) {
    if (written[i] != '\\' || i + 1 == written.size()) {
      out += written[i];
      continue;
    }
    switch (written[++i]) {
      case 'd':
        out += "[0-9]";
        break;
      case 'S':
        out += "[^[:space:]]";
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += '\\', out += written[i];
    }
  }
  return out;
}

// Finds the first (leftmost, longest) match of `written` in `text`: the whole
// match, then each group (empty where a group took no part); nullopt where
// there is none. A pattern regcomp refuses is the test's fault: it throws,
// which fails the test.
inline std::optional<std::vector<std::string>> search(const std::string& text, std::string_view written) {
  regex_t re;
  if (::regcomp(&re, extended(written).c_str(), REG_EXTENDED) != 0)
    throw std::invalid_argument("not an extended regular expression: " + std::string(written));
  std::vector<regmatch_t> m(re.re_nsub + 1);
  const bool found = ::regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0;
  ::regfree(&re);
  if (!found) return std::nullopt;
  std::vector<std::string> groups;
  for (const regmatch_t& g : m)
    groups.push_back(g.rm_so < 0
                         ? std::string()
                         : text.substr(static_cast<std::size_t>(g.rm_so), static_cast<std::size_t>(g.rm_eo - g.rm_so)));
  return groups;
}

// Tells whether `written` matches the whole of `text` (the longest match at its
// start spans it whenever any match does), with the groups as search gives
// them.
inline std::optional<std::vector<std::string>> match(const std::string& text, std::string_view written) {
  auto m = search(text, "^(" + std::string(written) + ")$");
  if (m && m->size() > 1) m->erase(m->begin() + 1);  // the group the anchors added
  return m;
}

}  // namespace pattern
