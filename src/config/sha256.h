// SHA-256 from the system's own library (OpenSSL's libcrypto here, CommonCrypto on macOS).
#pragma once

#include <array>
#include <string_view>

namespace halvorix::config {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest Sha256(std::string_view bytes);

}  // namespace halvorix::config
