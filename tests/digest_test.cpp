// The compile cache's pieces in-process: SHA-256 against the digests FIPS
// 180-4's examples give (and the empty message's), and the line a
// compiler's message is shown by.
#include "harness/digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness/source.hpp"

namespace grador::harness {
namespace {

TEST(Digest, Sha256OfTheStandardsExamples) {
  struct Row {
    std::string message;
    const char* digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message.substr(0, 20));
    Sha256 whole;
    whole.add(r.message);
    EXPECT_EQ(whole.hex(), r.digest);
    // In pieces that straddle the 64-byte blocks, the same.
    Sha256 pieces;
    for (std::size_t at = 0; at < r.message.size(); at += 37) pieces.add(std::string_view(r.message).substr(at, 37));
    EXPECT_EQ(pieces.hex(), r.digest);
  }
}

TEST(Digest, FirstErrorLineOfACompilersMessage) {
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
    SCOPED_TRACE(r.message);
    EXPECT_EQ(first_error_line(r.message), r.line);
  }
}

}  // namespace
}  // namespace grador::harness
