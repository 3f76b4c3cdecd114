#include "verdict/timefield.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace grador {

std::size_t format_seconds(double s, char* out) {
  if (s == 0) {
    out[0] = '0';
    return 1;
  }
  // The decimal exponent is estimated from the binary one as the stream does: b
  // * 2466 / 8192 (log10(2) ~ 0.30103) truncated, lowered when too high.
  int e2 = 0;
  std::frexp(s, &e2);
  int b = e2 - 1;  // 2^b <= s < 2^(b+1)
  int estimate = b * 2466 / 8192;
  if (s / std::pow(10.0, estimate) < 1) estimate--;
  bool fixed = estimate >= -4 && estimate <= 6;

  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, s, fixed ? std::chars_format::fixed : std::chars_format::scientific, 6);
  char* end = r.ptr;
  char* exponent = fixed ? end : std::find(buf, end, 'e');
  // Drop trailing zeros after the point, then a bare point.
  char* mantissa_end = exponent;
  while (mantissa_end > buf && mantissa_end[-1] == '0') mantissa_end--;
  if (mantissa_end > buf && mantissa_end[-1] == '.') mantissa_end--;
  std::size_t n = static_cast<std::size_t>(mantissa_end - buf);
  std::memcpy(out, buf, n);
  std::size_t tail = static_cast<std::size_t>(end - exponent);
  std::memcpy(out + n, exponent, tail);
  return n + tail;
}

std::size_t time_field(card ticks, char* out) {
  constexpr double tick = 0.055;
  std::size_t n = format_seconds(static_cast<double>(static_cast<std::uint64_t>(ticks)) * tick, out);
  std::memcpy(out + n, " s.", 3);
  return n + 3;
}

}  // namespace grador
