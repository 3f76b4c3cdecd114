// Shows text as a terminal and a page show it: decodes UTF-8 into characters,
// each as wide as a terminal draws it (a CJK ideograph or an emoji two columns,
// a combining mark none), and finds the last line of a program's error output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace grador::harness {

// Counts the columns s takes on a terminal: the sum of its characters' widths
// (wcwidth of the C.UTF-8 locale); a byte that starts no valid UTF-8
// sequence, and a character without a width (a control), count one column
// each, as the replacement character a terminal draws for them.
std::size_t display_width(std::string_view s);

// Cuts s to at most columns columns, whole characters only: s itself when it
// fits, else its longest prefix that leaves room for "..." and the "...".
// Requires columns >= 3.
std::string fit(std::string_view s, std::size_t columns);

// Pads s with spaces to width columns: on the right (left-aligned text) or
// on the left (right-aligned); s itself when it is as wide already.
std::string pad_right(const std::string& s, std::size_t width);
std::string pad_left(const std::string& s, std::size_t width);

// Makes s valid UTF-8 that shows as it reads: every byte that starts no valid
// sequence (a tail cut inside a character included) becomes U+FFFD, and
// every control character but the line feed and the tab becomes a space.
std::string printable(std::string_view s);

// Quotes s between double quotes, each character as a terminal shows it or as an
// escape where it would show nothing or garble the line: '"' and '\\' as
// \" and \\, a byte that starts no valid UTF-8 sequence and a C0 control
// or DEL as \xNN, a C1 control or a character without width (a combining
// mark, a direction override) as \uNNNN (\UNNNNNNNN above U+FFFF). It is cut
// to at most columns columns between the quotes, whole characters and
// escapes only, with "..." where it was cut. Requires columns >= 3.
std::string quoted(std::string_view s, std::size_t columns);

// Counts n of a noun, "1 test", "2 tests": n and the noun, in the plural
// (plural, or the noun with an s when that is empty) unless n is 1.
std::string count_of(std::size_t n, const std::string& noun, const std::string& plural = "");

// Finds the last line of s that says what went wrong, without the white space
// around it, as one printable line (tabs as spaces): the last line that
// holds more than white space, passing over the frames of a stack trace
// ("at ...", "... N more"), the version line Node.js ends its report with
// and lines without a letter or digit, and without Java's "Exception in
// thread "main" " before the exception; when every line is such a one, the
// last that is not blank. Empty when s is all white space.
std::string last_line(std::string_view s);

}  // namespace grador::harness
