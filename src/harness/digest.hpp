// Computes SHA-256 (FIPS 180-4) for the compile cache's keys: a key names what
// was compiled by its contents, so that no source can be made to find another's
// program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace grador::harness {

// Computes a running SHA-256: add() the bytes in any pieces, then call hex()
// once. Invariant: the state words, the bytes counted and the block's first
// (count mod 64) bytes are those of the bytes added so far.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  // Return the digest of everything added, as its 32 bytes or as 64
  // lowercase hex digits; either uses the object up.
  std::array<unsigned char, 32> digest();
  std::string hex();

 private:
  void block(const unsigned char* b);
  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buf_{};
  std::uint64_t count_ = 0;
};

}  // namespace grador::harness
