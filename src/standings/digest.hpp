// Computes the SHA-256 digest (FIPS 180-4) of a text in base 64 (RFC 4648,
// padded): the form a Content Security Policy names an inline script by.
#pragma once

#include <string>
#include <string_view>

namespace grador::standings {

std::string sha256_base64(std::string_view text);

}  // namespace grador::standings
