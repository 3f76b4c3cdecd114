// Text as a terminal shows it, and the last line of an error output. The
// widths are the Unicode standard's: East Asian Wide and Fullwidth
// characters (CJK ideographs, Hangul syllables, emoji presentation) take two
// columns, combining marks (category Mn) none, everything else one.
#include "harness/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace grador::harness {
namespace {

TEST(Text, DisplayWidth) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t columns;
  } rows[] = {
      {"empty", "", 0},
      {"ASCII", "tryhard", 7},
      {"Latin-1 letter, one character", "na\u00efve", 5},
      {"a combining acute accent takes none", "e\u0301", 1},
      {"CJK ideographs, two each", "\u65e5\u672c\u8a9e", 6},
      {"Hangul syllables, two each", "\ud55c\uad6d", 4},
      {"an emoji, two", "\U0001F600", 2},
      {"mixed", "a\u65e5b", 4},
      {"a byte that starts nothing, one", "\xff", 1},
      {"a character cut short: a column a byte", "\xe6\x97", 2},
      {"an overlong encoding is no character", "\xc0\xaf", 2},
      {"a surrogate is no character", "\xed\xa0\x80", 3},
  };
  for (const Row& row : rows) {
    // EXPECT lets the loop go on after a failing row, and the trace puts the row's name into the
    // failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(display_width(row.text), row.columns);
  }
}

// When a text is too wide, the three dots are paid for out of the columns, and whole characters
// fill what is left. Six ideographs at 8 columns leave 5 for text: two take 4 and a third would
// need 6, so the result is only 7 wide. At 7 columns the same two ideographs fill the remaining 4
// exactly.
TEST(Text, FitCutsWholeCharactersToTheColumns) {
  struct Row {
    const char* name;
    std::string text;
    std::size_t columns;
    std::string fitted;
  } rows[] = {
      {"fits exactly", "abcdef", 6, "abcdef"},
      {"one column over", "abcdefg", 6, "abc..."},
      {"nothing but the dots", "abcd", 3, "..."},
      {"wide characters not split", "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 8, "\u65e5\u672c..."},
      {"wide characters to the column", "\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 7, "\u65e5\u672c..."},
      {"a mark stays with its letter", "ab\u0301cdefg", 6, "ab\u0301c..."},
      {"a combined letter fits by its width", "ab\u0301cdef", 6, "ab\u0301cdef"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fit(row.text, row.columns), row.fitted);
    // At most, not exactly: a wide character that no longer fits leaves a column unused.
    EXPECT_LE(display_width(fit(row.text, row.columns)), row.columns);
  }
}

TEST(Text, QuotedEscapesWhatShowsNothingAndCutsToTheColumns) {
  struct Row {
    const char* name;
    // The NUL row needs a std::string built with its length, since a plain literal would end at
    // its first byte. Some literals are split after \x01 because the letters c to f would
    // otherwise be read as more hex digits.
    std::string text;
    // Counts only what stands between the quotes: "abcdef" at 6 is not cut, although it shows 8
    // columns wide with them.
    std::size_t columns;
    std::string shown;
  } rows[] = {
      {"empty", "", 10, "\"\""},
      {"plain", "10.0", 10, "\"10.0\""},
      {"a quote and a backslash", "a\"b\\c", 10, "\"a\\\"b\\\\c\""},
      {"a NUL, a control and DEL", std::string("\0\x01\x7f", 3), 20, "\"\\x00\\x01\\x7f\""},
      {"a byte that starts nothing", "1\xff", 10, "\"1\\xff\""},
      {"a character cut short, a byte at a time", "\xe6\x97", 10, "\"\\xe6\\x97\""},
      {"an overlong slash", "\xc0\xaf", 10, "\"\\xc0\\xaf\""},
      {"a C1 control", "\u009b", 10, "\"\\u009b\""},
      {"a direction override", "1\u202e2", 10, "\"1\\u202e2\""},
      {"a combining mark alone", "\u0301", 10, "\"\\u0301\""},
      {"a tag character above U+FFFF", "\U000E0001", 12, "\"\\U000e0001\""},
      {"fullwidth digits show as they are", "\uff11\uff10", 10, "\"\uff11\uff10\""},
      {"an emoji shows", "\U0001F600", 10, "\"\U0001F600\""},
      {"fits exactly", "abcdef", 6, "\"abcdef\""},
      {"one column over", "abcdefg", 6, "\"abc...\""},
      {"an escape is not split",
       "ab\x01"
       "cdefgh",
       7, "\"ab...\""},
      {"an escape up to the cut",
       "a\x01"
       "cdefgh",
       8, "\"a\\x01...\""},
      {"a wide character not split", "ab\u65e5cdefg", 6, "\"ab...\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quoted(row.text, row.columns), row.shown);
  }
}

TEST(Text, Padding) {
  // Padding counts columns, not bytes: two ideographs fill 4 of the 5, so one space is added.
  EXPECT_EQ(pad_right("\u65e5\u672c", 5), "\u65e5\u672c ");
  // The accent takes no column, so the letter needs two spaces to reach 3.
  EXPECT_EQ(pad_left("e\u0301", 3), "  e\u0301");
  // A text already wider than asked comes back whole; padding does not cut.
  EXPECT_EQ(pad_left("abcd", 3), "abcd");
}

// The wanted line is the last one that says something: blank lines, stack frames, "... 1 more", an
// error's property block and the Node.js version line are passed over, and a frame is taken only
// if nothing else is there. White space around the line is dropped, but the space put in place of
// an escape character stays, even in front. Each byte that forms no character becomes one U+FFFD.
TEST(Text, LastLineOfAnErrorOutput) {
  struct Row {
    const char* name;
    std::string errors;
    std::string line;
  } rows[] = {
      {"nothing", "", ""},
      {"only white space", " \n\t\n\r\n", ""},
      {"a Python traceback",
       "Traceback (most recent call last):\n  File \"/src/sol.py\", line 2, in <module>\n    b = input()\n"
       "EOFError: EOF when reading a line\n",
       "EOFError: EOF when reading a line"},
      {"blank lines after it",
       "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  "
       "std::bad_alloc\n\n   \n",
       "what():  std::bad_alloc"},
      {"no line feed at the end", "sh: fork: retry: Resource temporarily unavailable",
       "sh: fork: retry: Resource temporarily unavailable"},
      {"a carriage return and tabs", "x\ty\r\n", "x y"},
      {"escapes made harmless", "\x1b[31mred\x1b[0m\n", " [31mred [0m"},
      {"a C1 control is no escape either",
       "a\xc2\x9b"
       "2J\n",
       "a 2J"},
      {"a character cut by the cap", "\x97\xa5 end\n", "\ufffd\ufffd end"},
      {"a Java stack trace: its exception, not its last frame",
       "Exception in thread \"main\" java.util.NoSuchElementException: No line found\n"
       "\tat java.base/java.util.Scanner.nextLine(Scanner.java:1660)\n\tat Sol.main(Sol.java:5)\n",
       "java.util.NoSuchElementException: No line found"},
      {"an exception of another thread keeps its thread's name",
       "Exception in thread \"worker\" java.lang.IllegalStateException: x\n\tat W.run(W.java:3)\n",
       "Exception in thread \"worker\" java.lang.IllegalStateException: x"},
      {"a Java cause with frames left out",
       "Exception in thread \"main\" java.lang.RuntimeException: outer\n\tat Sol.main(Sol.java:9)\n"
       "Caused by: java.lang.IllegalStateException: inner\n\tat Sol.f(Sol.java:4)\n\t... 1 more\n",
       "Caused by: java.lang.IllegalStateException: inner"},
      {"Node.js: the error, not its frames or version",
       "/src/sol.js:3\n  throw new Error(\"no second line\");\n  ^\n\nError: no second line\n"
       "    at Object.<anonymous> (/src/sol.js:3:9)\n    at node:internal/main/run_main_module:23:47\n\n"
       "Node.js v18.19.0\n",
       "Error: no second line"},
      {"Node.js: an error's properties",
       "Error: Cannot find module '/src/x.js'\n    at Module._load (node:internal/modules/cjs/loader:1038:27) {\n"
       "  code: 'MODULE_NOT_FOUND',\n  requireStack: []\n}\n\nNode.js v18.19.0\n",
       "Error: Cannot find module '/src/x.js'"},
      {"properties of an error without frames", "Error: bad {\n  code: 'E'\n}\n", "Error: bad"},
      {"only frames: the last of them", "  at a (x.js:1)\n  at b (x.js:2)\n", "at b (x.js:2)"},
      {"a word that starts like a frame", "attempt 3 failed\n", "attempt 3 failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(last_line(row.errors), row.line);
  }
}

TEST(Text, Counts) {
  EXPECT_EQ(count_of(1, "test"), "1 test");
  // Only 1 takes the singular, so zero is plural.
  EXPECT_EQ(count_of(0, "test"), "0 tests");
  EXPECT_EQ(count_of(2, "test"), "2 tests");
  // The third argument replaces the plural made with "s"; the singular ignores it.
  EXPECT_EQ(count_of(1, "process", "processes"), "1 process");
  EXPECT_EQ(count_of(64, "process", "processes"), "64 processes");
}

}  // namespace
}  // namespace grador::harness
