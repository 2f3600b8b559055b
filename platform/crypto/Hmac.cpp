#include "platform/crypto/Hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace platform::crypto {

Result<Data> hmacSha256(ByteView key, ByteView message) {
  if (key.size() > INT_MAX) return makeError(kErrorInvalidKeyLength, "The key is too long");
  Data out(kHmacSha256Length);
  unsigned int length = 0;
  // HMAC() takes a null key pointer as "no key"; an empty key must still be a key.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* keyBytes = key.empty() ? &kEmpty : key.data();
  const std::uint8_t* messageBytes = message.empty() ? &kEmpty : message.data();
  if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), messageBytes, message.size(), out.data(), &length) ||
      length != kHmacSha256Length) {
    return makeError(kErrorLibrary, "HMAC-SHA256 failed");
  }
  return out;
}

}  // namespace platform::crypto
