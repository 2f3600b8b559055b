// AES-256 in counter mode.
//
// The 16-byte IV is the initial counter block; it counts up as one 128-bit big-endian
// number, one step per 16-byte block. Counter mode has no padding and no integrity: the
// output is as long as the input, and encrypting and decrypting are the same operation.
// Never use one key and IV pair for two messages.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/base/Result.h"
#include "platform/crypto/Bytes.h"

namespace platform::crypto {

inline constexpr std::size_t kAes256KeyLength = 32;
inline constexpr std::size_t kAesCtrIvLength = 16;

// Encrypts or decrypts in one call. A key that is not 32 bytes is kErrorInvalidKeyLength,
// an IV that is not 16 bytes kErrorInvalidIvLength.
Result<Data> aes256Ctr(ByteView key, ByteView iv, ByteView input);

// The same transformation over a stream handed over in pieces of any size: the pieces'
// outputs, joined, equal aes256Ctr over the joined input. Not thread-safe; movable.
class AesCtrCryptor {
 public:
  static Result<AesCtrCryptor> create(ByteView key, ByteView iv);

  ~AesCtrCryptor();
  AesCtrCryptor(AesCtrCryptor&&) noexcept;
  AesCtrCryptor& operator=(AesCtrCryptor&&) noexcept;
  AesCtrCryptor(const AesCtrCryptor&) = delete;
  AesCtrCryptor& operator=(const AesCtrCryptor&) = delete;

  Result<Data> update(ByteView input);
  // Writes input.size() bytes to output, which may be the input buffer itself. An output
  // shorter than the input is kErrorInvalidArgument and writes nothing.
  Status update(ByteView input, std::uint8_t* output, std::size_t outputCapacity);

 private:
  struct Context;
  explicit AesCtrCryptor(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace platform::crypto
