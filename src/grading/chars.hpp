// The byte classes of the grader's input are the same for the answer and the
// stamp file whatever the locale.
#pragma once

namespace grador {

// Returns true for space, tab, line feed, vertical tab, form feed and carriage
// return.
inline bool whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace grador
