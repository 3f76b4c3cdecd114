/*
 * Hashes the text and encodes the raw 32 bytes, not their hex form: ten full groups and one of two
 * bytes give 44 characters, the last '='.
 */
#include "standings/digest.hpp"

#include <cstdint>

#include "harness/digest.hpp"

namespace grador::standings {

namespace {

std::string base64(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Missing bytes of the last group stay zero bits: a lone byte 0x4D makes 0x4D0000, digits 19
    // and 16, so "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < n) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < n) group |= bytes[i + 2];
    out += digits[group >> 18 & 63];
    out += digits[group >> 12 & 63];
    out += i + 1 < n ? digits[group >> 6 & 63] : '=';
    out += i + 2 < n ? digits[group & 63] : '=';
  }
  return out;
}

}  // namespace

std::string sha256_base64(std::string_view text) {
  harness::Sha256 sha;
  sha.add(text);
  const std::array<unsigned char, 32> digest = sha.digest();
  return base64(digest.data(), digest.size());
}

}  // namespace grador::standings
