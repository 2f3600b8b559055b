// Message digests: MD5, SHA-1, SHA-256 and SHA-384, one-shot and incremental.
//
// MD5 and SHA-1 are here because stored formats and peer messages need them (file-name
// hashes, identifiers); they must not be used where collision resistance matters.
//
// A digest is always digestLength(algorithm) bytes. The only way to get anything else is a
// libcrypto that cannot provide the algorithm at all (a FIPS-only configuration has no
// MD5): then the result is empty, which no caller can mistake for a digest.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/base/Value.h"
#include "platform/crypto/Bytes.h"

namespace platform::crypto {

enum class DigestAlgorithm { MD5, SHA1, SHA256, SHA384 };

std::size_t digestLength(DigestAlgorithm algorithm);

Data digest(DigestAlgorithm algorithm, ByteView input);
inline Data md5(ByteView input) { return digest(DigestAlgorithm::MD5, input); }
inline Data sha1(ByteView input) { return digest(DigestAlgorithm::SHA1, input); }
inline Data sha256(ByteView input) { return digest(DigestAlgorithm::SHA256, input); }
inline Data sha384(ByteView input) { return digest(DigestAlgorithm::SHA384, input); }

// Feeds input piece by piece; finish() gives the digest of everything fed since the
// construction or the previous finish(), and starts over. Not thread-safe; movable.
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestAlgorithm algorithm() const { return algorithm_; }
  Hasher& update(ByteView input);
  Data finish();

 private:
  struct Context;
  void restart();

  DigestAlgorithm algorithm_;
  std::unique_ptr<Context> context_;
  bool failed_ = false;  // a step failed; finish() gives an empty digest and starts over
};

}  // namespace platform::crypto
