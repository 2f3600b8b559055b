/*
 * Runs AES-256-CTR through libcrypto's EVP interface. AesCtrCryptor::create checks both lengths
 * before it touches the library, then returns a cryptor whose context holds the expanded key and
 * the running counter. Successive update calls continue the key stream where the last one stopped,
 * so pieces must arrive in stream order. The one-shot function is create followed by a single
 * update.
 */
#include "platform/crypto/AesCtr.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <string>

namespace platform::crypto {

// Ties the EVP context to the unique_ptr, so an early return from create frees it too.
// EVP_CIPHER_CTX_free accepts null, which covers a failed allocation.
struct AesCtrCryptor::Context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

namespace {

std::string lengthMessage(const char* what, std::size_t expected, std::size_t actual) {
  std::string message = what;
  message += " must be ";
  message += std::to_string(expected);
  message += " bytes, not ";
  message += std::to_string(actual);
  return message;
}

}  // namespace

Result<AesCtrCryptor> AesCtrCryptor::create(ByteView key, ByteView iv) {
  if (key.size() != kAes256KeyLength) {
    return makeError(kErrorInvalidKeyLength, lengthMessage("an AES-256 key", kAes256KeyLength, key.size()));
  }
  if (iv.size() != kAesCtrIvLength) {
    return makeError(kErrorInvalidIvLength, lengthMessage("an AES-CTR IV", kAesCtrIvLength, iv.size()));
  }
  auto context = std::make_unique<Context>();
  if (context->ctx == nullptr) return makeError(kErrorLibrary, "cannot create a cipher context");
  if (EVP_EncryptInit_ex(context->ctx, EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1) {
    return makeError(kErrorLibrary, "AES-256-CTR set-up failed");
  }
  return AesCtrCryptor(std::move(context));
}

AesCtrCryptor::AesCtrCryptor(std::unique_ptr<Context> context) : context_(std::move(context)) {}
// Defaulted here rather than in the header because destroying or replacing the unique_ptr needs
// the complete Context type.
AesCtrCryptor::~AesCtrCryptor() = default;
AesCtrCryptor::AesCtrCryptor(AesCtrCryptor&&) noexcept = default;
AesCtrCryptor& AesCtrCryptor::operator=(AesCtrCryptor&&) noexcept = default;

Status AesCtrCryptor::update(ByteView input, std::uint8_t* output, std::size_t outputCapacity) {
  // A move leaves context_ null, so this turns use of the moved-from object into an error instead
  // of a null dereference.
  if (!context_) return makeError(kErrorInvalidArgument, "the cryptor was moved from");
  if (outputCapacity < input.size()) {
    return makeError(kErrorInvalidArgument, "output buffer shorter than the input");
  }
  const std::uint8_t* in = input.data();
  std::size_t left = input.size();
  // EVP lengths are int: go in pieces so that any size_t input works.
  while (left > 0) {
    // A 3 GiB input goes as three pieces of 1073741823 bytes and one of 3. Pieces need not end on
    // a block edge, as the context remembers its position within a block.
    int n = static_cast<int>(std::min<std::size_t>(left, INT_MAX / 2));
    int written = 0;
    if (EVP_EncryptUpdate(context_->ctx, output, &written, in, n) != 1 || written != n) {
      return makeError(kErrorLibrary, "AES-256-CTR failed");
    }
    in += n;
    output += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok();
}

Result<Data> AesCtrCryptor::update(ByteView input) {
  Data out(input.size());
  Status status = update(input, out.data(), out.size());
  if (!status) return status.error();
  return out;
}

Result<Data> aes256Ctr(ByteView key, ByteView iv, ByteView input) {
  auto cryptor = AesCtrCryptor::create(key, iv);
  if (!cryptor) return cryptor.error();
  return cryptor->update(input);
}

}  // namespace platform::crypto
