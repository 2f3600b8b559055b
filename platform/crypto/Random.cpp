/*
 * Fills buffers from RAND_bytes on an all-or-nothing basis: if one piece fails, the whole buffer
 * is zeroed, earlier pieces included, before the error is returned.
 */
#include "platform/crypto/Random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/Bytes.h"

namespace platform::crypto {

Status fillRandom(std::span<std::uint8_t> buffer) {
  std::uint8_t* p = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    // RAND_bytes takes an int count, hence the cap per request. An empty buffer skips the loop and
    // succeeds.
    int n = static_cast<int>(std::min<std::size_t>(left, INT_MAX / 2));
    if (RAND_bytes(p, n) != 1) {
      // Whatever was written so far must not pass for random output.
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      return makeError(kErrorRandomUnavailable, "secure random source failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok();
}

Result<Data> randomBytes(std::size_t count) {
  Data out(count);
  Status status = fillRandom(out);
  if (!status) return status.error();
  return out;
}

}  // namespace platform::crypto
