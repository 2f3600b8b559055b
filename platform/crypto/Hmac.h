// HMAC with SHA-256 (RFC 2104): a message authentication code over `message` under `key`.
//
// A key of any length is taken (an empty one too, as the standard allows); a key longer
// than the hash's block is hashed first, as the standard says. The result is always 32
// bytes; compare a received one with constantTimeEqual, never with ==.
#pragma once

#include <cstddef>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/crypto/Bytes.h"

namespace platform::crypto {

inline constexpr std::size_t kHmacSha256Length = 32;

// kErrorLibrary when libcrypto refuses.
Result<Data> hmacSha256(ByteView key, ByteView message);

}  // namespace platform::crypto
