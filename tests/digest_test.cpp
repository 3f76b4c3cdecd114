// SHA-256, which names the compile cache's entries, in-process: against the
// digests FIPS 180-4's examples give (and the empty message's).
#include "harness/digest.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace grador::harness
