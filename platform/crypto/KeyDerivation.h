// Password-based key derivation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/Result.h"
#include "platform/crypto/Bytes.h"

namespace platform::crypto {

// PBKDF2 with HMAC-SHA-256 as the pseudo-random function: `length` bytes derived from the
// password and salt with `iterations` rounds. An empty password or salt is allowed (stored
// formats have them); zero iterations or a zero length is kErrorInvalidArgument.
Result<Data> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length);

}  // namespace platform::crypto
