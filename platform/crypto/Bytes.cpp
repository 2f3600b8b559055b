/*
 * Compares byte strings without stopping at the first difference, and builds the crypto errors,
 * adding libcrypto's own text for library and random-source failures.
 */
#include "platform/crypto/Bytes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace platform::crypto {

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Error makeError(ErrorCode code, std::string description) {
  if (code == kErrorLibrary || code == kErrorRandomUnavailable) {
    unsigned long queued = ERR_get_error();
    if (queued != 0) {
      char text[256];
      ERR_error_string_n(queued, text, sizeof text);
      description += ": ";
      description += text;
    }
    // ERR_get_error removed just the oldest entry; leftovers would otherwise be attached to a
    // later, unrelated failure.
    ERR_clear_error();
  }
  return Error::withDescription(kErrorDomain, code, std::move(description));
}

}  // namespace platform::crypto
