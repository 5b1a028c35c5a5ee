#include <openssl/sha.h>

#include "config/sha256.h"

namespace halvorix::config {

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

}  // namespace halvorix::config
