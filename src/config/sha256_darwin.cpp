#include <CommonCrypto/CommonDigest.h>

#include "config/sha256.h"

namespace halvorix::config {

Sha256Digest Sha256(std::string_view bytes) {
  static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);
  Sha256Digest digest{};
  // The tokens hashed here are a few dozen bytes, far below CC_LONG's range.
  ::CC_SHA256(bytes.data(), static_cast<CC_LONG>(bytes.size()), digest.data());
  return digest;
}

}  // namespace halvorix::config
