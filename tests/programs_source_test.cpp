// A source's compile in-process: the line a compiler's message is shown by.
#include <gtest/gtest.h>

#include <string>

#include "programs/source.hpp"

namespace grador::programs {
namespace {

// The rows cover messages whose telling line comes after context, before a count, last of all, or
// without the word "error"; a message of blank lines alone must give an empty line.
TEST(Compile, FirstErrorLineOfACompilersMessage) {
  struct Row {
    const char* message;
    const char* line;
  } rows[] = {
      {"sol.cpp: In function 'int main()':\nsol.cpp:1:21: error: 'x' was not declared\n    1 | x\n",
       "sol.cpp:1:21: error: 'x' was not declared"},
      {"Sol.java:3: error: ';' expected\n1 error\n", "Sol.java:3: error: ';' expected"},
      {"  File \"sol.py\", line 1\n    x =\n       ^\nSyntaxError: invalid syntax\n", "SyntaxError: invalid syntax"},
      {"# command-line-arguments\n./sol.go:5:2: undefined: x\n", "./sol.go:5:2: undefined: x"},
      {"\n  \n", ""},
  };
  for (const Row& r : rows) {
    // Rows have no name, so the message itself identifies a failing one.
    SCOPED_TRACE(r.message);
    // A mismatch doesn't end the loop: the remaining rows are still checked.
    EXPECT_EQ(first_error_line(r.message), r.line);
  }
}

}  // namespace
}  // namespace grador::programs
