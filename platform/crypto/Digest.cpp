/*
 * Computes digests by initialising, feeding and finalising a libcrypto context, with digest() as a
 * single pass through a Hasher. A failing step is not reported where it happens: failed_ is set,
 * later updates do nothing, and finish() returns empty data. restart() sets up the context and
 * re-evaluates failed_; it runs at construction, at the end of finish() and on first use after a
 * move.
 */
#include "platform/crypto/Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace platform::crypto {

namespace {

const EVP_MD* mdFor(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return EVP_md5();
    case DigestAlgorithm::SHA1:
      return EVP_sha1();
    case DigestAlgorithm::SHA256:
      return EVP_sha256();
    case DigestAlgorithm::SHA384:
      return EVP_sha384();
  }
  return nullptr;
}

// EVP_DigestUpdate takes size_t, but feed in bounded pieces anyway so a huge buffer never
// meets an int-sized length anywhere below.
bool feed(EVP_MD_CTX* ctx, ByteView input) {
  const std::uint8_t* p = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    std::size_t n = std::min<std::size_t>(left, INT_MAX / 2);
    if (EVP_DigestUpdate(ctx, p, n) != 1) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

std::size_t digestLength(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return 16;
    case DigestAlgorithm::SHA1:
      return 20;
    case DigestAlgorithm::SHA256:
      return 32;
    case DigestAlgorithm::SHA384:
      return 48;
  }
  return 0;
}

Data digest(DigestAlgorithm algorithm, ByteView input) {
  Hasher hasher(algorithm);
  hasher.update(input);
  return hasher.finish();
}

struct Hasher::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(DigestAlgorithm algorithm) : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  restart();
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::restart() {
  if (!context_) context_ = std::make_unique<Context>();
  // The null test comes first, so a context that could not be allocated is never handed to
  // EVP_DigestInit_ex.
  failed_ = context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, mdFor(algorithm_), nullptr) != 1;
  // failed_ carries the failure from here on. Entries left in libcrypto's queue could end up in
  // the description of an unrelated error built by makeError.
  if (failed_) ERR_clear_error();
}

Hasher& Hasher::update(ByteView input) {
  if (!context_) restart();  // used again after being moved from
  if (!failed_ && !feed(context_->ctx, input)) {
    failed_ = true;
    ERR_clear_error();
  }
  return *this;
}

Data Hasher::finish() {
  if (!context_) restart();
  Data out;
  if (!failed_) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, md, &length) == 1) {
      out.assign(md, md + length);
    } else {
      ERR_clear_error();
    }
  }
  // A finalised context takes no more data until it is initialised again. This also gives a hasher
  // that failed a new attempt.
  restart();
  return out;
}

}  // namespace platform::crypto
