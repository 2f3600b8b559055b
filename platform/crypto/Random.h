// Secure random bytes, from libcrypto's seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::crypto {

// kErrorRandomUnavailable when the generator cannot deliver (it could not be seeded);
// never a buffer of predictable bytes.
Result<Data> randomBytes(std::size_t count);
Status fillRandom(std::span<std::uint8_t> buffer);

}  // namespace platform::crypto
