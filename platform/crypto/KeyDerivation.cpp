#include "platform/crypto/KeyDerivation.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace platform::crypto {

namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

}  // namespace

Result<Data> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                              std::size_t length) {
  if (iterations == 0) return makeError(kErrorInvalidArgument, "PBKDF2 needs at least one iteration");
  if (length == 0) return makeError(kErrorInvalidArgument, "PBKDF2 output length must not be zero");

  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr));
  if (!kdf) return makeError(kErrorLibrary, "PBKDF2 is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return makeError(kErrorLibrary, "cannot create a PBKDF2 context");

  // libcrypto reads these buffers and never writes them; its parameter API is not const.
  char digestName[] = "SHA256";
  std::uint64_t rounds = iterations;
  // 1 turns off the SP 800-132 minimums: the short salts and small iteration counts that
  // stored formats and peers use are still legal PBKDF2.
  int pkcs5Checks = 1;
  // An empty Data may have no buffer at all; libcrypto wants a pointer even for length 0.
  static std::uint8_t none = 0;
  auto bytes = [](ByteView v) { return v.empty() ? &none : const_cast<std::uint8_t*>(v.data()); };
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, bytes(password), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytes(salt), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5Checks),
      OSSL_PARAM_construct_end(),
  };

  Data out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return makeError(kErrorLibrary, "PBKDF2 derivation failed");
  }
  return out;
}

}  // namespace platform::crypto
